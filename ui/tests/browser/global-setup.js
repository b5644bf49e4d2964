import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

// Runs once before the workers start; they and the browsers they launch inherit
// the environment set here.
export default async function globalSetup() {
  const scratch = await mkdtemp(path.join(tmpdir(), 'torvane-ui-browser-'));

  // Chromium writes crash-report and dconf folders into the home folder: keep
  // them out of the real one.
  const home = path.join(scratch, 'home');
  await mkdir(home);
  process.env.HOME = home;
  process.env.XDG_CONFIG_HOME = path.join(home, '.config');
  process.env.XDG_CACHE_HOME = path.join(home, '.cache');
  process.env.XDG_DATA_HOME = path.join(home, '.local/share');

  // The suite tests the built page. The CMake build passes its output folder in
  // TORVANE_UI_DIST; a bare `npm run test:browser` builds into the scratch folder.
  if (!process.env.TORVANE_UI_DIST) {
    const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
    const outDir = path.join(scratch, 'dist');
    await build({ root, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
    process.env.TORVANE_UI_DIST = outDir;
  }

  return async () => {
    await rm(scratch, { recursive: true, force: true });
  };
}
