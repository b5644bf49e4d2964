import { expect, test } from '@playwright/test';
import { answerPending, callsOf, emit, setReply } from './bridge.js';
import { atOnce, openPage as open, toasts } from './page.js';
import { adapter, profile, status } from '../records.js';

const casa = profile({ id: '6f1c1a52-5d1e-4f0e-9a59-0c6a3e2b1f01', name: 'Casa' });
const lab = profile({
  id: '0b7d2c3e-8a41-4c55-b0c2-7d9e6f5a4b02',
  name: 'Laboratorio',
  rules: [{ kind: 'wifiSsid', ssid: 'LabNet' }],
});
const ADAPTER = adapter({
  displayName: 'Intel Ethernet',
  mac: '00:11:22:33:44:55',
  ipv4: ['192.168.1.20/24'],
  gateway: '192.168.1.1',
  dns: ['1.1.1.1'],
});
const STATUS = status({ activeProfile: casa.id });
const LOADS = {
  list_profiles: { result: [casa, lab] },
  list_adapters: { result: [ADAPTER] },
  get_status: { result: STATUS },
  apply_profile: { result: null },
};
const openPage = (page, script = LOADS) => open(page, script);

const TITLES = {
  profiles: 'Perfiles',
  diagnostics: 'Diagnóstico',
  history: 'Historial',
  settings: 'Ajustes',
};
const NAME = 'form.editor input[placeholder="Oficina, Laboratorio, Casa…"]';
const railOn = (page) => page.locator('.rail-btn.on');
const appliedIds = async (page) => (await callsOf(page, 'apply_profile')).map((c) => c.args.id);

