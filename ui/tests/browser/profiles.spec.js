import { expect, test } from '@playwright/test';
import { answerPending, callsOf, emit, setReply } from './bridge.js';
import { openPage as open, toasts } from './page.js';
import { adapter, profile, status } from '../records.js';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const stored = (letter, fields = {}) =>
  profile({
    id: `00000000-0000-4000-8000-00000000000${letter.charCodeAt(0) - 55}`,
    name: letter,
    color: '#2563eb',
    ...fields,
  });
const [A, B, C, D] = ['A', 'B', 'C', 'D'].map((l) => stored(l));
const CASA = stored('E', {
  name: 'Casa',
  ipv4: { mode: 'static', address: '192.168.1.50', prefix: 24, gateway: '192.168.1.1' },
  dns: { mode: 'manual', servers: ['1.1.1.1', '8.8.8.8'] },
  rules: [{ kind: 'wifiSsid', ssid: 'HogarNet' }],
  hotkey: 'CmdOrCtrl+Alt+1',
});
const ADAPTERS = [
  adapter({
    displayName: 'Intel Ethernet',
    mac: '00:11:22:33:44:55',
    ipv4: ['192.168.1.20/24'],
    gateway: '192.168.1.1',
    dns: ['1.1.1.1', '2606:4700::1111', '9.9.9.9'],
  }),
  adapter({ name: 'wlan0', displayName: 'wlan0', kind: 'wifi', up: false }),
];

async function openPage(page, profiles) {
  await open(page, {
    list_profiles: { result: profiles },
    list_adapters: { result: ADAPTERS },
    get_status: { result: status({ activeProfile: A.id }) },
    apply_profile: { result: null },
  });
  await expect(rows(page)).toHaveCount(profiles.length);
}

const rows = (page) => page.locator('ul.plist > li.prow');
// The name is the first text of the name line; badges follow it.
const rowNames = (page) =>
  page.locator('ul.plist .pname').evaluateAll((lines) => lines.map((l) => l.firstChild.data));
const editor = (page) => page.locator('form.editor');
const button = (page, name) => page.getByRole('button', { name, exact: true });
const errorLines = (page) => editor(page).locator('.err');
const lastArgs = async (page, command) => (await callsOf(page, command)).at(-1)?.args;
// Lets an answer just released, and what it changes on the screen, take effect.
const settled = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));

