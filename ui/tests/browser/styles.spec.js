import { expect, test } from '@playwright/test';
import { ORIGIN, servePage } from './serve.js';

// What only a browser shows: a fixture page made of the sheet's classes.

const TOKENS = [
  // token, property it is tried on, light, dark
  ['--brand', 'color', '#2563eb', '#4f8cff'],
  ['--bg', 'color', '#f7f7f8', '#131417'],
  ['--panel', 'color', '#ffffff', '#1b1c20'],
  ['--elev', 'color', '#f0f1f3', '#24262b'],
  ['--line', 'color', '#e3e4e8', '#2e3036'],
  ['--text', 'color', '#17181c', '#e9eaee'],
  ['--muted', 'color', '#6b6f7a', '#9a9eaa'],
  ['--ok', 'color', '#16a34a', '#34d399'],
  ['--warn', 'color', '#d97706', '#fbbf24'],
  ['--bad', 'color', '#dc2626', '#f87171'],
  ['--radius', 'border-top-left-radius', '10px', '10px'],
  [
    '--font',
    'font-family',
    'system-ui, -apple-system, "Segoe UI Variable", "Segoe UI", Ubuntu, Cantarell, sans-serif',
    'system-ui, -apple-system, "Segoe UI Variable", "Segoe UI", Ubuntu, Cantarell, sans-serif',
  ],
  [
    '--mono',
    'font-family',
    'ui-monospace, "Cascadia Code", "SF Mono", Menlo, Consolas, monospace',
    'ui-monospace, "Cascadia Code", "SF Mono", Menlo, Consolas, monospace',
  ],
];

test.beforeEach(async ({ page }) => {
  await servePage(page);
  await page.goto(`${ORIGIN}/fixtures/styles.html`);
});

/** Tokens whose value, tried on a property, differs from the expected literal. */
function tokenMismatches(page, scheme) {
  const column = scheme === 'light' ? 2 : 3;
  const cases = TOKENS.map((t) => [t[0], t[1], t[column]]);
  return page.evaluate((list) => {
    const probe = document.getElementById('probe');
    const reference = document.getElementById('reference');
    const out = [];
    for (const [token, property, literal] of list) {
      probe.style.cssText = 'position: fixed';
      reference.style.cssText = 'position: fixed';
      probe.style.setProperty(property, `var(${token})`);
      reference.style.setProperty(property, literal);
      const got = getComputedStyle(probe).getPropertyValue(property);
      const want = getComputedStyle(reference).getPropertyValue(property);
      if (got !== want || got === '') out.push(`${token}: ${got} (want ${want})`);
    }
    return out;
  }, cases);
}

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};
const token = (name, scheme) => TOKENS.find((t) => t[0] === name)[scheme === 'light' ? 2 : 3];

