import { afterEach, beforeEach, expect, test } from 'vitest';
import { api, dialogs, failureText } from '../../src/api.js';
import { scriptedBridge } from '../browser/bridge.js';

beforeEach(() => scriptedBridge({}));
afterEach(() => {
  delete window.__bridge;
  delete window.__TORVANE__;
});

const PROFILE = { id: 'p1', name: 'Casa' };
const SETTINGS = { autoswitch: true, notify: false, startMinimized: true, activeProfile: null };

// [entry, its arguments, the command sent, the argument object sent]
test.each([
  ['listProfiles', [], 'list_profiles', {}],
  ['listAdapters', [], 'list_adapters', {}],
  ['getStatus', [], 'get_status', {}],
  ['saveProfile', [PROFILE], 'save_profile', { profile: PROFILE }],
  ['deleteProfile', ['p1'], 'delete_profile', { id: 'p1' }],
  ['reorderProfiles', [['p2', 'p1']], 'reorder_profiles', { ids: ['p2', 'p1'] }],
  ['applyProfile', ['p1'], 'apply_profile', { id: 'p1' }],
  ['previewPlan', [PROFILE], 'preview_plan', { profile: PROFILE }],
  ['setSettings', [SETTINGS], 'set_settings', { settings: SETTINGS }],
  ['runDiagnostics', ['192.168.1.1'], 'run_diagnostics', { gateway: '192.168.1.1' }],
  ['runDiagnostics', [null], 'run_diagnostics', { gateway: null }],
  ['runDiagnostics', [], 'run_diagnostics', { gateway: null }],
  [
    'exportProfiles',
    ['/tmp/a', 'secreto1'],
    'export_profiles',
    { path: '/tmp/a', password: 'secreto1' },
  ],
  [
    'importProfiles',
    ['/tmp/a', 'secreto1'],
    'import_profiles',
    { path: '/tmp/a', password: 'secreto1' },
  ],
  ['getHistory', [], 'get_history', {}],
  ['getAutostart', [], 'get_autostart', {}],
  ['setAutostart', [false], 'set_autostart', { on: false }],
])('%s(%j) sends %s with exactly its keys', async (entry, args, command, sent) => {
  window.__bridge.setReply(command, { result: 'respuesta' });
  await expect(api[entry](...args)).resolves.toBe('respuesta');
  expect(window.__bridge.calls).toEqual([{ command, args: sent }]);
});

test('a failed command rejects with the back end text, which the page shows unchanged', async () => {
  window.__bridge.setReply('save_profile', { error: 'perfil no encontrado' });
  const failure = await api.saveProfile(PROFILE).catch((e) => e);
  expect(failureText(failure)).toBe('perfil no encontrado');
});

test('a bridge that throws still gives a rejected call', async () => {
  window.__TORVANE__.invoke = () => {
    throw new Error('puente roto');
  };
  const failure = await api.getStatus().catch((e) => e);
  expect(failureText(failure)).toBe('puente roto');
});

test('the dialogs pass their options and yield the path or null', async () => {
  window.__bridge.setReply('dialog:save', { result: '/tmp/perfiles.torvane' });
  window.__bridge.setReply('dialog:open', { result: null });
  const options = { filters: [{ name: 'Torvane', extensions: ['torvane'] }] };
  await expect(dialogs.save(options)).resolves.toBe('/tmp/perfiles.torvane');
  await expect(dialogs.open(options)).resolves.toBe(null);
  expect(window.__bridge.calls.map((c) => [c.command, c.args])).toEqual([
    ['dialog:save', options],
    ['dialog:open', options],
  ]);
});