test('create a profile: every field, then it is listed and selected', async ({ page }) => {
  await openPage(page, [A]);
  await button(page, '+ Nuevo perfil Ctrl N').click();
  const form = editor(page);
  await expect(form.getByPlaceholder('Oficina, Laboratorio, Casa…')).toBeFocused();
  await expect(button(page, 'Eliminar')).toHaveCount(0);
  await expect(form.locator('select')).toHaveValue('eth0');

  await page.keyboard.type('  Oficina  ');
  await form.getByRole('radio', { name: '#dc2626' }).click();
  await form.getByRole('button', { name: 'Estática' }).click();
  await expect(form.getByPlaceholder('192.168.1.50/24')).toHaveValue('192.168.1.100/24');
  await form.getByPlaceholder('192.168.1.50/24').fill('10.1.2.3/16');
  await form.getByPlaceholder('192.168.1.1 (opcional)').fill('10.1.0.1');
  await form.getByRole('button', { name: 'Manual' }).click();
  await form.getByRole('button', { name: 'Google' }).click();
  await expect(form.getByPlaceholder('1.1.1.1, 8.8.8.8')).toHaveValue('8.8.8.8, 8.8.4.4');
  await form.getByRole('button', { name: '+ HogarNet (actual)' }).click();
  await form.getByPlaceholder('Añadir SSID y Enter').fill('Oficina-5G');
  await form.getByPlaceholder('Añadir SSID y Enter').press('Enter');
  await form.getByRole('checkbox').check();
  const hotkey = form.getByPlaceholder('Pulsa una combinación, p. ej. Ctrl+Alt+1');
  await hotkey.press('Control+Alt+1');
  await expect(hotkey).toHaveValue('CmdOrCtrl+Alt+1');
  // Enter in the shortcut field records nothing and does not submit.
  await hotkey.press('Enter');
  expect(await callsOf(page, 'save_profile')).toHaveLength(0);

  const created = {
    name: 'Oficina',
    color: '#dc2626',
    adapter: 'eth0',
    ipv4: { mode: 'static', address: '10.1.2.3', prefix: 16, gateway: '10.1.0.1' },
    dns: { mode: 'manual', servers: ['8.8.8.8', '8.8.4.4'] },
    rules: [
      { kind: 'wifiSsid', ssid: 'HogarNet' },
      { kind: 'wifiSsid', ssid: 'Oficina-5G' },
    ],
    autoApply: true,
    hotkey: 'CmdOrCtrl+Alt+1',
  };
  await setReply(page, 'save_profile', { pending: true });
  await button(page, 'Guardar Ctrl S').click();
  await expect.poll(() => callsOf(page, 'save_profile')).toHaveLength(1);
  const { profile } = await lastArgs(page, 'save_profile');
  expect(profile).toEqual({ id: expect.stringMatching(UUID_V4), ...created });
  expect(Object.keys(profile)).toEqual(Object.keys(A));
  await answerPending(page, 'save_profile', { result: { profiles: [A, profile], warnings: [] } });

  await expect(toasts(page)).toHaveText(['Perfil guardado']);
  await expect(toasts(page)).toHaveClass(['toast ok']);
  await expect(editor(page)).toHaveCount(0);
  await expect(rows(page)).toHaveCount(2);
  await expect(rows(page).nth(1)).toHaveClass('prow sel');
  await expect(page.locator('.detail .card h2')).toHaveText('Oficina');
  await expect(rows(page).nth(1).locator('.psub')).toHaveText(
    'eth0 · 10.1.2.3/16 · 8.8.8.8, 8.8.4.4',
  );
  await expect(rows(page).nth(1).locator('.badge.soft')).toHaveText('auto');
});

test('edit a profile: its values, Ctrl+S, a warning toast before "Perfil guardado"', async ({
  page,
}) => {
  await openPage(page, [A, CASA]);
  await button(page, 'Editar Casa').click();
  const form = editor(page);
  await expect(button(page, 'Eliminar')).toBeVisible();
  await expect(form.getByPlaceholder('192.168.1.50/24')).toHaveValue('192.168.1.50/24');
  await expect(form.getByPlaceholder('192.168.1.1 (opcional)')).toHaveValue('192.168.1.1');
  await expect(form.getByPlaceholder('1.1.1.1, 8.8.8.8')).toHaveValue('1.1.1.1, 8.8.8.8');
  await expect(form.locator('.chip.on')).toHaveText(['HogarNet×']);

  // DHCP and back: address and prefix come back, the gateway does not.
  await form.getByRole('button', { name: 'Automática (DHCP)' }).click();
  await form.getByRole('button', { name: 'Estática' }).click();
  await expect(form.getByPlaceholder('192.168.1.1 (opcional)')).toHaveValue('');
  await form.getByRole('button', { name: 'Quitar HogarNet' }).click();
  await form.getByPlaceholder('Oficina, Laboratorio, Casa…').fill('Casa 2');

  const warning = 'No se pudo registrar el atajo «CmdOrCtrl+Alt+1» (Casa 2)';
  const edited = {
    ...CASA,
    name: 'Casa 2',
    ipv4: { ...CASA.ipv4, gateway: null },
    rules: [],
  };
  await setReply(page, 'save_profile', {
    result: { profiles: [A, edited], warnings: [warning] },
  });
  await form.getByPlaceholder('1.1.1.1, 8.8.8.8').press('Control+s');

  await expect(toasts(page)).toHaveText([warning, 'Perfil guardado']);
  await expect(toasts(page)).toHaveClass(['toast warn', 'toast ok']);
  expect(await lastArgs(page, 'save_profile')).toEqual({ profile: edited });
  await expect(editor(page)).toHaveCount(0);
  await expect(rows(page).nth(1)).toHaveClass('prow sel');
  await expect(page.locator('.detail .card h2')).toHaveText('Casa 2');
});