test('every token follows the colour scheme while the page is open', async ({ page }) => {
  const toast = page.locator('#toast');
  for (const scheme of ['light', 'dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme });
    expect(await tokenMismatches(page, scheme)).toEqual([]);
    // Toasts stay inverted against the page, whatever their kind.
    await expect(toast).toHaveCSS('color', rgb(token('--bg', scheme)));
    await expect(toast).toHaveCSS('background-color', rgb(token('--text', scheme)));
    await expect(toast).toHaveCSS('border-left-color', rgb(token('--warn', scheme)));
    await expect(page.locator('body')).toHaveCSS('background-color', rgb(token('--bg', scheme)));
  }
  await expect(page.locator(':root')).toHaveCSS('color-scheme', 'light dark');
});

test('shortcut labels hide while the profile list is at most 520px wide', async ({ page }) => {
  const label = page.locator('#row-office .hk');
  for (const [width, shown] of [
    [700, true],
    [521, true],
    [520, false],
    [300, false],
  ]) {
    await page.locator('.plist').evaluate((el, w) => (el.style.width = `${w}px`), width);
    await expect(label, `list ${width}px`).toBeVisible({ visible: shown });
  }
});

test('footer key caps hide while the form is at most 460px wide', async ({ page }) => {
  const footerCaps = page.locator('.editor .actions kbd');
  for (const [width, shown] of [
    [600, true],
    [461, true],
    [460, false],
    [300, false],
  ]) {
    // A container query measures the content box.
    await page.locator('.editor').evaluate((el, w) => {
      el.style.boxSizing = 'content-box';
      el.style.width = `${w}px`;
    }, width);
    for (const cap of await footerCaps.all()) {
      await expect(cap, `form ${width}px`).toBeVisible({ visible: shown });
    }
    // Only the footer's caps: others in the form and the page stay.
    await expect(page.locator('#editor-kbd')).toBeVisible();
    await expect(page.locator('.topbar kbd')).toBeVisible();
  }
});

test('the window width decides the hints through the two columns', async ({ page }) => {
  const rowLabel = page.locator('#row-office .hk');
  const footerCap = page.locator('.editor .actions kbd').first();
  // At the minimum and the default width neither shows; the list's labels
  // appear at about 1,085px, the form's caps much later.
  for (const [width, labels, caps] of [
    [760, false, false],
    [980, false, false],
    [1084, false, false],
    [1086, true, false],
    [1300, true, true],
  ]) {
    await page.setViewportSize({ width, height: 640 });
    await expect(rowLabel, `window ${width}px`).toBeVisible({ visible: labels });
    await expect(footerCap, `window ${width}px`).toBeVisible({ visible: caps });
  }
});

test('reduced motion stops the spinner and the row transitions', async ({ page }) => {
  const spinner = page.locator('.spinner');
  const row = page.locator('#row-office');
  const animations = () =>
    spinner.evaluate((el) =>
      el.getAnimations().map((a) => {
        const timing = a.effect.getComputedTiming();
        return [a.animationName, timing.duration, timing.iterations, timing.easing, a.playState];
      }),
    );

  expect(await animations()).toEqual([['spin', 700, Infinity, 'linear', 'running']]);
  await expect(row).toHaveCSS('transition-duration', '0.12s, 0.12s');

  await page.emulateMedia({ reducedMotion: 'reduce' });
  expect(await animations()).toEqual([]);
  await expect(spinner).toHaveCSS('transform', 'none');
  await expect(row).toHaveCSS('transition-duration', '0s');

  await page.emulateMedia({ reducedMotion: 'no-preference' });
  expect(await animations()).toHaveLength(1);
});

test('text is selectable only in inputs, monospaced values and the command preview', async ({
  page,
}) => {
  for (const [selector, selectable] of [
    ['#office-name', false],
    ['#long-sub', false],
    ['.editor label.grow', false],
    ['.actions .btn.danger', false],
    ['.toast', false],
    ['#mac', true],
    ['#plan', true],
    ['#name-input', true],
    ['#notes', true],
  ]) {
    await page.evaluate(() => {
      getSelection().removeAllRanges();
      document.activeElement?.blur();
    });
    const box = await page.locator(selector).first().boundingBox();
    const y = box.y + Math.min(box.height / 2, 10);
    await page.mouse.move(box.x + 3, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 3, y, { steps: 8 });
    await page.mouse.up();
    const selected = await page.evaluate(() => {
      const el = document.activeElement;
      if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA')) {
        return el.value.slice(el.selectionStart, el.selectionEnd);
      }
      return getSelection().toString();
    });
    expect(selected.trim().length > 0, `drag across ${selector}: "${selected}"`).toBe(selectable);
  }
});

test('a click on a toast reaches what lies under it', async ({ page }) => {
  const box = await page.locator('#toast').boundingBox();
  const hit = await page.evaluate(
    ([x, y]) => document.elementFromPoint(x, y)?.closest('.toasts') === null,
    [box.x + box.width / 2, box.y + box.height / 2],
  );
  expect(hit).toBe(true);
});

test('a shortcut key cap keeps its height beside the row buttons', async ({ page }) => {
  const cap = await page.locator('.pactions .hk').first().boundingBox();
  const button = await page.locator('.pactions .btn').first().boundingBox();
  expect(cap.height).toBeLessThan(button.height);
  expect(Math.abs(cap.y + cap.height / 2 - (button.y + button.height / 2))).toBeLessThanOrEqual(1);
});

test('a long profile keeps its buttons in the row and cuts its summary', async ({ page }) => {
  await page.setViewportSize({ width: 980, height: 640 });
  const row = await page.locator('#row-long').boundingBox();
  const actions = page.locator('#long-actions');
  const box = await actions.boundingBox();
  expect(box.x + box.width).toBeLessThanOrEqual(row.x + row.width - 12);
  // The buttons keep their full width however long the name.
  expect(await actions.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);

  const sub = page.locator('#long-sub');
  await expect(sub).toHaveCSS('text-overflow', 'ellipsis');
  expect(await sub.evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);
  const lineHeight = 12 * 1.45;
  expect((await sub.boundingBox()).height).toBeLessThan(lineHeight + 1);
});

test('disabled buttons are half transparent and ignore hover', async ({ page }) => {
  const disabled = page.locator('#preview');
  await expect(disabled).toHaveCSS('opacity', '0.5');
  await disabled.hover({ force: true });
  await expect(disabled).toHaveCSS('background-color', 'rgba(0, 0, 0, 0)');

  const enabled = page.locator('.actions .btn.ghost:not([disabled])').last();
  await enabled.hover();
  await expect(enabled).toHaveCSS('background-color', rgb(token('--elev', 'light')));
  await expect(enabled).toHaveCSS('opacity', '1');
});
