import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';

vi.mock('../../src/api.js', async (importOriginal) => ({
  ...(await importOriginal()),
  api: { saveProfile: vi.fn(), previewPlan: vi.fn() },
}));

import { api } from '../../src/api.js';
import {
  EmptyState,
  ProfileDetail,
  ProfileEditor,
  ProfileList,
  hotkeyFromEvent,
  newProfile,
  profileSummary,
} from '../../src/views/profiles.jsx';
import { keyAction } from '../../src/app/keyboard.js';
import { adapter, profile } from '../records.js';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const ADAPTERS = [
  adapter({
    displayName: 'Intel Ethernet',
    ipv4: ['192.168.1.10/24', '10.0.0.5/8'],
    gateway: '192.168.1.1',
    dns: ['1.1.1.1', 'fe80::1', '8.8.8.8', '9.9.9.9', '1.0.0.1', '4.4.4.4'],
    mac: '0a:1b:2c:3d:4e:5f',
  }),
  adapter({
    name: 'wlan0',
    displayName: 'wlan0',
    kind: 'wifi',
    up: false,
    ipv4: ['172.16.0.9/16'],
    dns: ['2606:4700::1111', 'fe80::1'],
  }),
  adapter({ name: 'usb0', displayName: 'usb0' }),
  adapter({ name: 'br0', displayName: 'br0', ipv4: ['10.9.0.1/16'] }),
];

function useMacAgent(mac) {
  const agent = mac ? 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' : 'Mozilla/5.0 (X11; Linux)';
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
}

beforeEach(() => useMacAgent(false));
afterEach(() => vi.restoreAllMocks());

describe('profileSummary', () => {
  test.each([
    [{}, 'DHCP · DNS auto'],
    [
      {
        ipv4: { mode: 'static', address: '192.168.1.50', prefix: 24, gateway: null },
        dns: { mode: 'manual', servers: ['1.1.1.1', '8.8.8.8'] },
      },
      '192.168.1.50/24 · 1.1.1.1, 8.8.8.8',
    ],
    [{ dns: { mode: 'manual', servers: [] } }, 'DHCP · '],
    [
      { ipv4: { mode: 'static', address: '10.0.0.1', prefix: 8, gateway: '10.0.0.254' } },
      '10.0.0.1/8 · DNS auto',
    ],
  ])('%j', (overrides, text) => {
    expect(profileSummary(profile(overrides))).toBe(text);
  });
});

test('newProfile starts blank for the adapter, with a fresh version-4 id', () => {
  const first = newProfile('eth0');
  expect(first).toEqual({
    id: expect.stringMatching(UUID_V4),
    name: '',
    color: '#2563eb',
    adapter: 'eth0',
    ipv4: { mode: 'dhcp' },
    dns: { mode: 'auto' },
    rules: [],
    autoApply: false,
    hotkey: null,
  });
  expect(Object.keys(first)).toEqual(Object.keys(profile()));
  expect(newProfile('').adapter).toBe('');
  expect(newProfile('eth0').id).not.toBe(first.id);
});

// Opens the editor on a profile and returns its controls and callbacks.
function openEditor(initial = profile(), extra = {}) {
  const props = {
    initial,
    adapters: ADAPTERS,
    platform: 'linux',
    currentSsid: null,
    onCancel: vi.fn(),
    onSaved: vi.fn(),
    onDelete: vi.fn(),
    onError: vi.fn(),
    ...extra,
  };
  const view = render(<ProfileEditor {...props} />);
  const type = (placeholder, value) =>
    fireEvent.input(screen.getByPlaceholderText(placeholder), { target: { value } });
  // By text: the test library also names a button after the label it sits in.
  const click = (text) => {
    const button = screen.getAllByRole('button').find((b) => b.textContent === text);
    if (!button) throw new Error(`no button ${text}`);
    fireEvent.click(button);
  };
  const errors = () => [...view.container.querySelectorAll('.err')].map((e) => e.textContent);
  const save = async () => {
    fireEvent.submit(view.container.querySelector('form'));
    await Promise.resolve();
  };
  return { props, view, type, click, errors, save };
}

