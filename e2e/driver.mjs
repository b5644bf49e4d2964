// The whole program as a user meets it: the release build of torvane with its
// stored page, under Xvfb with a tray host, driven through WebKitWebDriver
// (attach mode) for the page and xdotool for the tray and the global shortcuts.
// It runs inside the network namespace that run-in-lab made, so every apply is
// real and touches nothing outside. Runs the steps of steps.mjs, on what
// lab.mjs provides; prints one line per step; exits non-zero on the first
// failure.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { ARTIFACTS, TMP, children, ctx, sh, startDisplay, steps, windowTree } from './lab.mjs';

async function main() {
  process.env.XDG_CONFIG_HOME = path.join(TMP, 'config');
  process.env.XDG_DATA_HOME = path.join(TMP, 'data');
  process.env.XDG_CACHE_HOME = path.join(TMP, 'cache');
  for (const dir of ['config', 'data', 'cache'])
    mkdirSync(path.join(TMP, dir), { recursive: true });
  mkdirSync(ARTIFACTS, { recursive: true });
  await startDisplay();
  await import('./steps.mjs');
  let failed = false;
  // TORVANE_E2E_STEPS (a regular expression) runs only the steps it matches, when debugging.
  const only = process.env.TORVANE_E2E_STEPS ? new RegExp(process.env.TORVANE_E2E_STEPS) : null;
  for (const { name, fn } of steps.filter((s) => !only || only.test(s.name))) {
    const began = Date.now();
    try {
      await fn();
      console.log(`ok   ${name} (${Date.now() - began} ms)`);
    } catch (e) {
      failed = true;
      console.log(`FAIL ${name}: ${e.stack ?? e}`);
      console.log(
        `--- windows:\n${windowTree()
          .filter((w) => w.name)
          .map((w) => JSON.stringify(w))
          .join('\n')}`,
      );
      try {
        sh(path.join(process.env.TORVANE_E2E_TOOLS, 'x_window'), [
          'snapshot',
          'Torvane',
          path.join(ARTIFACTS, 'failure.png'),
        ]);
      } catch {
        // no window to show
      }
      if (ctx.program) {
        writeFileSync(path.join(ARTIFACTS, 'program.log'), ctx.program.log);
        console.log(
          `--- the program's log (last lines):\n${ctx.program.log.split('\n').slice(-40).join('\n')}`,
        );
      }
      break;
    }
  }
  for (const child of children) child.kill('SIGKILL');
  console.log(failed ? 'end-to-end: FAILED' : 'end-to-end: all steps passed');
  process.exit(failed ? 1 : 0);
}

if (existsSync(TMP ?? '')) {
  main().catch((e) => {
    console.log(`FAIL setting up: ${e.stack ?? e}`);
    for (const child of children) child.kill('SIGKILL');
    process.exit(1);
  });
}
