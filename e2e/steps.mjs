// What a user does, in order. Each step starts where the previous one left off.
import { existsSync, mkdirSync, renameSync } from 'node:fs';
import path from 'node:path';
import {
  ARTIFACTS,
  IFACE,
  Program,
  TMP,
  ctx,
  defaultGateway,
  expectEqual,
  ipv4Of,
  mainWindowMapped,
  trayIconCentre,
  readJson,
  sh,
  sleep,
  start,
  step,
  waitFor,
  xdotool,
} from './lab.mjs';

const OFFICE = 'Oficina';
const SPARE_IFACE = 'lan1';
const HOME = 'Casa';
const BIN_TOOLS = process.env.TORVANE_E2E_TOOLS;
const BROKEN = 'Roto';

// The tray as the user sees it, read through the accessibility bus.
const accessible = () => {
  try {
    return sh(path.join(BIN_TOOLS, 'accessible'), [String(ctx.program.child.pid)]);
  } catch {
    return null;
  }
};

// Opens the tray menu (right click) and gives its entries:
// [{ x, y, kind: item|off|check|checked|separator, text }]. The menu stays open.
async function openTrayMenu() {
  const icon = await waitFor('the tray icon', trayIconCentre);
  xdotool('mousemove', String(icon.x), String(icon.y), 'click', '3');
  const out = await waitFor('the open tray menu', () => accessible());
  return out
    .trimEnd()
    .split('\n')
    .map((line) => {
      const [at, kind, text] = line.split('|');
      const [x, y] = at.split(' ').map(Number);
      return { x, y, kind, text };
    });
}

// The menu's entries as lines: "[x] text", "[ ] text", "(off) text", "text", "---".
const menuLines = (entries) =>
  entries.map(
    ({ kind, text }) =>
      ({ checked: `[x] ${text}`, check: `[ ] ${text}`, off: `(off) ${text}`, separator: '---' })[
        kind
      ] ?? text,
  );

async function trayLines() {
  const lines = menuLines(await openTrayMenu());
  xdotool('key', 'Escape');
  await waitFor('the menu closed', () => !accessible());
  return lines;
}

async function chooseInTray(text) {
  const entry = (await openTrayMenu()).find((e) => e.text === text);
  if (!entry) throw new Error(`no tray entry ${text}`);
  xdotool('mousemove', String(entry.x), String(entry.y), 'click', '1');
}

// The tooltip that the program last gave its tray icon, from its debug log
// (GTK keeps tooltip windows off the accessibility bus).
function trayTooltip() {
  const lines = ctx.program.log
    .split('\n')
    .filter((l) => l.includes('descripción de la bandeja: '));
  return lines.length ? lines.at(-1).split('descripción de la bandeja: ')[1] : null;
}

async function page() {
  return ctx.program.page();
}

async function toast(text) {
  const p = await page();
  return p.waitScript(
    `the toast «${text}»`,
    `return [...document.querySelectorAll('.toasts .toast')].some((t) => t.textContent === ${JSON.stringify(text)})`,
  );
}

async function section(title) {
  const p = await page();
  const buttons = await p.find('nav.rail button.rail-btn');
  const labels = await p.run(
    `return [...document.querySelectorAll('nav.rail button.rail-btn')].map((b) => b.getAttribute('aria-label'))`,
  );
  const index = labels.indexOf(title);
  if (index < 0) throw new Error(`no rail button ${title}: ${labels}`);
  await p.clickElement(buttons[index]);
}

async function historyRows() {
  const p = await page();
  await section('Historial');
  return p.waitScript(
    'the history table',
    `const rows = [...document.querySelectorAll('table.table tbody tr')];
     return rows.length ? rows.map((r) => [...r.querySelectorAll('td')].slice(1).map((c) => c.textContent)) : null;`,
  );
}