// Saves and gives the profile sent to the back end.
async function saved(editor) {
  api.saveProfile.mockResolvedValue({ profiles: [], warnings: [] });
  await editor.save();
  await waitFor(() => expect(editor.props.onSaved).toHaveBeenCalled());
  return api.saveProfile.mock.calls.at(-1)[0];
}

const STATIC_10 = { mode: 'static', address: '10.0.0.1', prefix: 24, gateway: null };
const STATIC = { mode: 'static', address: '192.168.1.100', prefix: 24, gateway: null };

describe('hotkeyFromEvent and the shortcut field', () => {
  // What the page's key map makes of a press in the field: the section it goes
  // to, 'new-profile', or null.
  let pageDid;
  const onWindowKey = (e) => {
    const action = keyAction(e, 'profiles');
    pageDid = action?.type === 'section' ? action.section : (action?.type ?? null);
  };
  beforeEach(() => window.addEventListener('keydown', onWindowKey));
  afterEach(() => window.removeEventListener('keydown', onWindowKey));

  // [event, what hotkeyFromEvent gives, what the field records, what the page does]
  test.each([
    [{ ctrlKey: true, key: '1', code: 'Digit1' }, 'CmdOrCtrl+1', 'CmdOrCtrl+1', 'profiles'],
    [{ metaKey: true, key: '1', code: 'Digit1' }, 'CmdOrCtrl+1', 'CmdOrCtrl+1', 'profiles'],
    [{ altKey: true, shiftKey: true, key: 'F5', code: 'F5' }, 'Alt+Shift+F5', 'Alt+Shift+F5', null],
    [
      { ctrlKey: true, altKey: true, shiftKey: true, key: 'F12', code: 'F12' },
      'CmdOrCtrl+Alt+Shift+F12',
      'CmdOrCtrl+Alt+Shift+F12',
      null,
    ],
    // The physical key counts, not the character the layout gives.
    [
      { ctrlKey: true, altKey: true, key: '@', code: 'KeyQ' },
      'CmdOrCtrl+Alt+Q',
      'CmdOrCtrl+Alt+Q',
      null,
    ],
    [{ ctrlKey: true, key: '&', code: 'Digit1' }, 'CmdOrCtrl+1', 'CmdOrCtrl+1', null],
    [{ shiftKey: true, key: 'A', code: 'KeyA' }, 'Shift+A', 'Shift+A', null],
    [{ ctrlKey: true, key: '1', code: 'Numpad1' }, null, '', 'profiles'],
    [{ ctrlKey: true, key: 'ArrowUp', code: 'ArrowUp' }, null, '', null],
    [{ ctrlKey: true, key: ' ', code: 'Space' }, null, '', null],
    [{ ctrlKey: true, key: 'Enter', code: 'Enter' }, null, '', null],
    [{ ctrlKey: true, key: 'Control', code: 'ControlLeft' }, null, '', null],
    [{ key: '1', code: 'Digit1' }, null, '', null],
    [{ key: 'F5', code: 'F5' }, null, '', null],
    [{ altKey: true, key: 'F123', code: 'F123' }, null, '', null],
    // Without Alt and Shift the page keeps these for itself (new profile, the
    // other sections) …
    [{ ctrlKey: true, key: 'n', code: 'KeyN' }, 'CmdOrCtrl+N', '', 'new-profile'],
    [{ metaKey: true, key: '2', code: 'Digit2' }, 'CmdOrCtrl+2', '', 'diagnostics'],
    [{ ctrlKey: true, key: '3', code: 'Digit3' }, 'CmdOrCtrl+3', '', 'history'],
    [{ ctrlKey: true, key: '4', code: 'Digit4' }, 'CmdOrCtrl+4', '', 'settings'],
    [{ ctrlKey: true, key: '5', code: 'Digit5' }, 'CmdOrCtrl+5', 'CmdOrCtrl+5', null],
    // … with either of them the press is the field's, and the edit stays open.
    [
      { ctrlKey: true, shiftKey: true, key: 'N', code: 'KeyN' },
      'CmdOrCtrl+Shift+N',
      'CmdOrCtrl+Shift+N',
      null,
    ],
    [
      { ctrlKey: true, altKey: true, key: 'n', code: 'KeyN' },
      'CmdOrCtrl+Alt+N',
      'CmdOrCtrl+Alt+N',
      null,
    ],
    [
      { ctrlKey: true, altKey: true, key: '1', code: 'Digit1' },
      'CmdOrCtrl+Alt+1',
      'CmdOrCtrl+Alt+1',
      null,
    ],
    [
      { ctrlKey: true, altKey: true, key: '2', code: 'Digit2' },
      'CmdOrCtrl+Alt+2',
      'CmdOrCtrl+Alt+2',
      null,
    ],
    [
      { ctrlKey: true, altKey: true, key: '3', code: 'Digit3' },
      'CmdOrCtrl+Alt+3',
      'CmdOrCtrl+Alt+3',
      null,
    ],
    [
      { metaKey: true, altKey: true, key: '4', code: 'Digit4' },
      'CmdOrCtrl+Alt+4',
      'CmdOrCtrl+Alt+4',
      null,
    ],
    // A layout whose shifted digit row gives the digits (AZERTY).
    [
      { ctrlKey: true, shiftKey: true, key: '2', code: 'Digit2' },
      'CmdOrCtrl+Shift+2',
      'CmdOrCtrl+Shift+2',
      null,
    ],
  ])('%j', (event, text, recorded, page) => {
    expect(hotkeyFromEvent(event)).toBe(text);

    openEditor();
    const field = screen.getByPlaceholderText('Pulsa una combinación, p. ej. Ctrl+Alt+1');
    pageDid = undefined;
    const allowed = fireEvent.keyDown(field, event);
    expect(field.value).toBe(recorded);
    expect(allowed).toBe(false);
    expect(pageDid).toBe(page);
  });

  test('Backspace and Delete clear it, Tab is left alone', () => {
    openEditor(profile({ hotkey: 'CmdOrCtrl+Alt+1' }));
    const field = screen.getByPlaceholderText(/^Pulsa una combinación/);
    expect(field.value).toBe('CmdOrCtrl+Alt+1');
    expect(fireEvent.keyDown(field, { key: 'Tab', code: 'Tab' })).toBe(true);
    expect(fireEvent.keyDown(field, { key: 'Backspace', code: 'Backspace' })).toBe(true);
    expect(field.value).toBe('');
    fireEvent.keyDown(field, { altKey: true, key: '7', code: 'Digit7' });
    expect(field.value).toBe('Alt+7');
    fireEvent.keyDown(field, { key: 'Delete', code: 'Delete' });
    expect(field.value).toBe('');
  });

  test('the hint names the command key of the platform', () => {
    useMacAgent(true);
    openEditor();
    expect(screen.getByPlaceholderText('Pulsa una combinación, p. ej. ⌘+Alt+1')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Guardar ⌘ S' })).toBeTruthy();
  });
});

describe('the editor fields', () => {
  beforeEach(() => api.saveProfile.mockReset());

  // [case, initial profile, steps, members expected in the saved profile]
  test.each([
    [
      'a prefix above 32 falls back to 24',
      {},
      (e) => (e.click('Estática'), e.type('192.168.1.50/24', '10.0.0.1/33')),
      { ipv4: STATIC_10 },
    ],
    [
      'an empty prefix falls back to 24',
      {},
      (e) => (e.click('Estática'), e.type('192.168.1.50/24', '10.0.0.1/')),
      { ipv4: STATIC_10 },
    ],
    [
      'no slash means 24',
      {},
      (e) => (e.click('Estática'), e.type('192.168.1.50/24', '10.0.0.1')),
      { ipv4: STATIC_10 },
    ],
    [
      '"Estática" on an empty text',
      {},
      (e) => e.click('Estática'),
      { ipv4: { mode: 'static', address: '192.168.1.100', prefix: 24, gateway: null } },
    ],
    [
      'editing the address keeps the gateway',
      { ipv4: { mode: 'static', address: '10.0.0.1', prefix: 8, gateway: '10.0.0.254' } },
      (e) => e.type('192.168.1.50/24', '10.0.0.2/8'),
      { ipv4: { mode: 'static', address: '10.0.0.2', prefix: 8, gateway: '10.0.0.254' } },
    ],
    [
      'DHCP and back restores address and prefix, not the gateway',
      { ipv4: { mode: 'static', address: '10.0.0.1', prefix: 8, gateway: '10.0.0.254' } },
      (e) => (e.click('Automática (DHCP)'), e.click('Estática')),
      { ipv4: { mode: 'static', address: '10.0.0.1', prefix: 8, gateway: null } },
    ],
    [
      'DHCP leaves only the mode',
      { ipv4: { mode: 'static', address: '10.0.0.1', prefix: 8, gateway: '10.0.0.254' } },
      (e) => e.click('Automática (DHCP)'),
      { ipv4: { mode: 'dhcp' } },
    ],
    [
      'an emptied gateway is none',
      { ipv4: { mode: 'static', address: '10.0.0.1', prefix: 8, gateway: '10.0.0.254' } },
      (e) => e.type('192.168.1.1 (opcional)', ''),
      { ipv4: { mode: 'static', address: '10.0.0.1', prefix: 8, gateway: null } },
    ],
    [
      'DNS servers are cut at blanks, commas and semicolons',
      {},
      (e) => (
        e.click('Manual'),
        e.type('1.1.1.1, 8.8.8.8', ' 1.1.1.1;8.8.8.8,, 9.9.9.9\t1.1.1.1 ')
      ),
      { dns: { mode: 'manual', servers: ['1.1.1.1', '8.8.8.8', '9.9.9.9', '1.1.1.1'] } },
    ],
    [
      'a preset fills the servers; automatic and back keeps the text',
      {},
      (e) => (e.click('Manual'), e.click('Quad9'), e.click('Automático'), e.click('Manual')),
      { dns: { mode: 'manual', servers: ['9.9.9.9', '149.112.112.112'] } },
    ],
    [
      '"Copiar actual" takes the first address, the gateway and four IPv4 servers',
      {},
      (e) => e.click('Copiar actual'),
      {
        ipv4: { mode: 'static', address: '192.168.1.10', prefix: 24, gateway: '192.168.1.1' },
        dns: { mode: 'manual', servers: ['1.1.1.1', '8.8.8.8', '9.9.9.9', '1.0.0.1'] },
      },
    ],
    [
      '"Copiar actual" without gateway or DNS servers keeps those of the form',
      {
        adapter: 'br0',
        ipv4: { mode: 'static', address: '10.9.0.7', prefix: 24, gateway: '10.9.0.254' },
        dns: { mode: 'manual', servers: ['9.9.9.9'] },
      },
      (e) => e.click('Copiar actual'),
      { ipv4: { mode: 'static', address: '10.9.0.1', prefix: 16, gateway: '10.9.0.254' } },
    ],
    [
      'a colour, the automatic flag and a trimmed name',
      { color: null },
      (e) => {
        expect(document.querySelectorAll('.sw.on')).toHaveLength(0);
        fireEvent.click(screen.getByRole('radio', { name: '#9333ea' }));
        fireEvent.click(screen.getByRole('checkbox'));
        e.type('Oficina, Laboratorio, Casa…', '  Casa  ');
      },
      { color: '#9333ea', autoApply: true, name: 'Casa' },
    ],
    [
      'an SSID already in the rules only empties the input',
      { rules: [{ kind: 'wifiSsid', ssid: 'casa' }] },
      () => {
        const input = screen.getByPlaceholderText('Añadir SSID y Enter');
        for (const text of ['casa', ' oficina ', 'oficina']) {
          fireEvent.input(input, { target: { value: text } });
          expect(fireEvent.keyDown(input, { key: 'Enter' })).toBe(false);
          expect(input.value).toBe('');
        }
        // Empty, Enter is the form's: it submits.
        expect(fireEvent.keyDown(input, { key: 'Enter' })).toBe(true);
      },
      {
        rules: [
          { kind: 'wifiSsid', ssid: 'casa' },
          { kind: 'wifiSsid', ssid: 'oficina' },
        ],
      },
    ],
    [
      'removing a chip removes every rule with that SSID',
      {
        rules: [
          { kind: 'wifiSsid', ssid: 'casa' },
          { kind: 'wifiSsid', ssid: 'bar' },
          { kind: 'wifiSsid', ssid: 'casa' },
        ],
      },
      () => fireEvent.click(screen.getAllByRole('button', { name: 'Quitar casa' })[1]),
      { rules: [{ kind: 'wifiSsid', ssid: 'bar' }] },
    ],
  ])('%s', async (_name, initial, steps, expected) => {
    const editor = openEditor(profile(initial));
    steps(editor);
    const sent = await saved(editor);
    expect(sent).toEqual(profile({ ...initial, ...expected }));
    expect(editor.errors()).toEqual([]);
    expect(editor.props.onError).not.toHaveBeenCalled();
  });

  // [case, initial profile, steps, error lines after a save attempt]
  test.each([
    [
      'a name of blanks',
      {},
      (e) => e.type('Oficina, Laboratorio, Casa…', '   '),
      ['Ponle un nombre'],
    ],
    [
      'a new profile without adapters',
      { name: '', adapter: '' },
      () => {},
      ['Ponle un nombre', 'Elige un adaptador'],
    ],
    [
      'an unreadable address',
      {},
      (e) => (e.click('Estática'), e.type('192.168.1.50/24', '10.0.0/8')),
      ['IP no válida'],
    ],
    [
      'an adapter whose DNS servers are all IPv6',
      { adapter: 'wlan0' },
      (e) => e.click('Copiar actual'),
      ['Añade al menos un servidor'],
    ],
    [
      'a gateway outside the subnet',
      {},
      (e) => (e.click('Estática'), e.type('192.168.1.1 (opcional)', '192.168.2.1')),
      ['Fuera de la subred'],
    ],
  ])('%s is refused', async (_name, initial, steps, lines) => {
    const editor = openEditor(profile(initial));
    steps(editor);
    expect(editor.errors()).toEqual([]);
    expect(screen.getByRole('button', { name: 'Ver comandos' }).disabled).toBe(true);
    await editor.save();
    expect(editor.errors()).toEqual(lines);
    expect(api.saveProfile).not.toHaveBeenCalled();
  });

  // A save made in an earlier edit of the profile stores it anew while this editor
  // is open. [case, steps before, the profile that a save then sends]
  const STORED = profile({ name: 'Oficina 2', ipv4: STATIC_10, hotkey: 'CmdOrCtrl+Alt+2' });
  const NAME = 'Oficina, Laboratorio, Casa…';
  test.each([
    ['an untouched form takes the stored profile', () => {}, STORED],
    ['a changed form keeps the changes', (e) => e.click('Estática'), profile({ ipv4: STATIC })],
    ['a change undone is no change', (e) => (e.type(NAME, 'x'), e.type(NAME, 'Oficina')), STORED],
  ])('a profile stored anew: %s', async (_name, steps, expected) => {
    const editor = openEditor();
    steps(editor);
    editor.view.rerender(<ProfileEditor {...editor.props} initial={STORED} />);
    expect(await saved(editor)).toEqual(expected);
  });

  test('"Copiar actual" without an IPv4 address changes nothing', async () => {
    for (const adapter of ['usb0', 'gone']) {
      const editor = openEditor(profile({ adapter }));
      editor.click('Copiar actual');
      expect(editor.props.onError).toHaveBeenCalledWith('El adaptador no tiene IPv4 ahora mismo');
      expect(await saved(editor)).toEqual(profile({ adapter }));
      editor.view.unmount();
    }
  });

  test('error lines follow every change once a save was tried', async () => {
    const editor = openEditor(profile({ name: '' }));
    await editor.save();
    expect(editor.errors()).toEqual(['Ponle un nombre']);
    editor.type('Oficina, Laboratorio, Casa…', 'x');
    expect(editor.errors()).toEqual([]);
    editor.type('Oficina, Laboratorio, Casa…', ' ');
    expect(editor.errors()).toEqual(['Ponle un nombre']);
  });

  test('Ctrl+S saves; warnings reach onSaved; a refusal stays in the editor', async () => {
    const editor = openEditor();
    const name = screen.getByPlaceholderText('Oficina, Laboratorio, Casa…');
    expect(document.activeElement).toBe(name);

    api.saveProfile.mockResolvedValueOnce({ profiles: ['x'], warnings: ['w1', 'w2'] });
    expect(fireEvent.keyDown(name, { ctrlKey: true, key: 's', code: 'KeyS' })).toBe(false);
    await waitFor(() => expect(editor.props.onSaved).toHaveBeenCalledWith(['x'], ['w1', 'w2']));

    // Only a lower-case "s" saves.
    fireEvent.keyDown(name, { ctrlKey: true, shiftKey: true, key: 'S', code: 'KeyS' });
    expect(api.saveProfile).toHaveBeenCalledTimes(1);

    // In the shortcut field the form saves as it stood before the key press.
    const hotkey = screen.getByPlaceholderText(/^Pulsa una combinación/);
    fireEvent.keyDown(hotkey, { ctrlKey: true, key: 's', code: 'KeyS' });
    await waitFor(() => expect(api.saveProfile).toHaveBeenCalledTimes(2));
    expect(api.saveProfile.mock.calls[1][0].hotkey).toBeNull();
    expect(hotkey.value).toBe('CmdOrCtrl+S');
    // With Alt the press is the field's: recorded, and no save drops it.
    fireEvent.keyDown(hotkey, { ctrlKey: true, altKey: true, key: 's', code: 'KeyS' });
    expect(hotkey.value).toBe('CmdOrCtrl+Alt+S');
    expect(api.saveProfile).toHaveBeenCalledTimes(2);

    api.saveProfile.mockRejectedValueOnce('El nombre ya existe');
    fireEvent.keyDown(name, { metaKey: true, key: 's', code: 'KeyS' });
    await waitFor(() => expect(editor.props.onError).toHaveBeenCalledWith('El nombre ya existe'));
    expect(name.value).toBe('Oficina');
  });

  test('"Ver comandos" shows the plan; a failure keeps the old one', async () => {
    const editor = openEditor();
    api.previewPlan.mockResolvedValueOnce(['netsh a', 'netsh b']);
    editor.click('Ver comandos');
    const plan = await screen.findByLabelText('Comandos que se ejecutarán');
    expect(plan.textContent).toBe('netsh a\nnetsh b');
    expect(api.previewPlan).toHaveBeenCalledWith(profile());

    api.previewPlan.mockRejectedValueOnce('adaptador no encontrado');
    editor.click('Ver comandos');
    await waitFor(() =>
      expect(editor.props.onError).toHaveBeenCalledWith('adaptador no encontrado'),
    );
    expect(plan.textContent).toBe('netsh a\nnetsh b');
  });

  test('the adapter choice list', () => {
    openEditor(profile({ adapter: 'eth9' }));
    const select = screen.getByRole('combobox');
    expect([...select.options].map((o) => o.textContent)).toEqual([
      'eth9 (no presente)',
      '● eth0 — Intel Ethernet',
      '○ wlan0',
      '● usb0',
      '● br0',
    ]);
    expect(select.value).toBe('eth9');
    fireEvent.change(select, { target: { value: 'wlan0' } });
    expect(select.value).toBe('wlan0');
    expect(select.options).toHaveLength(4);
  });

  test('the current SSID is offered once', () => {
    openEditor(profile({ rules: [{ kind: 'wifiSsid', ssid: 'bar' }] }), { currentSsid: 'casa' });
    const offer = () => screen.queryByText('+ casa (actual)', { selector: 'button.chip' });
    fireEvent.click(offer());
    expect(offer()).toBeNull();
    expect([...document.querySelectorAll('.chip.on')].map((c) => c.firstChild.textContent)).toEqual(
      ['bar', 'casa'],
    );
  });

  test('"Eliminar" only for a stored profile with a name; the footer', () => {
    const editor = openEditor();
    editor.click('Eliminar');
    expect(editor.props.onDelete).toHaveBeenCalledTimes(1);
    editor.click('Cancelar Esc');
    expect(editor.props.onCancel).toHaveBeenCalledTimes(1);
    const footer = editor.view.container.querySelector('footer.actions');
    expect([...footer.children].map((c) => c.className)).toEqual([
      'btn danger ghost',
      'grow',
      'btn ghost',
      'btn ghost',
      'btn primary',
    ]);
    editor.view.unmount();

    openEditor(newProfile('eth0'));
    expect(screen.queryByRole('button', { name: 'Eliminar' })).toBeNull();
  });

  test('the gateway hint on macOS', () => {
    openEditor(profile({ ipv4: STATIC_10 }), { platform: 'macos' });
    expect(screen.getByPlaceholderText('192.168.1.1')).toBeTruthy();
  });
});

describe('ProfileList', () => {
  const ids = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'];
  const rows = ids.map((id, i) => profile({ id, name: `P${i + 1}` }));
  rows[0] = profile({
    id: 'a',
    name: 'Casa',
    color: null,
    rules: [{ kind: 'wifiSsid', ssid: 'casa' }],
    hotkey: 'CmdOrCtrl+Alt+1',
    ipv4: { mode: 'static', address: '192.168.1.50', prefix: 24, gateway: null },
    dns: { mode: 'manual', servers: ['1.1.1.1', '8.8.8.8'] },
  });

  function showList(extra = {}) {
    const props = {
      profiles: rows,
      active: 'b',
      applying: null,
      selected: 'a',
      onSelect: vi.fn(),
      onApply: vi.fn(),
      onEdit: vi.fn(),
      onReorder: vi.fn(),
      ...extra,
    };
    const view = render(<ProfileList {...props} />);
    const row = (i) => view.container.querySelectorAll('li')[i];
    return { props, view, row };
  }

  test('rows show position, name, badges, summary and shortcut', () => {
    const { view, row } = showList();
    const list = view.container.querySelector('ul.plist');
    expect(list.getAttribute('role')).toBe('listbox');
    expect(list.getAttribute('aria-label')).toBe('Perfiles');

    const first = row(0);
    expect(first.className).toBe('prow sel');
    expect(first.getAttribute('aria-selected')).toBe('true');
    expect(first.style.getPropertyValue('--accent')).toBe('var(--brand)');
    expect(first.querySelector('.pidx').textContent).toBe('1');
    expect(first.querySelector('.pidx').title).toBe('Pulsa 1 para aplicar');
    expect(first.querySelector('.pname').textContent).toBe('Casaauto');
    expect(first.querySelector('.badge.soft').title).toBe('Tiene reglas Wi-Fi');
    expect(first.querySelector('.psub').textContent).toBe(
      'eth0 · 192.168.1.50/24 · 1.1.1.1, 8.8.8.8',
    );
    expect(first.querySelector('kbd.hk').textContent).toBe('Ctrl+Alt+1');
    expect(first.querySelector('.btn.primary').textContent).toBe('Aplicar');

    const second = row(1);
    expect(second.className).toBe('prow active');
    expect(second.style.getPropertyValue('--accent')).toBe('#16a34a');
    expect(second.querySelector('.pname').innerHTML).toBe('P2<span class="badge">activo</span>');
    expect(second.querySelector('.hk')).toBeNull();
    expect(second.querySelector('.btn.primary').textContent).toBe('Reaplicar');

    expect(row(8).querySelector('.pidx').textContent).toBe('9');
    expect(row(9).querySelector('.pidx').textContent).toBe('');
    expect(row(9).querySelector('.pidx').hasAttribute('title')).toBe(false);
  });

  test('the shortcut shows the Mac command key', () => {
    useMacAgent(true);
    const { row } = showList();
    expect(row(0).querySelector('kbd.hk').textContent).toBe('⌘+Alt+1');
  });

  test('while an apply runs every apply button is disabled, one spins', () => {
    const { view, row } = showList({ applying: 'c' });
    const buttons = [...view.container.querySelectorAll('.btn.primary')];
    expect(buttons.every((b) => b.disabled)).toBe(true);
    expect(row(2).querySelector('.btn.primary').innerHTML).toBe(
      '<span class="spinner" role="img" aria-label="Aplicando"></span>',
    );
  });

  test('clicks, double clicks and Enter', () => {
    const { props, row } = showList();
    fireEvent.click(row(2));
    expect(props.onSelect).toHaveBeenCalledWith('c');
    fireEvent.dblClick(row(3));
    expect(props.onApply).toHaveBeenLastCalledWith('d');
    fireEvent.keyDown(row(4), { key: 'Enter' });
    expect(props.onApply).toHaveBeenLastCalledWith('e');
    fireEvent.keyDown(row(4), { key: ' ' });
    expect(props.onApply).toHaveBeenCalledTimes(2);

    // The buttons act alone.
    const edit = row(5).querySelector('.btn.ghost');
    expect(edit.getAttribute('aria-label')).toBe('Editar P6');
    fireEvent.click(edit);
    fireEvent.dblClick(edit);
    fireEvent.keyDown(edit, { key: 'Enter' });
    expect(props.onEdit).toHaveBeenCalledWith(rows[5]);
    fireEvent.click(row(6).querySelector('.btn.primary'));
    fireEvent.dblClick(row(6).querySelector('.btn.primary'));
    expect(props.onApply).toHaveBeenCalledTimes(3);
    expect(props.onApply).toHaveBeenLastCalledWith('g');
    expect(props.onSelect).toHaveBeenCalledTimes(1);
  });

  test('a drop puts the dragged row just above the target', () => {
    const { props, row } = showList({ profiles: rows.slice(0, 4) });
    const drag = (from, to) => {
      fireEvent.dragStart(row(from));
      expect(fireEvent.dragOver(row(to))).toBe(false);
      fireEvent.drop(row(to));
    };
    drag(0, 2);
    expect(props.onReorder).toHaveBeenLastCalledWith(['b', 'a', 'c', 'd']);
    drag(3, 1);
    expect(props.onReorder).toHaveBeenLastCalledWith(['a', 'd', 'b', 'c']);
    drag(0, 3);
    expect(props.onReorder).toHaveBeenLastCalledWith(['b', 'c', 'a', 'd']);
    drag(3, 2);
    expect(props.onReorder).toHaveBeenLastCalledWith(['a', 'b', 'd', 'c']);

    // On its own row, or with nothing dragged: nothing.
    drag(1, 1);
    fireEvent.dragEnd(row(1));
    fireEvent.drop(row(0));
    fireEvent.dragStart(row(2));
    fireEvent.dragEnd(row(2));
    fireEvent.drop(row(0));
    expect(props.onReorder).toHaveBeenCalledTimes(4);
  });
});

describe('ProfileDetail and EmptyState', () => {
  test('the adapter state, present and absent', () => {
    const p = profile({ name: 'Oficina', adapter: 'eth0' });
    const { container, rerender } = render(<ProfileDetail profile={p} adapter={ADAPTERS[0]} />);
    expect(container.querySelector('h2').textContent).toBe('Oficina');
    expect(container.querySelector('p.muted').innerHTML).toBe('Estado actual de <b>eth0</b>');
    const pairs = () =>
      [...container.querySelectorAll('dt')].map((dt) => [
        dt.textContent,
        dt.nextSibling.textContent,
      ]);
    expect(pairs()).toEqual([
      ['Estado', 'Conectado'],
      ['IPv4', '192.168.1.10/24, 10.0.0.5/8'],
      ['Puerta de enlace', '192.168.1.1'],
      ['DNS', '1.1.1.1, fe80::1, 8.8.8.8, 9.9.9.9, 1.0.0.1, 4.4.4.4'],
      ['MAC', '0a:1b:2c:3d:4e:5f'],
    ]);
    expect(container.querySelector('dd .mono').textContent).toBe('0a:1b:2c:3d:4e:5f');

    rerender(<ProfileDetail profile={p} adapter={ADAPTERS[2]} />);
    expect(pairs()).toEqual([
      ['Estado', 'Conectado'],
      ['IPv4', '—'],
      ['Puerta de enlace', '—'],
      ['DNS', '—'],
      ['MAC', '—'],
    ]);

    rerender(<ProfileDetail profile={p} adapter={null} />);
    expect(container.querySelector('dl')).toBeNull();
    expect(container.querySelector('p.warn').textContent).toBe(
      'El adaptador no está presente ahora mismo.',
    );
  });

  test('the hint', () => {
    const { container, rerender } = render(<EmptyState hasProfiles />);
    expect(container.querySelector('.empty .empty-glyph').textContent).toBe('⇄');
    expect(container.querySelector('p').innerHTML).toBe(
      'Selecciona un perfil, o pulsa <kbd>1</kbd>–<kbd>9</kbd> para aplicarlo al instante.',
    );
    rerender(<EmptyState hasProfiles={false} />);
    expect(container.querySelector('p').innerHTML).toBe(
      'Crea tu primer perfil con <kbd>Ctrl N</kbd>. Después podrás cambiarlo desde la bandeja con dos clics.',
    );
  });
});