test('a save that answers after another editor opened leaves that editor open', async ({
  page,
}) => {
  await openPage(page, [A, CASA]);
  await rows(page).nth(0).click();
  const name = editor(page).getByPlaceholder('Oficina, Laboratorio, Casa…');
  await button(page, 'Editar Casa').click();
  await name.fill('Casa 2');
  await setReply(page, 'save_profile', { pending: true });
  await button(page, 'Guardar Ctrl S').click();
  await expect.poll(() => callsOf(page, 'save_profile')).toHaveLength(1);

  // Ctrl+N before the answer: the new profile's editor stays.
  await page.keyboard.press('Control+n');
  await expect(name).toHaveValue('');
  // The new editor has put the caret in its name.
  await expect(name).toBeFocused();
  await page.keyboard.type('Nuevo');
  const renamed = { ...CASA, name: 'Casa 2' };
  await answerPending(page, 'save_profile', { result: { profiles: [A, renamed], warnings: [] } });
  await expect(toasts(page)).toHaveText(['Perfil guardado']);
  await expect.poll(() => rowNames(page)).toEqual(['A', 'Casa 2']);
  await expect(name).toHaveValue('Nuevo');
  await expect(rows(page).nth(0)).toHaveClass('prow sel active');

  // "Editar" on another profile before the answer: that editor stays.
  await button(page, 'Guardar Ctrl S').click();
  await expect.poll(() => callsOf(page, 'save_profile')).toHaveLength(2);
  const created = (await lastArgs(page, 'save_profile')).profile;
  await button(page, 'Editar A').click();
  await expect(name).toHaveValue('A');
  await answerPending(page, 'save_profile', {
    result: { profiles: [A, renamed, created], warnings: [] },
  });
  await expect(rows(page)).toHaveCount(3);
  await expect(name).toHaveValue('A');
  await expect(rows(page).nth(0)).toHaveClass('prow sel active');
});

