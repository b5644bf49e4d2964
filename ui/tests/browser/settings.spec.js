import { expect, test } from '@playwright/test';
import { answerPending, callsOf, emit, setReply } from './bridge.js';
import { OFFICE, STATUS, enterSection, openSection, toastTexts } from './page.js';

const AUTOSTART = 'Iniciar con el sistema (minimizado en la bandeja)';
const AUTOSWITCH = 'Detectar redes Wi-Fi conocidas';
const NOTIFY = 'Notificaciones al cambiar de perfil';
const FILTERS = [{ name: 'Torvane', extensions: ['torvane'] }];
const BACKUP = '/home/ana/perfiles.torvane';
const IMPORTED = [
  { ...OFFICE, name: 'Oficina nueva' },
  { ...OFFICE, id: '7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d', name: 'Casa' },
];

const box = (page, text) => page.getByRole('checkbox', { name: text, exact: true });
const password = (page) => page.getByPlaceholder('Contraseña (mín. 8 caracteres)');
const exportButton = (page) => page.getByRole('button', { name: 'Exportar…' });
const importButton = (page) => page.getByRole('button', { name: 'Importar…' });

/** Opens the settings with every `set_settings` held until answered. */
const openWithHeldChanges = (page) =>
  openSection(page, 'Ajustes', {
    get_autostart: { result: false },
    set_settings: { pending: true },
  });
/** The settings sent so far, oldest first. */
const sentSettings = async (page) =>
  (await callsOf(page, 'set_settings')).map((c) => c.args.settings);

test('the view, its texts and the form of the backup card', async ({ page }) => {
  await openSection(page, 'Ajustes', { get_autostart: { result: true } });
  const view = page.locator('section.page.narrow');
  await expect(view.locator('h2')).toHaveText('Ajustes');
  await expect(view.locator('h3')).toHaveText('Copia de seguridad cifrada');
  await expect(view.locator('.card.stack > label.check')).toHaveText([
    AUTOSTART,
    AUTOSWITCH,
    NOTIFY,
  ]);
  await expect(box(page, AUTOSTART)).toBeChecked();
  await expect(box(page, AUTOSWITCH)).toBeChecked();
  await expect(box(page, NOTIFY)).not.toBeChecked();
  // No note on a platform other than Windows and macOS.
  await expect(view.locator('.muted.small')).toHaveText([
    'Argon2id + XChaCha20-Poly1305. Sin la contraseña el archivo es irrecuperable.',
  ]);

  await expect(password(page)).toHaveAttribute('type', 'password');
  await expect(password(page)).toHaveAttribute('autocomplete', 'new-password');
  await expect(exportButton(page)).toHaveClass('btn');
  await expect(importButton(page)).toHaveClass('btn ghost');
  for (const [text, exportOn, importOn] of [
    ['', false, false],
    ['x', false, true],
    ['1234567', false, true],
    ['12345678', true, true],
    ['🔑🔑🔑🔑', true, true], // four characters, eight UTF-16 code units
    ['🔑🔑🔑', false, true],
  ]) {
    await password(page).fill(text);
    await expect(exportButton(page)).toBeEnabled({ enabled: exportOn });
    await expect(importButton(page)).toBeEnabled({ enabled: importOn });
  }
});

for (const [platform, note] of [
  [
    'windows',
    'En Windows 11 la detección de Wi-Fi requiere activar «Permitir que las aplicaciones de escritorio accedan a tu ubicación».',
  ],
  [
    'macos',
    'macOS solo revela el nombre de la Wi-Fi a apps con permiso de Localización (Ajustes del Sistema → Privacidad).',
  ],
]) {
  test(`the Wi-Fi permission note on ${platform}`, async ({ page }) => {
    await openSection(page, 'Ajustes', {
      get_status: { result: { ...STATUS, platform } },
      get_autostart: { result: false },
    });
    await expect(
      page.locator('section.page .card.stack').first().locator('.muted.small'),
    ).toHaveText(note);
  });
}

