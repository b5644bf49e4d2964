import { installBridge, whenListening } from './bridge.js';
import { ORIGIN, servePage } from './serve.js';
import { profile, status } from '../records.js';

export const OFFICE = profile({
  id: '0b9d7c7e-4f3a-4d8e-9a6b-1c2d3e4f5a6b',
  ipv4: { mode: 'static', address: '10.0.0.20', prefix: 24, gateway: '10.0.0.1' },
  dns: { mode: 'manual', servers: ['1.1.1.1'] },
});

export const STATUS = status({
  ssid: 'Casa',
  notify: false,
  startMinimized: false,
  activeProfile: OFFICE.id,
});

/** Opens the built page on the scripted bridge and waits until it follows the events. */
export async function openPage(page, script) {
  await servePage(page);
  await installBridge(page, script);
  await page.goto(`${ORIGIN}/index.html`);
  await whenListening(page);
}

/**
 * Opens the page with OFFICE, no adapters and STATUS (then `script`), and enters
 * the section whose rail button is `title`.
 */
export async function openSection(page, title, script = {}) {
  await openPage(page, {
    list_profiles: { result: [OFFICE] },
    list_adapters: { result: [] },
    get_status: { result: STATUS },
    ...script,
  });
  await enterSection(page, title);
}

/** Enters a section through its rail button. */
export const enterSection = (page, title) =>
  page
    .getByRole('navigation', { name: 'Secciones' })
    .getByRole('button', { name: title, exact: true })
    .click();

/** The toasts on the screen, oldest first. */
export const toasts = (page) => page.locator('.toasts > .toast');

/** The toasts shown, oldest first, as "kind: text". */
export const toastTexts = (page) =>
  toasts(page).evaluateAll((items) =>
    items.map(
      (t) => `${[...t.classList].filter((c) => c !== 'toast').join(' ')}: ${t.textContent}`,
    ),
  );

// The modifier keys: CDP's bit for each, and its key code.
const MODIFIERS = {
  Alt: { bit: 1, vk: 18 },
  Control: { bit: 2, vk: 17 },
  Meta: { bit: 4, vk: 91 },
  Shift: { bit: 8, vk: 16 },
};

/** The key that types `char` on a US layout, or null when it has none. */
function keyFor(char) {
  if (/^[a-z]$/i.test(char))
    return { key: char, code: `Key${char.toUpperCase()}`, vk: char.toUpperCase().charCodeAt(0) };
  if (/^[0-9]$/.test(char)) return { key: char, code: `Digit${char}`, vk: char.charCodeAt(0) };
  if (char === ' ') return { key: ' ', code: 'Space', vk: 32 };
  return null;
}

/**
 * Clicks and keys as a fast typist, or a busy machine, delivers them: every
 * event is sent before the page has handled the first. Each step is a locator
 * (a click on it), a press with one modifier such as 'Control+n', or text, whose
 * characters without a key are inserted as an input method would.
 */
export async function atOnce(page, steps) {
  const places = await Promise.all(
    steps.map((s) => (typeof s === 'string' ? null : s.boundingBox())),
  );
  const cdp = await page.context().newCDPSession(page);
  const sent = [];
  const send = (method, params) => sent.push(cdp.send(method, params));
  const key = (type, { key, code, vk }, text, modifiers = 0) =>
    send('Input.dispatchKeyEvent', {
      type,
      key,
      code,
      windowsVirtualKeyCode: vk,
      modifiers,
      ...(text === undefined ? {} : { text, unmodifiedText: text }),
    });
  steps.forEach((step, i) => {
    const box = places[i];
    if (box) {
      const at = { x: box.x + box.width / 2, y: box.y + box.height / 2, button: 'left' };
      send('Input.dispatchMouseEvent', { type: 'mousePressed', ...at, clickCount: 1 });
      send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...at, clickCount: 1 });
      return;
    }
    const chord = /^(Alt|Control|Meta|Shift)\+(.)$/.exec(step);
    if (chord) {
      const [, name, char] = chord;
      const { bit, vk } = MODIFIERS[name];
      const modifier = { key: name, code: `${name}Left`, vk };
      key('rawKeyDown', modifier, undefined, bit);
      key('rawKeyDown', keyFor(char), undefined, bit);
      key('keyUp', keyFor(char), undefined, bit);
      key('keyUp', modifier);
      return;
    }
    for (const char of step) {
      const k = keyFor(char);
      if (k === null) {
        send('Input.insertText', { text: char });
      } else {
        key('keyDown', k, char);
        key('keyUp', k);
      }
    }
  });
  await Promise.all(sent);
  await cdp.detach();
}