test.describe('an editor reopened on the profile before its save or delete answers', () => {
  const NAME = 'Oficina, Laboratorio, Casa…';
  const renamed = { ...CASA, name: 'Casa 2' };

  // "Editar Casa", then `ask` (held), then the edit closed and "Editar Casa" again.
  async function reopen(page, command, ask) {
    await openPage(page, [A, CASA]);
    await setReply(page, command, { pending: true });
    await button(page, 'Editar Casa').click();
    await ask();
    await expect.poll(() => callsOf(page, command)).toHaveLength(1);
    await button(page, 'Cancelar Esc').click();
    await button(page, 'Editar Casa').click();
    await expect(editor(page).getByPlaceholder(NAME)).toHaveValue('Casa');
  }
  const renameAndSave = async (page) => {
    await editor(page).getByPlaceholder(NAME).fill('Casa 2');
    await button(page, 'Guardar Ctrl S').click();
  };

  test('an untouched editor takes the profile stored by the save', async ({ page }) => {
    await reopen(page, 'save_profile', () => renameAndSave(page));
    await answerPending(page, 'save_profile', { result: { profiles: [A, renamed], warnings: [] } });
    await expect.poll(() => rowNames(page)).toEqual(['A', 'Casa 2']);
    await expect(editor(page).getByPlaceholder(NAME)).toHaveValue('Casa 2');

    // "Editar" on it keeps that editor; its save keeps the rename.
    await button(page, 'Editar Casa 2').click();
    await editor(page).getByRole('radio', { name: '#9333ea' }).click();
    await setReply(page, 'save_profile', { result: { profiles: [A, renamed], warnings: [] } });
    await button(page, 'Guardar Ctrl S').click();
    await expect.poll(() => callsOf(page, 'save_profile')).toHaveLength(2);
    expect(await lastArgs(page, 'save_profile')).toEqual({
      profile: { ...renamed, color: '#9333ea' },
    });
  });

  test('an editor changed since it opened keeps the changes, which its save stores', async ({
    page,
  }) => {
    await reopen(page, 'save_profile', () => renameAndSave(page));
    await editor(page).getByRole('radio', { name: '#9333ea' }).click();
    await answerPending(page, 'save_profile', { result: { profiles: [A, renamed], warnings: [] } });
    await expect.poll(() => rowNames(page)).toEqual(['A', 'Casa 2']);
    await settled(page);
    await expect(editor(page).getByPlaceholder(NAME)).toHaveValue('Casa');
    await expect(editor(page).locator('.sw.on')).toHaveAttribute('aria-label', '#9333ea');
    await setReply(page, 'save_profile', { result: { profiles: [A, CASA], warnings: [] } });
    await button(page, 'Guardar Ctrl S').click();
    await expect.poll(() => callsOf(page, 'save_profile')).toHaveLength(2);
    expect(await lastArgs(page, 'save_profile')).toEqual({
      profile: { ...CASA, color: '#9333ea' },
    });
  });

  test('a delete closes the editor', async ({ page }) => {
    await reopen(page, 'delete_profile', () => button(page, 'Eliminar').click());
    await answerPending(page, 'delete_profile', { result: [A] });
    await expect(rows(page)).toHaveCount(1);
    await expect(editor(page)).toHaveCount(0);
    expect(await callsOf(page, 'save_profile')).toHaveLength(0);
  });

  for (const [command, reply, after] of [
    ['save_profile', { result: { profiles: [A, renamed], warnings: [] } }, 'Casa 2'],
    ['delete_profile', { result: [A] }, null],
  ]) {
    test(`an answer to ${command} reaches an edit left for another section`, async ({ page }) => {
      const ask = command === 'save_profile' ? renameAndSave : (p) => button(p, 'Eliminar').click();
      await reopen(page, command, () => ask(page));
      await page.keyboard.press('Control+3');
      await expect(editor(page)).toHaveCount(0);
      await answerPending(page, command, reply);
      await settled(page);
      await page.keyboard.press('Control+1');
      await expect(rows(page)).toHaveCount(after === null ? 1 : 2);
      if (after === null) await expect(editor(page)).toHaveCount(0);
      else await expect(editor(page).getByPlaceholder(NAME)).toHaveValue(after);
    });
  }
});

test('a save refused by the checks sends nothing; one refused by the back end keeps the form', async ({
  page,
}) => {
  await openPage(page, [A]);
  await button(page, '+ Nuevo perfil Ctrl N').click();
  const form = editor(page);
  await expect(form.getByPlaceholder('Oficina, Laboratorio, Casa…')).toBeFocused();
  await page.keyboard.type('   ');
  await form.getByRole('button', { name: 'Estática' }).click();
  await form.getByPlaceholder('192.168.1.50/24').fill('10.0.0/8');
  await form.getByRole('button', { name: 'Manual' }).click();
  await expect(errorLines(page)).toHaveCount(0);
  await expect(button(page, 'Ver comandos')).toBeDisabled();

  await form.getByPlaceholder('Oficina, Laboratorio, Casa…').press('Enter');
  await expect(errorLines(page)).toHaveText([
    'Ponle un nombre',
    'IP no válida',
    'Añade al menos un servidor',
  ]);
  expect(await callsOf(page, 'save_profile')).toHaveLength(0);

  // The lines follow the fields from now on.
  await form.getByPlaceholder('Oficina, Laboratorio, Casa…').fill('Lab');
  await form.getByPlaceholder('192.168.1.50/24').fill('10.0.0.9/8');
  await form.getByRole('button', { name: 'Cloudflare' }).click();
  await expect(errorLines(page)).toHaveCount(0);
  await expect(button(page, 'Ver comandos')).toBeEnabled();

  await setReply(page, 'save_profile', { error: 'ya existe un perfil «Lab»' });
  await button(page, 'Guardar Ctrl S').click();
  await expect(toasts(page)).toHaveText(['ya existe un perfil «Lab»']);
  await expect(toasts(page)).toHaveClass(['toast error']);
  await expect(form.getByPlaceholder('Oficina, Laboratorio, Casa…')).toHaveValue('Lab');
  await expect(rows(page)).toHaveCount(1);
});