test.describe('keyboard', () => {
  // Fields of every kind, to press keys in; they sit outside the page's root.
  const FIELDS = `
    <input id="text" type="text"><input id="check" type="checkbox">
    <input id="secret" type="password"><textarea id="area"></textarea>
    <select id="choice"><option>uno</option><option>dos</option></select>`;

  // Each case: the section at start (`from`, "profiles" when left out), the profile
  // open in the editor (`edit`), the element focused (`focus`, else the page), the
  // keys, then the section after (`to`, else `from`), the ids applied, and the
  // editor's name field after (`editor`; null: no editor).
  const CASES = [
    { name: 'Ctrl+N', from: 'diagnostics', keys: 'Control+n', to: 'profiles', editor: '' },
    { name: 'Ctrl+Shift+N', from: 'history', keys: 'Control+Shift+N', to: 'profiles', editor: '' },
    { name: '⌘+N', from: 'settings', keys: 'Meta+n', to: 'profiles', editor: '' },
    { name: 'Ctrl+N in a text field', focus: '#text', keys: 'Control+n', editor: '' },
    { name: 'Ctrl+N replaces an open edit', edit: 'Laboratorio', keys: 'Control+n', editor: '' },
    { name: 'Ctrl+1', from: 'settings', keys: 'Control+1', to: 'profiles' },
    { name: 'Ctrl+2', keys: 'Control+2', to: 'diagnostics' },
    { name: 'Ctrl+3', keys: 'Control+3', to: 'history' },
    { name: 'Ctrl+4', keys: 'Control+4', to: 'settings' },
    { name: '⌘+3', keys: 'Meta+3', to: 'history' },
    { name: 'Ctrl+3 in a text field', focus: '#text', keys: 'Control+3', to: 'history' },
    { name: 'Ctrl+2 leaves an edit', edit: 'Laboratorio', keys: 'Control+2', to: 'diagnostics' },
    {
      name: 'Ctrl+1 brings an edit back',
      edit: 'Laboratorio',
      keys: ['Control+4', 'Control+1'],
      editor: 'Laboratorio',
    },
    { name: 'Ctrl+5', from: 'diagnostics', keys: 'Control+5' },
    { name: 'Ctrl+1 applies nothing', keys: 'Control+1' },
    { name: 'digit 1', keys: '1', applied: [casa.id] },
    { name: 'digit 2', keys: '2', applied: [lab.id] },
    { name: 'Alt+2', keys: 'Alt+2', applied: [lab.id] },
    { name: 'digit 0', keys: '0' },
    { name: 'a digit beyond the list', keys: '3' },
    { name: 'a digit outside the profiles section', from: 'history', keys: '1' },
    {
      name: 'a digit on a button',
      focus: '.rail-btn[aria-label="Ajustes"]',
      keys: '2',
      applied: [lab.id],
    },
    { name: 'a digit on a list row', focus: '.prow >> nth=1', keys: '1', applied: [casa.id] },
    { name: 'a digit in a text field', focus: '#text', keys: '1' },
    { name: 'a digit in a password field', focus: '#secret', keys: '1' },
    { name: 'a digit on a checkbox', focus: '#check', keys: '1' },
    { name: 'a digit in a choice list', focus: '#choice', keys: '1' },
    { name: 'a digit in a text area', focus: '#area', keys: '1' },
    { name: 'Escape without an editor', from: 'diagnostics', keys: 'Escape' },
    { name: 'Escape closes the editor', edit: 'Laboratorio', keys: 'Escape' },
    { name: "Escape in the editor's name field", edit: 'Casa', focus: NAME, keys: 'Escape' },
  ];

  for (const c of CASES) {
    const { from = 'profiles', edit = null, focus = null, keys, applied = [] } = c;
    const { to = from, editor = null } = c;
    test(c.name, async ({ page }) => {
      await openPage(page);
      await page.evaluate((html) => document.body.insertAdjacentHTML('beforeend', html), FIELDS);
      if (edit) await page.getByRole('button', { name: `Editar ${edit}` }).click();
      await emit(page, 'navigate', from);
      if (focus) await page.focus(focus);

      for (const key of [keys].flat()) await page.keyboard.press(key);
      await expect(railOn(page)).toHaveAttribute('aria-label', TITLES[to]);
      expect(await appliedIds(page)).toEqual(applied);
      if (editor === null) await expect(page.locator('form.editor')).toHaveCount(0);
      else await expect(page.locator(NAME)).toHaveValue(editor);
    });
  }

  // Keys typed right after a press or click that opens an editor, sent before the
  // page has handled the first, go to its name, and no digit among them applies a
  // profile. Each case: the opening step, whether an edit is open in another
  // section first, and the name the editor starts with.
  const OPENINGS = [
    { name: 'Ctrl+N', open: () => 'Control+n', from: '' },
    {
      name: '"+ Nuevo perfil"',
      open: (page) => page.getByRole('button', { name: '+ Nuevo perfil Ctrl N' }),
      from: '',
    },
    {
      name: '"Editar"',
      open: (page) => page.getByRole('button', { name: 'Editar Laboratorio' }),
      from: 'Laboratorio',
    },
    { name: 'Ctrl+1 back to an edit', away: true, open: () => 'Control+1', from: 'Laboratorio' },
    {
      name: 'the rail back to an edit',
      away: true,
      open: (page) => page.getByRole('button', { name: 'Perfiles' }),
      from: 'Laboratorio',
    },
  ];
  for (const { name, away = false, open, from } of OPENINGS) {
    test(`keys typed right after ${name} go to the name`, async ({ page }) => {
      await openPage(page);
      if (away) {
        await page.getByRole('button', { name: 'Editar Laboratorio' }).click();
        await page.keyboard.press('Control+3');
        await expect(page.locator(NAME)).toHaveCount(0);
      }
      await atOnce(page, [open(page), '2ª planta']);
      await expect(page.locator(NAME)).toHaveValue(`${from}2ª planta`);
      await expect(page.locator(NAME)).toBeFocused();
      expect(await appliedIds(page)).toEqual([]);
    });
  }

  // The opening (a key press, or a click on the element of that selector) and a
  // digit in one task, before the page can draw anything.
  const SAME_TASK = [
    ['Ctrl+N', { key: 'n', ctrlKey: true }],
    ['"Editar"', '[aria-label="Editar Laboratorio"]'],
  ];
  for (const [name, opening] of SAME_TASK) {
    test(`a digit pressed before the editor opened by ${name} is drawn applies nothing`, async ({
      page,
    }) => {
      await openPage(page);
      await page.evaluate((opening) => {
        const keydown = (init) =>
          new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
        if (typeof opening === 'string') document.querySelector(opening).click();
        else window.dispatchEvent(keydown(opening));
        document.body.dispatchEvent(keydown({ key: '2' }));
      }, opening);
      await expect(page.locator(NAME)).toBeFocused();
      await page.waitForTimeout(100);
      expect(await appliedIds(page)).toEqual([]);
      // Once it is drawn, a digit outside the fields applies again.
      await page.getByRole('button', { name: 'Ajustes' }).focus();
      await page.keyboard.press('2');
      expect(await appliedIds(page)).toEqual([lab.id]);
    });
  }

  test('an apply names the profile as the list stood when it was asked for', async ({ page }) => {
    await openPage(page, {
      ...LOADS,
      apply_profile: { pending: true },
      delete_profile: { result: [casa] },
    });
    await page.keyboard.press('2');
    // The profile goes away while its apply runs.
    await page.getByRole('button', { name: 'Editar Laboratorio' }).click();
    await page.getByRole('button', { name: 'Eliminar' }).click();
    await expect(page.locator('.prow')).toHaveCount(1);
    await answerPending(page, 'apply_profile', { result: null });
    await expect(toasts(page)).toHaveText(['«Laboratorio» aplicado']);
    await expect(toasts(page)).toHaveClass(['toast ok']);
  });

  test('an edit left for another section comes back as it began', async ({ page }) => {
    await openPage(page);
    await page.getByRole('button', { name: 'Editar Laboratorio' }).click();
    await page.locator(NAME).fill('Cambiado');
    await page.getByRole('button', { name: 'Historial' }).click();
    await page.getByRole('button', { name: 'Perfiles' }).click();
    await expect(page.locator(NAME)).toHaveValue('Laboratorio');
  });

  test('an apply refused before it starts shows nothing', async ({ page }) => {
    await openPage(page, { ...LOADS, apply_profile: { error: 'perfil no encontrado' } });
    await page.keyboard.press('1');
    expect(await appliedIds(page)).toEqual([casa.id]);
    await page.waitForTimeout(200);
    await expect(toasts(page)).toHaveCount(0);
  });
});