async function createProfile({ name, adapter = IFACE, address, gateway, dns, hotkey }) {
  const p = await page();
  await section('Perfiles');
  await p.click('button.btn.primary', '+ Nuevo perfil Ctrl N');
  await p.one('form.editor');
  await p.type('form.editor input[placeholder="Oficina, Laboratorio, Casa…"]', name);
  await p.click(`form.editor select option[value="${adapter}"]`);
  await p.waitScript(
    `the adapter ${adapter}`,
    `return document.querySelector('form.editor select').value === '${adapter}'`,
  );
  if (address) {
    await p.click('.seg button', 'Estática');
    await p.type('form.editor input[placeholder="192.168.1.50/24"]', address);
    if (gateway) await p.type('form.editor input[placeholder="192.168.1.1 (opcional)"]', gateway);
  }
  if (dns) {
    await p.click('.seg button', 'Manual');
    await p.type('form.editor input[placeholder="1.1.1.1, 8.8.8.8"]', dns);
  }
  if (hotkey) {
    const field = await p.one('form.editor input[readonly]');
    await p.clickElement(field);
    // WebDriver keys: Control, Alt and a digit, pressed together.
    await p.call('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: '\uE009' },
            { type: 'keyDown', value: '\uE00A' },
            { type: 'keyDown', value: hotkey },
            { type: 'keyUp', value: hotkey },
            { type: 'keyUp', value: '\uE00A' },
            { type: 'keyUp', value: '\uE009' },
          ],
        },
      ],
    });
    await p.waitScript(
      'the recorded shortcut',
      `return document.querySelector('form.editor input[readonly]').value === 'CmdOrCtrl+Alt+${hotkey}'`,
    );
  }
}

async function applyFromList(name) {
  const p = await page();
  await section('Perfiles');
  const row = await p.waitScript(
    `the row of ${name}`,
    `return [...document.querySelectorAll('.prow')].findIndex((r) => r.querySelector('.pname').firstChild.textContent.trim() === ${JSON.stringify(name)}) + 1`,
  );
  const buttons = await p.find(`.prow:nth-child(${row}) .pactions button.btn.primary.sm`);
  await p.clickElement(buttons[0]);
}

// 1 ---------------------------------------------------------------------------
step('first start: hidden, the empty state, "Crear un perfil…" opens the window', async () => {
  ctx.program = await new Program(['--minimized']).start();
  await sleep(500);
  expectEqual(mainWindowMapped(), false, 'the window is mapped after --minimized');
  expectEqual(
    await trayLines(),
    [
      '(off) Torvane',
      '---',
      'Crear un perfil…',
      '---',
      'Diagnóstico rápido',
      'Abrir Torvane',
      '---',
      'Salir',
    ],
    'the first tray menu',
  );
  await chooseInTray('Crear un perfil…');
  await waitFor('the main window', mainWindowMapped);
  const p = await page();
  await p.waitScript(
    'the empty state',
    `return document.querySelector('.empty')?.textContent.includes('Crea tu primer perfil con')`,
  );
});

// 2 ---------------------------------------------------------------------------
step('create a static profile: preview, save, list row, tray entry', async () => {
  const p = await page();
  await createProfile({
    name: OFFICE,
    address: '10.77.0.50/24',
    gateway: '10.77.0.1',
    dns: '10.77.0.1',
  });
  await p.click('button.btn.ghost', 'Ver comandos');
  const plan = await p.waitScript(
    'the command preview',
    `return document.querySelector('pre.plan')?.textContent`,
  );
  expectEqual(plan.split('\n').length, 2, `two commands in ${plan}`);
  if (!plan.includes('10.77.0.50') || !plan.includes('lan0'))
    throw new Error(`unexpected plan ${plan}`);
  await p.click('button.btn.primary', 'Guardar Ctrl S');
  await toast('Perfil guardado');
  const names = await p.run(
    `return [...document.querySelectorAll('.prow .pname')].map((n) => n.firstChild.textContent.trim())`,
  );
  expectEqual(names, [OFFICE], 'the list');
  await waitFor('the tray entry of the profile', async () =>
    (await trayLines()).includes(`[ ] \u2068${OFFICE}\u2069  ·  10.77.0.50`),
  );
});

// 3 ---------------------------------------------------------------------------
step('apply it from the list: address, gateway, toast, pill, tray, history', async () => {
  const p = await page();
  await applyFromList(OFFICE);
  await toast(`«${OFFICE}» aplicado`);
  expectEqual(ipv4Of(IFACE), ['10.77.0.50/24'], 'the address of lan0');
  expectEqual(defaultGateway(), '10.77.0.1', 'the default gateway');
  await p.waitScript(
    'the pill',
    `return document.querySelector('.topbar .pill')?.textContent === 'Activo: ${OFFICE}'`,
  );
  await waitFor('the check mark', async () =>
    (await trayLines()).includes(`[x] \u2068${OFFICE}\u2069  ·  10.77.0.50`),
  );
  expectEqual(trayTooltip(), `Torvane · \u2068${OFFICE}\u2069`, 'the tooltip');
  const rows = await historyRows();
  expectEqual(rows[0], [OFFICE, '—', 'Ventana', 'Correcto'], 'the newest history row');
});