test('a stored profile without name or adapter: no "Eliminar", no adapter chosen', async ({
  page,
}) => {
  const blank = stored('F', { name: '', adapter: '' });
  await openPage(page, [A, blank]);
  await button(page, 'Editar').click();
  const select = editor(page).locator('select');
  expect(await select.evaluate((s) => s.selectedIndex)).toBe(-1);
  await expect(select.locator('option')).toHaveText(['● eth0 — Intel Ethernet', '○ wlan0']);
  await expect(button(page, 'Eliminar')).toHaveCount(0);
  await button(page, 'Guardar Ctrl S').click();
  await expect(errorLines(page)).toHaveText(['Ponle un nombre', 'Elige un adaptador']);
  await select.selectOption('wlan0');
  await expect(errorLines(page)).toHaveText(['Ponle un nombre']);
  expect(await callsOf(page, 'save_profile')).toHaveLength(0);
});

test('"Ver comandos" shows the plan of the form as it stands', async ({ page }) => {
  await openPage(page, [CASA]);
  await button(page, 'Editar Casa').click();
  const form = editor(page);
  await form.getByRole('button', { name: 'Copiar actual' }).click();
  await expect(form.getByPlaceholder('192.168.1.50/24')).toHaveValue('192.168.1.20/24');
  await expect(form.getByPlaceholder('1.1.1.1, 8.8.8.8')).toHaveValue('1.1.1.1, 9.9.9.9');

  const lines = [
    'netsh interface ipv4 set address name="eth0" source=static address=192.168.1.20 mask=255.255.255.0 gateway=192.168.1.1',
    'netsh interface ipv4 set dnsservers name="eth0" source=static address=1.1.1.1 register=primary validate=no',
  ];
  await setReply(page, 'preview_plan', { result: lines });
  await button(page, 'Ver comandos').click();
  const plan = page.getByLabel('Comandos que se ejecutarán');
  await expect(plan).toHaveText(lines.join('\n'));
  expect(await lastArgs(page, 'preview_plan')).toEqual({
    profile: {
      ...CASA,
      ipv4: { mode: 'static', address: '192.168.1.20', prefix: 24, gateway: '192.168.1.1' },
      dns: { mode: 'manual', servers: ['1.1.1.1', '9.9.9.9'] },
    },
  });

  // A failure is a toast; the plan stays.
  await setReply(page, 'preview_plan', { error: 'adaptador no válido' });
  await button(page, 'Ver comandos').click();
  await expect(toasts(page)).toHaveText(['adaptador no válido']);
  await expect(plan).toHaveText(lines.join('\n'));

  // An adapter without IPv4: a toast, the form unchanged.
  await form.locator('select').selectOption('wlan0');
  await form.getByRole('button', { name: 'Copiar actual' }).click();
  await expect(toasts(page).last()).toHaveText('El adaptador no tiene IPv4 ahora mismo');
  await expect(form.getByPlaceholder('192.168.1.50/24')).toHaveValue('192.168.1.20/24');
});

test('delete a profile from its editor', async ({ page }) => {
  await openPage(page, [A, CASA]);
  await button(page, 'Editar Casa').click();
  await setReply(page, 'delete_profile', { result: [A] });
  await button(page, 'Eliminar').click();
  expect(await lastArgs(page, 'delete_profile')).toEqual({ id: CASA.id });
  await expect(rows(page)).toHaveCount(1);
  await expect(editor(page)).toHaveCount(0);
  await expect(page.locator('.detail .empty p')).toHaveText(
    'Selecciona un perfil, o pulsa 1–9 para aplicarlo al instante.',
  );
});