test('a flag goes back as the whole settings and shows only what the back end took', async ({
  page,
}) => {
  await openSection(page, 'Ajustes', {
    get_autostart: { result: false },
    set_settings: { error: 'Access is denied. (os error 5)' },
  });
  await expect(box(page, AUTOSWITCH)).toBeChecked();

  await box(page, AUTOSWITCH).click();
  await expect.poll(async () => (await callsOf(page, 'set_settings')).length).toBe(1);
  await expect(box(page, AUTOSWITCH)).toBeChecked();
  expect((await callsOf(page, 'set_settings'))[0].args).toEqual({
    settings: { ...STATUS.settings, autoswitch: false },
  });

  // While the back end has not answered, the box keeps the state in force.
  await setReply(page, 'set_settings', { pending: true });
  await box(page, NOTIFY).click();
  await expect.poll(async () => (await callsOf(page, 'set_settings')).length).toBe(2);
  await expect(box(page, NOTIFY)).not.toBeChecked();
  await answerPending(page, 'set_settings', { result: null });
  await expect(box(page, NOTIFY)).toBeChecked();
  expect((await callsOf(page, 'set_settings'))[1].args).toEqual({
    settings: { ...STATUS.settings, notify: true },
  });
  await expect(box(page, AUTOSWITCH)).toBeChecked();
  expect(await toastTexts(page)).toEqual([]);
});

// Between two changes: nothing, or a visit to another section, which discards the
// view but not the changes still unanswered.
for (const [between, visit] of [
  ['', async () => {}],
  [
    ' with a visit elsewhere between them',
    async (page) => {
      await enterSection(page, 'Diagnóstico');
      await enterSection(page, 'Ajustes');
    },
  ],
]) {
  test(`two changes before the first answer both land${between}`, async ({ page }) => {
    await openWithHeldChanges(page);
    const sent = () => sentSettings(page);
    const twoChanges = async (first, second, count) => {
      await box(page, first).click();
      await expect.poll(sent).toHaveLength(count - 1);
      await visit(page);
      await box(page, second).click();
      await expect.poll(sent).toHaveLength(count);
    };
    await twoChanges(AUTOSWITCH, NOTIFY, 2);
    expect(await sent()).toEqual([
      { ...STATUS.settings, autoswitch: false },
      { ...STATUS.settings, autoswitch: false, notify: true },
    ]);
    await expect(box(page, AUTOSWITCH)).toBeChecked();
    await expect(box(page, NOTIFY)).not.toBeChecked();

    await answerPending(page, 'set_settings', { result: null });
    await expect(box(page, AUTOSWITCH)).not.toBeChecked();
    await expect(box(page, NOTIFY)).not.toBeChecked();
    await answerPending(page, 'set_settings', { result: null });
    await expect(box(page, NOTIFY)).toBeChecked();
    await expect(box(page, AUTOSWITCH)).not.toBeChecked();

    // A change refused while a later one waits: the later one still carries it.
    await twoChanges(AUTOSWITCH, NOTIFY, 4);
    expect((await sent()).slice(2)).toEqual([
      { ...STATUS.settings, autoswitch: true, notify: true },
      { ...STATUS.settings, autoswitch: true, notify: false },
    ]);
    await answerPending(page, 'set_settings', { error: 'Access is denied. (os error 5)' });
    await answerPending(page, 'set_settings', { result: null });
    await expect(box(page, AUTOSWITCH)).toBeChecked();
    await expect(box(page, NOTIFY)).not.toBeChecked();

    // The later answer first: the earlier one, which it carries, undoes nothing.
    await twoChanges(NOTIFY, AUTOSWITCH, 6);
    expect((await sent()).slice(4)).toEqual([
      { ...STATUS.settings, autoswitch: true, notify: true },
      { ...STATUS.settings, autoswitch: false, notify: true },
    ]);
    await answerPending(page, 'set_settings', { result: null }, 'newest');
    await expect(box(page, AUTOSWITCH)).not.toBeChecked();
    await expect(box(page, NOTIFY)).toBeChecked();
    await answerPending(page, 'set_settings', { result: null });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    await expect(box(page, AUTOSWITCH)).not.toBeChecked();
    await expect(box(page, NOTIFY)).toBeChecked();

    // With nothing unanswered, a change starts again from what was stored.
    await setReply(page, 'set_settings', { error: 'Access is denied. (os error 5)' });
    await box(page, NOTIFY).click();
    await expect.poll(sent).toHaveLength(7);
    await setReply(page, 'set_settings', { result: null });
    await box(page, AUTOSWITCH).click();
    await expect.poll(sent).toHaveLength(8);
    expect((await sent())[7]).toEqual({ ...STATUS.settings, autoswitch: true, notify: true });
    await expect(box(page, AUTOSWITCH)).toBeChecked();
    await expect(box(page, NOTIFY)).toBeChecked();
    expect(await toastTexts(page)).toEqual([]);
  });
}

