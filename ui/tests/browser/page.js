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
