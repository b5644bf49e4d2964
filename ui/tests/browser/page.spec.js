import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { expect, test } from '@playwright/test';
import { openPage } from './page.js';
import { status } from '../records.js';
import { ORIGIN, distDir, distFiles, servePage } from './serve.js';

test('the build holds one document, one script and one style sheet', async () => {
  const files = await distFiles();
  expect(files).toHaveLength(3);
  expect(files).toContain('/index.html');
  const style = files.find((f) => f.endsWith('.css'));
  const script = files.find((f) => f.endsWith('.js'));
  expect(style).toMatch(/^\/assets\/index-[\w-]{8}\.css$/);
  expect(script).toMatch(/^\/assets\/index-[\w-]{8}\.js$/);

  const html = await readFile(path.join(distDir(), 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
  expect(scripts).toEqual([`<script type="module" crossorigin src="${script}">`]);
  const links = [...html.matchAll(/<link\b[^>]*>/g)].map((m) => m[0]);
  expect(links).toEqual([`<link rel="stylesheet" crossorigin href="${style}">`]);
  expect(html).not.toMatch(/<style\b|\sstyle=|modulepreload|\son\w+=/i);

  // One module: nothing is loaded later, by an import or a preload helper.
  const code = await readFile(path.join(distDir(), script), 'utf8');
  expect(code).not.toMatch(/\bimport\s*\(|__vitePreload|new Function|\beval\(/);
});

test('the page runs under the window policy without a violation', async ({ page }) => {
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error' || msg.type() === 'warning') problems.push(msg.text());
  });
  page.on('pageerror', (err) => problems.push(err.message));
  page.on('requestfailed', (req) => problems.push(`failed: ${req.url()}`));
  await openPage(page, {
    list_profiles: { result: [] },
    list_adapters: { result: [] },
    get_status: { result: status({ ssid: null }) },
  });
  await expect(page.locator('#root > .shell > nav.rail + main.content + .toasts')).toHaveCount(1);
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('es');
  await expect(page).toHaveTitle('Torvane');
  // As in the window: a secure context, where crypto.randomUUID exists.
  expect(await page.evaluate(() => isSecureContext && typeof crypto.randomUUID)).toBe('function');
  // The sheet applied: the body takes the page background token.
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(background).toBe('rgb(247, 247, 248)');
  expect(problems).toEqual([]);
});

test('the policy really refuses inline script', async ({ page }) => {
  // Guards the test above: a violation would be seen.
  const problems = [];
  page.on('console', (msg) => problems.push(msg.text()));
  await servePage(page);
  await page.goto(`${ORIGIN}/fixtures/inline-script.html`);
  expect(await page.evaluate(() => window.inlineRan)).toBeUndefined();
  expect(problems.join('\n')).toContain('Content Security Policy');
});