test('autostart: an unreadable state is clear; the switch shows the state in force', async ({
  page,
}) => {
  await openSection(page, 'Ajustes', {
    get_autostart: { error: 'no se pudo leer el inicio automático' },
    set_autostart: [{ result: true }, { error: 'no se pudo escribir la entrada de inicio' }],
  });
  await expect.poll(async () => (await callsOf(page, 'get_autostart')).length).toBe(1);
  await expect(box(page, AUTOSTART)).not.toBeChecked();

  await box(page, AUTOSTART).click();
  await expect(box(page, AUTOSTART)).toBeChecked();

  await box(page, AUTOSTART).click();
  await expect
    .poll(() => toastTexts(page))
    .toEqual(['error: no se pudo escribir la entrada de inicio']);
  await expect(box(page, AUTOSTART)).toBeChecked();
  expect((await callsOf(page, 'set_autostart')).map((c) => c.args)).toEqual([
    { on: true },
    { on: false },
  ]);

  // A start that the system does not grant answers false: clear, without a message.
  await setReply(page, 'set_autostart', { result: false });
  await setReply(page, 'get_autostart', { result: false });
  await enterSection(page, 'Historial');
  await enterSection(page, 'Ajustes');
  await expect.poll(async () => (await callsOf(page, 'get_autostart')).length).toBe(2);
  await box(page, AUTOSTART).click();
  await expect.poll(async () => (await callsOf(page, 'set_autostart')).length).toBe(3);
  await expect(box(page, AUTOSTART)).not.toBeChecked();
  expect(await toastTexts(page)).toEqual(['error: no se pudo escribir la entrada de inicio']);
});

test('export: a cancelled dialog does nothing; a chosen file is sealed with the password', async ({
  page,
}) => {
  await openSection(page, 'Ajustes', {
    get_autostart: { result: false },
    'dialog:save': [{ result: null }, { result: BACKUP }, { result: BACKUP }],
    export_profiles: [{ error: 'Permission denied (os error 13)' }, { result: null }],
  });
  await password(page).fill('correcta horse');

  await exportButton(page).click();
  await expect.poll(async () => (await callsOf(page, 'dialog:save')).length).toBe(1);
  expect((await callsOf(page, 'dialog:save'))[0].args).toEqual({
    defaultPath: 'perfiles.torvane',
    filters: FILTERS,
  });
  await expect(password(page)).toHaveValue('correcta horse');

  await exportButton(page).click();
  await expect.poll(() => toastTexts(page)).toEqual(['error: Permission denied (os error 13)']);
  await expect(password(page)).toHaveValue('correcta horse');

  await exportButton(page).click();
  await expect
    .poll(() => toastTexts(page))
    .toEqual(['error: Permission denied (os error 13)', 'ok: Perfiles exportados y cifrados']);
  await expect(password(page)).toHaveValue('');
  expect((await callsOf(page, 'export_profiles')).map((c) => c.args)).toEqual([
    { path: BACKUP, password: 'correcta horse' },
    { path: BACKUP, password: 'correcta horse' },
  ]);
  await expect(exportButton(page)).toBeDisabled();
});