test('the shortcut field leaves the page keys to the page', async ({ page }) => {
  await openPage(page, [A, CASA]);
  await button(page, 'Editar Casa').click();
  const hotkey = editor(page).getByPlaceholder(/^Pulsa una combinación/);
  await hotkey.press('Control+1');
  await expect(hotkey).toHaveValue('CmdOrCtrl+1');
  for (const key of ['Control+Numpad1', 'Control+ArrowUp', 'Control+Space', '5'])
    await hotkey.press(key);
  await expect(hotkey).toHaveValue('CmdOrCtrl+1');
  // Ctrl+2 leaves the section; back again, the editor shows the profile as stored.
  await hotkey.press('Control+2');
  await expect(editor(page)).toHaveCount(0);
  await page.keyboard.press('Control+1');
  await expect(hotkey).toHaveValue('CmdOrCtrl+Alt+1');
  await hotkey.press('Escape');
  await expect(editor(page)).toHaveCount(0);
  expect(await callsOf(page, 'apply_profile')).toHaveLength(0);
});

test('the shortcut field records Ctrl with Alt or Shift, and the edit stays open', async ({
  page,
}) => {
  await openPage(page, [A, CASA]);
  await button(page, 'Editar Casa').click();
  const form = editor(page);
  await form.getByPlaceholder('Oficina, Laboratorio, Casa…').fill('Casa 2');
  const hotkey = form.getByPlaceholder(/^Pulsa una combinación/);
  for (const [keys, recorded] of [
    ['Control+Alt+2', 'CmdOrCtrl+Alt+2'],
    ['Control+Alt+3', 'CmdOrCtrl+Alt+3'],
    ['Control+Alt+4', 'CmdOrCtrl+Alt+4'],
    ['Meta+Alt+2', 'CmdOrCtrl+Alt+2'],
    ['Control+Alt+n', 'CmdOrCtrl+Alt+N'],
    ['Control+Shift+N', 'CmdOrCtrl+Shift+N'],
  ]) {
    await hotkey.press(keys);
    await expect(hotkey).toHaveValue(recorded);
    await expect(page.locator('.rail-btn.on')).toHaveAttribute('aria-label', 'Perfiles');
    await expect(form.getByPlaceholder('Oficina, Laboratorio, Casa…')).toHaveValue('Casa 2');
  }

  await setReply(page, 'save_profile', { result: { profiles: [A, CASA], warnings: [] } });
  await button(page, 'Guardar Ctrl S').click();
  expect(await lastArgs(page, 'save_profile')).toEqual({
    profile: { ...CASA, name: 'Casa 2', hotkey: 'CmdOrCtrl+Shift+N' },
  });
});

test('rows apply by double click and Enter; "Aplicar" waits while an apply runs', async ({
  page,
}) => {
  await openPage(page, [A, B]);
  await expect(rows(page).nth(0)).toHaveClass('prow active');
  await expect(rows(page).locator('.btn.primary')).toHaveText(['Reaplicar', 'Aplicar']);
  await rows(page).nth(1).locator('.pmain').dblclick();
  await rows(page).nth(0).focus();
  await page.keyboard.press('Enter');
  await rows(page).nth(0).getByRole('button', { name: 'Editar A' }).press('Enter');
  const applied = (await callsOf(page, 'apply_profile')).map((c) => c.args.id);
  expect(applied).toEqual([B.id, A.id]);
  await expect(editor(page)).toHaveCount(1);

  await emit(page, 'apply-started', B.id);
  await expect(rows(page).locator('.btn.primary')).toHaveCount(2);
  for (const b of await rows(page).locator('.btn.primary').all()) await expect(b).toBeDisabled();
  await expect(rows(page).nth(1).getByRole('img', { name: 'Aplicando' })).toBeVisible();
  await emit(page, 'apply-finished', { id: B.id, ok: true, message: null });
  await expect(rows(page).nth(1).locator('.btn.primary')).toBeEnabled();
});