// 4 ---------------------------------------------------------------------------
step('a DHCP profile applied with its global shortcut: the lease, no toast, "Atajo"', async () => {
  const p = await page();
  await createProfile({ name: HOME, hotkey: '7' });
  await p.click('button.btn.primary', 'Guardar Ctrl S');
  await toast('Perfil guardado');
  await waitFor('the profile in the tray', async () =>
    (await trayLines()).includes(`[ ] \u2068${HOME}\u2069  ·  DHCP`),
  );
  const toastsBefore = await p.texts('.toasts .toast');
  xdotool('key', 'ctrl+alt+7');
  await waitFor(
    'the lease',
    () =>
      ipv4Of(IFACE).some(
        (a) => a.startsWith('10.77.0.1') && a !== '10.77.0.50/24' && a.endsWith('/24'),
      ),
    20000,
  );
  await waitFor(
    'the active profile',
    () => readJson('settings.json').activeProfile === readJson('profiles.json')[1].id,
  );
  const rows = await historyRows();
  expectEqual(rows[0], [HOME, '—', 'Atajo', 'Correcto'], 'the newest history row');
  const toastsAfter = await p.texts('.toasts .toast');
  expectEqual(
    toastsAfter.filter((t) => !toastsBefore.includes(t)),
    [],
    'no toast for a successful shortcut apply',
  );
});

// 5 ---------------------------------------------------------------------------
step(
  'an apply to an unplugged adapter fails: the error toast, a failed history row, the active profile kept',
  async () => {
    const p = await page();
    const active = readJson('settings.json').activeProfile;
    // The profile's adapter is there when it is made, and unplugged before the apply.
    await createProfile({ name: BROKEN, adapter: SPARE_IFACE, address: '10.77.1.60/24' });
    await p.click('button.btn.primary', 'Guardar Ctrl S');
    await toast('Perfil guardado');
    sh('ip', ['link', 'del', SPARE_IFACE]);
    await applyFromList(BROKEN);
    const message = await p.waitScript(
      'the error toast',
      `return [...document.querySelectorAll('.toasts .toast.error')].map((t) => t.textContent).pop()`,
    );
    const rows = await historyRows();
    expectEqual(rows[0].slice(0, 4), [BROKEN, '—', 'Ventana', 'Error'], 'the newest history row');
    const tooltip = await p.run(
      `return document.querySelector('table.table tbody tr td.bad, table.table tbody tr td:last-child')?.title`,
    );
    expectEqual(tooltip, message, 'the failed row carries the message');
    expectEqual(readJson('settings.json').activeProfile, active, 'the active profile');
  },
);

// 6 ---------------------------------------------------------------------------
async function fileDialog(file) {
  await sleep(800);
  xdotool('key', 'ctrl+l');
  await sleep(200);
  xdotool('key', 'ctrl+a');
  xdotool('type', '--delay', '5', file);
  await sleep(200);
  xdotool('key', 'Return');
}

step('export with a password, start again empty, import: the same profiles', async () => {
  const p = await page();
  const before = readJson('profiles.json');
  const file = path.join(TMP, 'backup', 'perfiles.torvane');
  mkdirSync(path.dirname(file), { recursive: true });
  await section('Ajustes');
  await p.type('input[type="password"]', 'contraseña segura');
  await p.click('button.btn', 'Exportar…');
  await fileDialog(file);
  await toast('Perfiles exportados y cifrados');
  expectEqual(existsSync(file), true, 'the export file exists');

  await ctx.program.stop();
  const config = path.join(process.env.XDG_CONFIG_HOME, 'Dravelion');
  renameSync(config, path.join(TMP, 'config-before-import'));
  ctx.program = await new Program().start();
  await waitFor('the main window', mainWindowMapped);
  const q = await page();
  await section('Ajustes');
  await q.type('input[type="password"]', 'contraseña segura');
  await q.click('button.btn.ghost', 'Importar…');
  await fileDialog(file);
  await toast(`${before.length} perfiles tras importar`);
  expectEqual(readJson('profiles.json'), before, 'the imported profiles');
});