test('import: cancelled, several files, a wrong password, then the right one', async ({ page }) => {
  await openSection(page, 'Ajustes', {
    get_autostart: { result: false },
    'dialog:open': [
      { result: null },
      { result: [BACKUP, '/home/ana/otro.torvane'] },
      { result: BACKUP },
      { result: BACKUP },
    ],
    import_profiles: [{ error: 'contraseña incorrecta o archivo dañado' }, { result: IMPORTED }],
  });
  const pill = page.locator('.topbar .pill');
  await expect(pill).toHaveText('Activo: Oficina');
  await password(page).fill('mala');

  for (let shown = 1; shown <= 2; shown++) {
    await importButton(page).click();
    await expect.poll(async () => (await callsOf(page, 'dialog:open')).length).toBe(shown);
  }
  expect((await callsOf(page, 'dialog:open')).map((c) => c.args)).toEqual([
    { multiple: false, filters: FILTERS },
    { multiple: false, filters: FILTERS },
  ]);
  expect(await callsOf(page, 'import_profiles')).toEqual([]);
  await expect(password(page)).toHaveValue('mala');

  await importButton(page).click();
  await expect
    .poll(() => toastTexts(page))
    .toEqual(['error: contraseña incorrecta o archivo dañado']);
  await expect(password(page)).toHaveValue('mala');
  await expect(pill).toHaveText('Activo: Oficina');

  await password(page).fill('buena contraseña');
  await importButton(page).click();
  await expect
    .poll(() => toastTexts(page))
    .toEqual(['error: contraseña incorrecta o archivo dañado', 'ok: 2 perfiles tras importar']);
  await expect(password(page)).toHaveValue('');
  await expect(pill).toHaveText('Activo: Oficina nueva');
  expect((await callsOf(page, 'import_profiles')).map((c) => c.args)).toEqual([
    { path: BACKUP, password: 'mala' },
    { path: BACKUP, password: 'buena contraseña' },
  ]);
});

test('a failed dialog shows nothing; the password is forgotten on leaving', async ({ page }) => {
  await openSection(page, 'Ajustes', {
    get_autostart: { result: false },
    'dialog:save': { error: 'el diálogo no está disponible' },
    'dialog:open': { error: 'el diálogo no está disponible' },
  });
  await password(page).fill('correcta horse');
  await exportButton(page).click();
  await importButton(page).click();
  await expect.poll(async () => (await callsOf(page, 'dialog:open')).length).toBe(1);
  expect(await toastTexts(page)).toEqual([]);
  await expect(password(page)).toHaveValue('correcta horse');

  await enterSection(page, 'Diagnóstico');
  await enterSection(page, 'Ajustes');
  await expect(password(page)).toHaveValue('');
  await expect(exportButton(page)).toBeDisabled();
});

test('a status read before a settings answer does not bring the old flag back', async ({
  page,
}) => {
  await openWithHeldChanges(page);
  await box(page, AUTOSWITCH).click();
  await expect.poll(() => sentSettings(page)).toHaveLength(1);
  await setReply(page, 'get_status', { pending: true });
  await emit(page, 'apply-finished', { id: OFFICE.id, ok: true, message: null });
  await expect.poll(async () => (await callsOf(page, 'get_status')).length).toBe(2);

  await answerPending(page, 'set_settings', { result: null });
  await expect(box(page, AUTOSWITCH)).not.toBeChecked();
  // Read before the change was stored; its SSID and active profile are still news.
  const read = {
    ...STATUS,
    ssid: 'Oficina-5G',
    settings: { ...STATUS.settings, activeProfile: null },
  };
  await answerPending(page, 'get_status', { result: read });
  await expect(page.locator('.topbar .status b')).toHaveText('Oficina-5G');
  await expect(page.locator('.topbar .pill')).toHaveCount(0);
  await expect(box(page, AUTOSWITCH)).not.toBeChecked();
  await expect(box(page, NOTIFY)).not.toBeChecked();
});

test('an import that replaces the profile being edited reaches the edit', async ({ page }) => {
  await openSection(page, 'Perfiles', {
    'dialog:open': { result: BACKUP },
    import_profiles: { result: IMPORTED },
  });
  const name = page.locator('form.editor').getByPlaceholder('Oficina, Laboratorio, Casa…');
  await page.getByRole('button', { name: 'Editar Oficina' }).click();
  await expect(name).toHaveValue('Oficina');
  await enterSection(page, 'Ajustes');
  await password(page).fill('buena contraseña');
  await importButton(page).click();
  await expect.poll(() => toastTexts(page)).toEqual(['ok: 2 perfiles tras importar']);
  await enterSection(page, 'Perfiles');
  await expect(name).toHaveValue('Oficina nueva');
});