test.describe('reorder by dragging with the mouse', () => {
  async function drag(page, from, to) {
    const source = await rows(page).nth(from).locator('.pmain').boundingBox();
    const target = await rows(page).nth(to).locator('.pmain').boundingBox();
    await page.mouse.move(source.x + 20, source.y + source.height / 2);
    await page.mouse.down();
    await page.mouse.move(source.x + 30, source.y + source.height / 2 + 5, { steps: 3 });
    await page.mouse.move(target.x + 20, target.y + target.height / 2, { steps: 8 });
    await page.mouse.up();
  }

  // [dragged row, row dropped on, new order]
  for (const [from, to, order] of [
    [0, 2, 'BACD'],
    [3, 1, 'ADBC'],
    // Dropped on the last row, a profile lands above it …
    [0, 3, 'BCAD'],
    // … so the last place is only reached by dropping the last profile.
    [3, 2, 'ABDC'],
  ]) {
    test(`row ${from + 1} dropped on row ${to + 1} gives ${order}`, async ({ page }) => {
      const byName = { A, B, C, D };
      await openPage(page, [A, B, C, D]);
      await setReply(page, 'reorder_profiles', { pending: true });
      await drag(page, from, to);
      const ids = [...order].map((l) => byName[l].id);
      await expect.poll(() => lastArgs(page, 'reorder_profiles')).toEqual({ ids });
      // The list shows the new order at once, and the answer keeps it.
      await expect.poll(() => rowNames(page)).toEqual([...order]);
      await answerPending(page, 'reorder_profiles', { result: [...order].map((l) => byName[l]) });
      await settled(page);
      expect(await rowNames(page)).toEqual([...order]);
    });
  }

  test('drops before the answers build on the order shown; the list ends as stored', async ({
    page,
  }) => {
    const byName = { A, B, C, D };
    const list = (order) => [...order].map((l) => byName[l]);
    const ids = (order) => list(order).map((p) => p.id);
    await openPage(page, [A, B, C, D]);
    await setReply(page, 'reorder_profiles', { pending: true });
    await drag(page, 0, 2);
    await expect.poll(() => rowNames(page)).toEqual([...'BACD']);
    // D dropped on B as shown, not as last answered.
    await drag(page, 3, 0);
    await expect.poll(() => rowNames(page)).toEqual([...'DBAC']);
    expect((await callsOf(page, 'reorder_profiles')).map((c) => c.args.ids)).toEqual([
      ids('BACD'),
      ids('DBAC'),
    ]);

    // The first answer is overtaken by the second drop: the list keeps that one.
    await answerPending(page, 'reorder_profiles', { result: list('BACD') });
    await settled(page);
    expect(await rowNames(page)).toEqual([...'DBAC']);
    await answerPending(page, 'reorder_profiles', { result: list('DBAC') });
    await settled(page);
    expect(await rowNames(page)).toEqual([...'DBAC']);

    // A refused reorder puts back the stored order, without a message.
    await drag(page, 0, 3);
    await expect.poll(() => rowNames(page)).toEqual([...'BADC']);
    await answerPending(page, 'reorder_profiles', { error: 'no se pudo guardar' });
    await expect.poll(() => rowNames(page)).toEqual([...'DBAC']);
    await expect(toasts(page)).toHaveCount(0);
  });

  test('a drop on the row itself does nothing', async ({ page }) => {
    await openPage(page, [A, B, C, D]);
    await drag(page, 1, 1);
    await drag(page, 2, 2);
    expect(await callsOf(page, 'reorder_profiles')).toHaveLength(0);
    expect(await rowNames(page)).toEqual(['A', 'B', 'C', 'D']);
  });
});
