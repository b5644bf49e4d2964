import { installBridge } from './bridge.js';
import { ORIGIN, servePage } from './serve.js';

export const OFFICE = {
  id: '0b9d7c7e-4f3a-4d8e-9a6b-1c2d3e4f5a6b',
  name: 'Oficina',
  color: '#16a34a',
  adapter: 'eth0',
  ipv4: { mode: 'static', address: '10.0.0.20', prefix: 24, gateway: '10.0.0.1' },
  dns: { mode: 'manual', servers: ['1.1.1.1'] },
  rules: [],
  autoApply: false,
  hotkey: null,
};

export const STATUS = {
  ssid: 'Casa',
  settings: {
    autoswitch: true,
    notify: false,
    startMinimized: false,
    activeProfile: OFFICE.id,
  },
  platform: 'linux',
};

/**
 * Opens the page on the scripted bridge (start-up answers first, then `script`)
 * and enters the section whose rail button is `title`.
 */
export async function openSection(page, title, script = {}) {
  await installBridge(page, {
    list_profiles: { result: [OFFICE] },
    list_adapters: { result: [] },
    get_status: { result: STATUS },
    ...script,
  });
  await servePage(page);
  await page.goto(`${ORIGIN}/index.html`);
  await enterSection(page, title);
}

/** Enters a section through its rail button. */
export const enterSection = (page, title) =>
  page
    .getByRole('navigation', { name: 'Secciones' })
    .getByRole('button', { name: title, exact: true })
    .click();

/** The toasts shown, oldest first, as "kind: text". */
export const toastTexts = (page) =>
  page
    .locator('.toasts .toast')
    .evaluateAll((toasts) =>
      toasts.map(
        (t) => `${[...t.classList].filter((c) => c !== 'toast').join(' ')}: ${t.textContent}`,
      ),
    );