test('the rail names and switches the sections', async ({ page }) => {
  await openPage(page);
  const rail = page.getByRole('navigation', { name: 'Secciones' });
  await expect(rail.locator('.brand')).toHaveText('⇄');
  await expect(rail.locator('.brand')).toHaveAttribute('title', 'Torvane');
  const buttons = rail.getByRole('button');
  await expect(buttons).toHaveText(['◧', '◎', '☰', '⚙']);
  expect(await buttons.evaluateAll((bs) => bs.map((b) => [b.ariaLabel, b.title]))).toEqual([
    ['Perfiles', 'Perfiles (Ctrl+1)'],
    ['Diagnóstico', 'Diagnóstico (Ctrl+2)'],
    ['Historial', 'Historial (Ctrl+3)'],
    ['Ajustes', 'Ajustes (Ctrl+4)'],
  ]);
  await expect(rail.locator('.rail-btn span[aria-hidden="true"]')).toHaveCount(4);

  const newProfile = page.locator('.topbar .btn.primary');
  await expect(newProfile).toHaveText('+ Nuevo perfil Ctrl N');
  await expect(newProfile.locator('kbd')).toHaveText('Ctrl N');
  for (const key of ['diagnostics', 'history', 'settings', 'profiles']) {
    await rail.getByRole('button', { name: TITLES[key] }).click();
    await expect(railOn(page)).toHaveAttribute('aria-label', TITLES[key]);
    await expect(newProfile).toHaveCount(key === 'profiles' ? 1 : 0);
  }

  // A key the rail does not know marks nothing; the rail brings the page back.
  await emit(page, 'navigate', 'otra');
  await expect(railOn(page)).toHaveCount(0);
  await rail.getByRole('button', { name: 'Historial' }).click();
  await expect(railOn(page)).toHaveAttribute('aria-label', 'Historial');
});

