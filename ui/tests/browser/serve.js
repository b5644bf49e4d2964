import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The page is served from memory under a made-up origin, with the window's
// content security policy; every other request is refused, so nothing leaves
// the machine.
export const ORIGIN = 'http://torvane.test';
export const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  'connect-src ipc: http://ipc.localhost';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export function distDir() {
  const dir = process.env.TORVANE_UI_DIST;
  if (!dir) throw new Error('TORVANE_UI_DIST is not set');
  return dir;
}

/** Web paths ("/index.html", "/assets/…") of every file of the built page. */
export async function distFiles() {
  const entries = await readdir(distDir(), { recursive: true, withFileTypes: true });
  return entries
    .filter((e) => e.isFile())
    .map(
      (e) =>
        '/' + path.relative(distDir(), path.join(e.parentPath, e.name)).split(path.sep).join('/'),
    )
    .sort();
}

/** The style sheet's web path, as the built document links it. */
export async function styleSheetPath() {
  const html = await readFile(path.join(distDir(), 'index.html'), 'utf8');
  const match = html.match(/<link rel="stylesheet"[^>]* href="([^"]+)"/);
  if (!match) throw new Error('the built document links no style sheet');
  return match[1];
}

/**
 * Serves the built page at ORIGIN, plus "/fixtures/NAME" from tests/browser/fixtures
 * with "{{style}}" replaced by the style sheet's path.
 */
export async function servePage(page) {
  const style = await styleSheetPath();
  await page.context().route('**/*', (route) => route.abort('blockedbyclient'));
  await page.context().route(`${ORIGIN}/**`, async (route) => {
    const { pathname } = new URL(route.request().url());
    let body;
    try {
      if (pathname.startsWith('/fixtures/')) {
        const name = path.basename(pathname);
        body = (await readFile(path.join(FIXTURES, name), 'utf8')).replaceAll('{{style}}', style);
      } else {
        const file = path.resolve(distDir(), '.' + (pathname === '/' ? '/index.html' : pathname));
        if (!file.startsWith(path.resolve(distDir()) + path.sep)) throw new Error('outside');
        body = await readFile(file);
      }
    } catch {
      return route.fulfill({ status: 404, body: 'not found' });
    }
    return route.fulfill({
      status: 200,
      body,
      headers: {
        'content-type': TYPES[path.extname(pathname)] ?? 'application/octet-stream',
        'content-security-policy': CSP,
      },
    });
  });
}