// 7 ---------------------------------------------------------------------------
step(
  '"Diagnóstico rápido" from the tray: the gateway answers, the Internet checks fail',
  async () => {
    const p = await page();
    await chooseInTray('Diagnóstico rápido');
    await p.waitScript(
      'the diagnostics view',
      `return document.querySelector('section.page h2')?.textContent === 'Diagnóstico rápido'`,
    );
    await p.click('button.btn.primary', 'Ejecutar');
    const checks = await p.waitScript(
      'the checks',
      `const items = [...document.querySelectorAll('ol.checks li')];
     return items.length ? items.map((li) => [li.className, li.querySelector('.grow').firstChild.textContent]) : null;`,
      30000,
    );
    if (!checks[0][0].includes('ok') || !checks[0][1].startsWith('Ping'))
      throw new Error(`the gateway check: ${JSON.stringify(checks)}`);
    if (!checks.slice(1).every(([cls]) => cls.includes('bad')))
      throw new Error(`the Internet checks: ${JSON.stringify(checks)}`);
    const verdict = await p.run(`return document.querySelector('.verdict.bad')?.textContent`);
    expectEqual(
      verdict,
      'Hay red local pero no salida a Internet: revisa la puerta de enlace o un proxy/firewall.',
      'the advice',
    );
  },
);

// Screenshots --------------------------------------------------------------
async function screenshots(scheme) {
  const p = await page();
  for (const [width, height] of [
    [980, 640],
    [760, 480],
  ]) {
    const win = sh('xdotool', ['search', '--onlyvisible', '--name', '^Torvane$'])
      .trim()
      .split('\n')[0];
    xdotool('windowsize', win, String(width), String(height));
    await sleep(500);
    for (const [title, key] of [
      ['Perfiles', 'profiles'],
      ['Diagnóstico', 'diagnostics'],
      ['Historial', 'history'],
      ['Ajustes', 'settings'],
    ]) {
      await section(title);
      await sleep(300);
      sh(path.join(BIN_TOOLS, 'x_window'), [
        'snapshot',
        'Torvane',
        path.join(ARTIFACTS, `${key}-${scheme}-${width}x${height}.png`),
      ]);
      const overflow = await p.run(
        `return document.documentElement.scrollWidth - document.documentElement.clientWidth`,
      );
      if (overflow > 0)
        throw new Error(`${key} overflows by ${overflow} px at ${width}x${height} (${scheme})`);
    }
  }
}

step('the four views, light, at 980 × 640 and 760 × 480: no horizontal overflow', async () => {
  await screenshots('light');
});

step('a long summary ends in an ellipsis in the real window', async () => {
  const p = await page();
  await section('Perfiles');
  const cut = await p.run(
    `const sub = document.querySelector('.prow .psub');
     sub.textContent = sub.textContent + ' · ' + '10.77.0.1, '.repeat(30);
     const style = getComputedStyle(sub);
     return [style.textOverflow, sub.scrollWidth > sub.clientWidth];`,
  );
  expectEqual(cut, ['ellipsis', true], 'the summary line');
});

step('the four views, dark', async () => {
  await ctx.program.stop();
  ctx.program = await new Program([], { GTK_THEME: 'Adwaita:dark' }).start();
  await waitFor('the main window', mainWindowMapped);
  const p = await page();
  const dark = await p.run(`return matchMedia('(prefers-color-scheme: dark)').matches`);
  expectEqual(dark, true, 'the page follows the dark scheme');
  await screenshots('dark');
});

// 8 ---------------------------------------------------------------------------
step('--minimized, a second launch, closing hides, "Salir" ends with 0', async () => {
  await ctx.program.stop();
  ctx.program = await new Program(['--minimized']).start();
  await sleep(500);
  expectEqual(mainWindowMapped(), false, 'hidden after --minimized');
  const second = start(ctx.program.child.spawnfile, ['--minimized']);
  expectEqual(await second.exited, { code: 0, signal: null }, 'the second launch');
  await waitFor('the window shown by the second launch', mainWindowMapped);
  // A close request, as a window manager sends it when the user closes the window.
  sh(path.join(BIN_TOOLS, 'x_window'), ['close', 'Torvane']);
  await waitFor('the window hidden', () => !mainWindowMapped());
  expectEqual(ctx.program.child.exitCode, null, 'the process lives on');
  await chooseInTray('Salir');
  expectEqual(await ctx.program.child.exited, { code: 0, signal: null }, 'the exit');
  ctx.program = null;
});