test.describe('on a Mac', () => {
  test.use({ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15' });

  test('the command key reads ⌘', async ({ page }) => {
    await openPage(page);
    await expect(page.getByRole('button', { name: 'Perfiles' })).toHaveAttribute(
      'title',
      'Perfiles (⌘+1)',
    );
    await expect(page.locator('.topbar kbd')).toHaveText('⌘ N');
  });
});

test('"+ Nuevo perfil" opens a blank profile on the first adapter, or on none', async ({
  page,
}) => {
  const second = { ...ADAPTER, name: 'wlan0', displayName: 'wlan0' };
  await openPage(page, { ...LOADS, list_adapters: { result: [ADAPTER, second] } });
  const button = page.getByRole('button', { name: '+ Nuevo perfil Ctrl N' });
  await button.click();
  await expect(page.locator('form.editor select')).toHaveValue('eth0');
  await expect(page.locator(NAME)).toHaveValue('');
  await expect(page.locator(NAME)).toBeFocused();

  await page.keyboard.press('Escape');
  await setReply(page, 'list_adapters', { result: [] });
  await emit(page, 'apply-finished', { id: casa.id, ok: true, message: null });
  await expect.poll(async () => (await callsOf(page, 'list_adapters')).length).toBe(2);
  await button.click();
  await expect(page.locator('form.editor select')).toHaveValue('');
});

test('the top bar follows the SSID and shows the active profile', async ({ page }) => {
  await openPage(page, {
    ...LOADS,
    get_status: {
      result: { ...STATUS, settings: { ...STATUS.settings, activeProfile: 'ausente' } },
    },
  });
  const status = page.locator('.topbar .status');
  await expect(status.locator('.dot')).toHaveClass('dot on');
  await expect(status.locator('b')).toHaveText('HogarNet');
  // An active id that the list lacks: the pill with no name after it.
  expect(await status.locator('.pill').evaluate((p) => p.textContent)).toBe('Activo: ');

  await emit(page, 'ssid-changed', null);
  await expect(status.locator('b')).toHaveCount(0);
  expect(await status.evaluate((s) => s.textContent)).toBe('Sin Wi-FiActivo: ');
  await expect(status.locator('.dot')).toHaveClass('dot');
  await emit(page, 'ssid-changed', 'LabNet');
  await expect(status.locator('b')).toHaveText('LabNet');
});

test.describe('the suggestion banner', () => {
  test('"Aplicar" applies, and the banner stays until the apply has finished', async ({ page }) => {
    await openPage(page);
    await emit(page, 'profile-suggested', lab.id);
    const banner = page.getByRole('status');
    await expect(banner).toHaveClass('banner');
    await expect(banner).toHaveText('Estás en HogarNet. ¿Aplicar «Laboratorio»?AplicarAhora no');
    await expect(banner.locator('b')).toHaveText('HogarNet');

    // In every section.
    await page.keyboard.press('Control+3');
    const apply = banner.getByRole('button', { name: 'Aplicar' });
    await expect(apply).toHaveClass('btn primary sm');
    await expect(banner.getByRole('button', { name: 'Ahora no' })).toHaveClass('btn ghost sm');
    await apply.click();
    await expect(toasts(page)).toHaveText(['«Laboratorio» aplicado']);
    expect(await appliedIds(page)).toEqual([lab.id]);
    await expect(banner).toBeVisible();

    await emit(page, 'apply-finished', { id: lab.id, ok: true, message: null });
    await expect(banner).toHaveCount(0);
  });

  test('"Ahora no" clears it without applying', async ({ page }) => {
    await openPage(page);
    await emit(page, 'profile-suggested', lab.id);
    await page.getByRole('button', { name: 'Ahora no' }).click();
    await expect(page.getByRole('status')).toHaveCount(0);
    expect(await appliedIds(page)).toEqual([]);
  });

  test('a suggestion for a profile the list lacks shows nothing', async ({ page }) => {
    await openPage(page);
    await emit(page, 'profile-suggested', 'ausente');
    await page.waitForTimeout(100);
    await expect(page.getByRole('status')).toHaveCount(0);
  });

  test('without an SSID the name is left empty', async ({ page }) => {
    await openPage(page, { ...LOADS, get_status: { result: { ...STATUS, ssid: null } } });
    await emit(page, 'profile-suggested', casa.id);
    await expect(page.getByRole('status')).toHaveText('Estás en . ¿Aplicar «Casa»?AplicarAhora no');
  });
});

test('a failed start-up load leaves the page empty with one error toast', async ({ page }) => {
  await page.clock.install();
  await openPage(page, {
    list_profiles: { pending: true },
    list_adapters: { pending: true },
    get_status: { pending: true },
  });
  // Time stands still from here, so the toast's life can be measured.
  await page.clock.pauseAt(Date.now() + 60_000);
  await answerPending(page, 'list_profiles', { result: [casa] });
  await answerPending(page, 'list_adapters', { error: 'no se pudieron listar los adaptadores' });
  await answerPending(page, 'get_status', { error: 'estado bloqueado' });
  await expect(toasts(page)).toHaveText(['no se pudieron listar los adaptadores']);
  await expect(toasts(page)).toHaveClass(['toast error']);
  await expect(page.locator('.toasts')).toHaveAttribute('aria-live', 'polite');
  await expect(page.locator('.topbar .status')).toHaveText('Sin Wi-Fi');
  await expect(page.locator('.pill')).toHaveCount(0);

  // Nothing to apply, nothing to show in the settings.
  await page.keyboard.press('1');
  expect(await appliedIds(page)).toEqual([]);
  await page.keyboard.press('Control+4');
  await expect(railOn(page)).toHaveAttribute('aria-label', 'Ajustes');
  await expect(page.locator('main.content > *')).toHaveCount(1);

  await page.clock.runFor(6999);
  await expect(toasts(page)).toHaveCount(1);
  await page.clock.runFor(1);
  await expect(toasts(page)).toHaveCount(0);
});
