import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { App } from '../../src/app/shell.jsx';
import { derive, initialState, reducer } from '../../src/app/state.js';
import { EVENTS, scriptedBridge } from '../browser/bridge.js';

// The views stand in as stubs that keep the props the shell hands them.
const seen = vi.hoisted(() => ({}));
const made = vi.hoisted(() => ({}));
vi.mock('../../src/views/profiles.jsx', async (original) => {
  const { useState } = await import('preact/hooks');
  const stub = (name) => (props) => {
    // Counts the views made, not the times they are drawn.
    useState(() => (made[name] = (made[name] ?? 0) + 1));
    seen[name] = props;
    return <div data-view={name} />;
  };
  return {
    ...(await original()),
    ProfileList: stub('ProfileList'),
    ProfileEditor: stub('ProfileEditor'),
    ProfileDetail: stub('ProfileDetail'),
    EmptyState: stub('EmptyState'),
  };
});
vi.mock('../../src/views/settings.jsx', () => ({
  SettingsPage: (props) => {
    seen.SettingsPage = props;
    return <div data-view="SettingsPage" />;
  },
}));

const casa = { id: 'c1', name: 'Casa', adapter: 'eth0' };
const lab = { id: 'l2', name: 'Laboratorio', adapter: 'wlan0' };
const STATUS = {
  ssid: 'HogarNet',
  settings: { autoswitch: true, notify: true, startMinimized: false, activeProfile: 'c1' },
  platform: 'linux',
};
const UNANSWERED = {
  list_profiles: { pending: true },
  list_adapters: { pending: true },
  get_status: { pending: true },
};
const LOADS = {
  list_profiles: { result: [casa, lab] },
  list_adapters: { result: [{ name: 'eth0' }] },
  get_status: { result: STATUS },
};

describe('state rules', () => {
  const loaded = { ...initialState, profiles: [casa], status: STATUS };
  test.each([
    [
      'ssid-changed with a status copy',
      loaded,
      { type: 'ssid-changed', ssid: 'Otra' },
      { status: { ...STATUS, ssid: 'Otra' } },
    ],
    [
      'ssid-changed to null',
      loaded,
      { type: 'ssid-changed', ssid: null },
      { status: { ...STATUS, ssid: null } },
    ],
    [
      'ssid-changed before any status copy',
      initialState,
      { type: 'ssid-changed', ssid: 'Otra' },
      { status: null },
    ],
    ['apply-started', loaded, { type: 'apply-started', id: 'c1' }, { applying: 'c1' }],
    [
      'apply-finished',
      { ...loaded, applying: 'c1', suggested: 'c1' },
      { type: 'apply-finished' },
      { applying: null, suggested: null },
    ],
    [
      'profile-suggested for an unknown id',
      loaded,
      { type: 'profile-suggested', id: 'zz' },
      { suggested: 'zz' },
    ],
    [
      'navigate to an unknown key',
      loaded,
      { type: 'section', section: 'otra' },
      { section: 'otra' },
    ],
    [
      'a row click ends the edit',
      { ...loaded, edited: casa },
      { type: 'select', id: 'c1' },
      { selected: 'c1', edited: null },
    ],
    [
      'a save selects the saved profile',
      { ...loaded, edited: lab },
      { type: 'saved', session: 0, id: 'l2', profiles: [casa, lab] },
      { selected: 'l2', edited: null, profiles: [casa, lab] },
    ],
    [
      'a save for an edit no longer open only replaces the list',
      { ...loaded, selected: 'c1', edited: casa, editSession: 2 },
      { type: 'saved', session: 1, id: 'l2', profiles: [casa, lab] },
      { profiles: [casa, lab] },
    ],
    [
      'a save for an edit no longer open gives the stored profile to an edit of it',
      { ...loaded, edited: lab, editSession: 2 },
      { type: 'saved', session: 1, id: 'l2', profiles: [casa, { ...lab, name: 'Lab 2' }] },
      { profiles: [casa, { ...lab, name: 'Lab 2' }], edited: { ...lab, name: 'Lab 2' } },
    ],
    [
      'an import gives the stored profile to the edit of it',
      { ...loaded, edited: casa },
      { type: 'profiles', profiles: [{ ...casa, name: 'Casa 2' }, lab] },
      { profiles: [{ ...casa, name: 'Casa 2' }, lab], edited: { ...casa, name: 'Casa 2' } },
    ],
    [
      'an import without the edited profile keeps the edit',
      { ...loaded, edited: lab },
      { type: 'profiles', profiles: [casa] },
      { profiles: [casa] },
    ],
    [
      'a delete clears selection and edit',
      { ...loaded, selected: 'c1', edited: casa },
      { type: 'deleted', session: 0, id: 'c1', profiles: [] },
      { selected: null, edited: null, profiles: [] },
    ],
    [
      'a delete for an edit no longer open ends an edit of the same profile',
      { ...loaded, selected: 'c1', edited: casa, editSession: 2 },
      { type: 'deleted', session: 1, id: 'c1', profiles: [] },
      { edited: null, profiles: [] },
    ],
    [
      'a delete for an edit no longer open keeps an edit of another profile',
      { ...loaded, edited: lab, editSession: 2 },
      { type: 'deleted', session: 1, id: 'c1', profiles: [lab] },
      { profiles: [lab] },
    ],
    [
      'a status read after the settings stored since keeps their flags',
      { ...loaded, status: { ...STATUS, settings: { ...STATUS.settings, notify: false } } },
      {
        type: 'status',
        status: { ...STATUS, ssid: null, settings: { ...STATUS.settings, activeProfile: 'l2' } },
        keepSettings: true,
      },
      {
        status: {
          ...STATUS,
          ssid: null,
          settings: { ...STATUS.settings, notify: false, activeProfile: 'l2' },
        },
      },
    ],
    [
      'a status read with no settings stored since replaces the copy',
      { ...loaded, status: { ...STATUS, settings: { ...STATUS.settings, notify: false } } },
      { type: 'status', status: STATUS, keepSettings: false },
      { status: STATUS },
    ],
    [
      'settings without a status copy',
      initialState,
      { type: 'settings', settings: STATUS.settings },
      { status: null },
    ],
    [
      'settings keep the active profile of the status copy',
      {
        ...initialState,
        status: { ...STATUS, settings: { ...STATUS.settings, activeProfile: 'l2' } },
      },
      { type: 'settings', settings: { ...STATUS.settings, notify: false } },
      {
        status: { ...STATUS, settings: { ...STATUS.settings, notify: false, activeProfile: 'l2' } },
      },
    ],
  ])('%s', (_name, before, action, changed) => {
    expect(reducer(before, action)).toEqual({ ...before, ...changed });
  });

  test.each([
    ['no status copy', initialState, { active: null, activeProfile: null }],
    [
      'a null active id',
      { ...initialState, status: { ...STATUS, settings: { activeProfile: null } } },
      { active: null, activeProfile: null },
    ],
    [
      'an id the list lacks',
      { ...initialState, status: STATUS },
      { active: 'c1', activeProfile: null },
    ],
    [
      'an id of the list',
      { ...initialState, profiles: [casa], status: STATUS },
      { active: 'c1', activeProfile: casa },
    ],
  ])('the active profile with %s', (_name, state, expected) => {
    expect(derive(state)).toMatchObject(expected);
  });
});

describe('App', () => {
  const bridge = () => window.__bridge;
  const commands = () => bridge().calls.map((c) => c.command);
  // A macrotask: every answer and its chain of promises have settled after it.
  const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const emit = (event, payload) => act(() => bridge().emit(event, payload));
  const toasts = () =>
    [...document.querySelectorAll('.toasts > .toast')].map((t) => [t.className, t.textContent]);
  const statusText = () => document.querySelector('.topbar .status').textContent;

  beforeEach(() => {
    for (const key of Object.keys(seen)) delete seen[key];
    for (const key of Object.keys(made)) delete made[key];
  });
  afterEach(() => {
    delete window.__bridge;
    delete window.__TORVANE__;
  });

  async function start(script = LOADS) {
    scriptedBridge(script);
    render(<App />);
    await flush();
  }

  test('the start-up sends its three loads at once and subscribes without waiting', async () => {
    await start(UNANSWERED);
    expect(commands()).toEqual(['list_profiles', 'list_adapters', 'get_status']);
    for (const e of EVENTS) expect(bridge().listening(e)).toBe(1);

    // Before the status arrives an SSID event has nothing to change.
    await emit('ssid-changed', 'Temprana');
    act(() => {
      bridge().settle('get_status', LOADS.get_status);
      bridge().settle('list_adapters', LOADS.list_adapters);
    });
    await flush();
    expect(statusText()).toBe('Sin Wi-Fi');
    act(() => bridge().settle('list_profiles', LOADS.list_profiles));
    await flush();
    expect(statusText()).toBe('Wi-Fi HogarNetActivo: Casa');
    expect(seen.ProfileList.profiles).toEqual([casa, lab]);
  });

  test('taken down, the page ends every subscription, also those still being made', async () => {
    scriptedBridge(LOADS);
    const early = render(<App />);
    act(() => early.unmount());
    await flush();
    for (const e of EVENTS) expect(bridge().listening(e)).toBe(0);

    const late = render(<App />);
    await flush();
    for (const e of EVENTS) expect(bridge().listening(e)).toBe(1);
    act(() => late.unmount());
    for (const e of EVENTS) expect(bridge().listening(e)).toBe(0);
  });

  test('a failed load replaces nothing and shows the first failure only', async () => {
    await start(UNANSWERED);
    act(() => {
      bridge().settle('list_profiles', LOADS.list_profiles);
      bridge().settle('get_status', { error: 'estado bloqueado' });
      bridge().settle('list_adapters', { error: 'segundo fallo' });
    });
    await flush();
    expect(toasts()).toEqual([['toast error', 'estado bloqueado']]);
    expect(statusText()).toBe('Sin Wi-Fi');
    expect(seen.ProfileList.profiles).toEqual([]);
    expect(seen.EmptyState).toEqual({ hasProfiles: false });

    // Without a status copy the SSID event is ignored and settings show nothing.
    await emit('ssid-changed', 'Tarde');
    expect(statusText()).toBe('Sin Wi-Fi');
    await emit('navigate', 'settings');
    expect(document.querySelector('.content').children).toHaveLength(1);
  });

  test('apply-finished clears both ids, reads status and adapters again, and shows a failure', async () => {
    await start();
    await emit('profile-suggested', 'l2');
    await emit('apply-started', 'c1');
    expect(seen.ProfileList.applying).toBe('c1');
    expect(screen.getByRole('status').textContent).toBe(
      'Estás en HogarNet. ¿Aplicar «Laboratorio»?AplicarAhora no',
    );

    bridge().setReply('get_status', {
      result: { ...STATUS, ssid: 'Nueva', settings: { ...STATUS.settings, activeProfile: 'l2' } },
    });
    bridge().setReply('list_adapters', { result: [{ name: 'wlan0' }] });
    bridge().calls.length = 0;
    await emit('apply-finished', { id: 'c1', ok: false });
    await flush();
    expect(commands().sort()).toEqual(['get_status', 'list_adapters']);
    expect(seen.ProfileList.applying).toBe(null);
    expect(screen.queryByRole('status')).toBe(null);
    expect(statusText()).toBe('Wi-Fi NuevaActivo: Laboratorio');
    expect(toasts()).toEqual([['toast error', 'Error']]);

    await emit('apply-finished', { id: 'c1', ok: false, message: 'netsh falló' });
    await emit('apply-finished', { id: 'c1', ok: true, message: null });
    expect(toasts().map(([, text]) => text)).toEqual(['Error', 'netsh falló']);
  });

  test('a manual apply shows its name on success, and on failure only the message of the event', async () => {
    await start({ ...LOADS, apply_profile: { pending: true } });
    fireEvent.keyDown(window, { key: '2' });
    await emit('apply-started', 'l2');
    await emit('apply-finished', { id: 'l2', ok: true, message: null });
    act(() => bridge().settle('apply_profile', { result: null }));
    await flush();
    expect(toasts()).toEqual([['toast ok', '«Laboratorio» aplicado']]);

    fireEvent.keyDown(window, { key: '1' });
    await emit('apply-started', 'c1');
    await emit('apply-finished', { id: 'c1', ok: false, message: 'netsh falló' });
    act(() => bridge().settle('apply_profile', { error: 'netsh falló' }));
    await flush();
    expect(toasts()).toEqual([
      ['toast ok', '«Laboratorio» aplicado'],
      ['toast error', 'netsh falló'],
    ]);
    expect(bridge().calls.filter((c) => c.command === 'apply_profile')).toEqual([
      { command: 'apply_profile', args: { id: 'l2' } },
      { command: 'apply_profile', args: { id: 'c1' } },
    ]);
  });

  test('a failed re-read after apply-finished keeps the copy it would replace', async () => {
    await start();
    bridge().setReply('get_status', { error: 'fallo' });
    bridge().setReply('list_adapters', { error: 'fallo' });
    await emit('apply-finished', { id: 'c1', ok: true, message: null });
    await flush();
    expect(statusText()).toBe('Wi-Fi HogarNetActivo: Casa');
    expect(toasts()).toEqual([]);
  });

  test('a suggestion for a profile the list lacks waits for the list to gain it', async () => {
    await start({ ...LOADS, list_profiles: { result: [casa] } });
    await emit('profile-suggested', 'l2');
    expect(screen.queryByRole('status')).toBe(null);

    await emit('navigate', 'settings');
    act(() => seen.SettingsPage.onImported([casa, lab]));
    expect(screen.getByRole('status').textContent).toContain('¿Aplicar «Laboratorio»?');
    expect(toasts()).toEqual([['toast ok', '2 perfiles tras importar']]);

    fireEvent.click(screen.getByRole('button', { name: 'Ahora no' }));
    expect(screen.queryByRole('status')).toBe(null);
  });

  test('navigate to an unknown key empties the section area and marks no rail button', async () => {
    await start();
    await emit('navigate', 'diagnostics');
    expect(document.querySelector('.rail-btn.on').getAttribute('aria-label')).toBe('Diagnóstico');
    await emit('navigate', 'inexistente');
    expect(document.querySelector('.rail-btn.on')).toBe(null);
    expect(document.querySelector('.content').children).toHaveLength(1);
    expect(document.querySelector('.topbar .btn')).toBe(null);

    fireEvent.keyDown(window, { key: '1', ctrlKey: true });
    expect(document.querySelector('.rail-btn.on').getAttribute('aria-label')).toBe('Perfiles');
  });

  test('the editor hands back a save, a delete and errors', async () => {
    await start();
    act(() => seen.ProfileList.onEdit(lab));
    const editor = seen.ProfileEditor;
    expect(editor.initial).toEqual(lab);
    expect(editor.initial).not.toBe(lab);
    expect(editor).toMatchObject({
      adapters: [{ name: 'eth0' }],
      platform: 'linux',
      currentSsid: 'HogarNet',
    });

    const renamed = { ...lab, name: 'Lab 2' };
    act(() => editor.onSaved([casa, renamed], ['atajo «CmdOrCtrl+1» ocupado (Lab 2)']));
    expect(seen.ProfileDetail).toEqual({ profile: renamed, adapter: null });
    expect(seen.ProfileList.selected).toBe('l2');
    expect(toasts()).toEqual([
      ['toast warn', 'atajo «CmdOrCtrl+1» ocupado (Lab 2)'],
      ['toast ok', 'Perfil guardado'],
    ]);

    act(() => seen.ProfileList.onEdit(casa));
    bridge().setReply('delete_profile', { result: [lab] });
    await act(() => seen.ProfileEditor.onDelete());
    expect(bridge().calls.at(-1)).toEqual({ command: 'delete_profile', args: { id: 'c1' } });
    expect(seen.ProfileList.selected).toBe(null);
    expect(seen.EmptyState).toEqual({ hasProfiles: true });
  });

  test('the editor is made anew only when the edited id changes, or on return to the section', async () => {
    await start();
    act(() => seen.ProfileList.onEdit(lab));
    expect(made.ProfileEditor).toBe(1);
    // "Editar" on the profile being edited keeps the editor and its changes.
    act(() => seen.ProfileList.onEdit({ ...lab, name: 'Otro nombre' }));
    expect(made.ProfileEditor).toBe(1);
    act(() => seen.ProfileList.onEdit(casa));
    expect(made.ProfileEditor).toBe(2);

    // Leaving the section drops the editor; the edit itself comes back as it began.
    await emit('navigate', 'history');
    await emit('navigate', 'profiles');
    expect(made.ProfileEditor).toBe(3);
    expect(seen.ProfileEditor.initial).toEqual(casa);

    // Ctrl+N replaces the edit with a new profile, even one already new.
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    expect(made.ProfileEditor).toBe(4);
    expect(seen.ProfileEditor.initial).toMatchObject({ name: '', adapter: 'eth0' });
    fireEvent.keyDown(window, { key: 'N', metaKey: true, shiftKey: true });
    expect(made.ProfileEditor).toBe(5);
  });

  // [what the user does before the answer, the editor after the save (null: none),
  //  the selected id, the editor after a delete of the same profile]
  const ctrl = (key) => () => fireEvent.keyDown(window, { key, ctrlKey: true });
  test.each([
    ['nothing', [], null, 'l2'],
    ['"Editar" on another profile', [() => seen.ProfileList.onEdit(casa)], 'Casa', 'c1', 'Casa'],
    ['Ctrl+N', [ctrl('n')], '', 'c1', ''],
    ['"Editar" on the same profile', [() => seen.ProfileList.onEdit(lab)], null, 'l2'],
    // An edit of the saved profile opened since edits the stored one; a delete ends it.
    [
      'Cancel, then "Editar" on the same profile',
      [() => seen.ProfileEditor.onCancel(), () => seen.ProfileList.onEdit(lab)],
      'Lab 2',
      'c1',
      null,
    ],
    ['a click on a row', [() => seen.ProfileList.onSelect('c1')], null, 'c1'],
    ['another section and back', [ctrl('3'), ctrl('1')], null, 'l2'],
  ])(
    'a save that answers after %s closes only the edit it belongs to',
    async (_name, meanwhile, editorAfter, selectedAfter, editorAfterDelete) => {
      await start();
      act(() => seen.ProfileList.onSelect('c1'));
      act(() => seen.ProfileList.onEdit(lab));
      const { onSaved, onDelete } = seen.ProfileEditor;
      for (const step of meanwhile) act(step);

      const renamed = { ...lab, name: 'Lab 2' };
      act(() => onSaved([casa, renamed], []));
      expect(seen.ProfileList.profiles).toEqual([casa, renamed]);
      expect(seen.ProfileList.selected).toBe(selectedAfter);
      const editor = () => document.querySelector('[data-view="ProfileEditor"]');
      expect(editor() && seen.ProfileEditor.initial.name).toBe(editorAfter ?? null);
      expect(toasts()).toEqual([['toast ok', 'Perfil guardado']]);

      // A delete answers by the same rule.
      if (editorAfter === null) return;
      bridge().setReply('delete_profile', { result: [casa] });
      await act(() => onDelete());
      expect(seen.ProfileList.profiles).toEqual([casa]);
      expect(editor() && seen.ProfileEditor.initial.name).toBe(editorAfterDelete);
      expect(seen.ProfileList.selected).toBe(selectedAfter);
    },
  );

  test('the list shows each drop at once and ends with the order stored', async () => {
    const wifi = { id: 'w3', name: 'Wifi', adapter: 'wlan0' };
    await start({
      ...LOADS,
      list_profiles: { result: [casa, lab, wifi] },
      reorder_profiles: { pending: true },
    });
    const shown = () => seen.ProfileList.profiles.map((p) => p.id);
    const answer = async (reply) => {
      act(() => bridge().settle('reorder_profiles', reply));
      await flush();
    };

    act(() => seen.ProfileList.onReorder(['l2', 'c1', 'w3']));
    expect(shown()).toEqual(['l2', 'c1', 'w3']);
    act(() => seen.ProfileList.onReorder(['w3', 'l2', 'c1']));
    expect(shown()).toEqual(['w3', 'l2', 'c1']);
    // The digit keys follow the list as shown.
    fireEvent.keyDown(window, { key: '1' });
    expect(bridge().calls.at(-1)).toEqual({ command: 'apply_profile', args: { id: 'w3' } });

    // The first answer is overtaken by the second drop; a save meanwhile adds its
    // profile at the end, as the back end does with ids it was not given.
    await answer({ result: [lab, casa, wifi] });
    expect(shown()).toEqual(['w3', 'l2', 'c1']);
    const added = { id: 'n4', name: 'Nuevo', adapter: 'eth0' };
    act(() => seen.ProfileList.onEdit(added));
    act(() => seen.ProfileEditor.onSaved([lab, casa, wifi, added], []));
    expect(shown()).toEqual(['w3', 'l2', 'c1', 'n4']);

    // The second one fails: the list is the one stored.
    await answer({ error: 'no se pudo guardar' });
    expect(shown()).toEqual(['l2', 'c1', 'w3', 'n4']);
    expect(toasts()).toEqual([['toast ok', 'Perfil guardado']]);
  });

  test('a settings change carries the flags still unanswered, from any visit', async () => {
    await start({ ...LOADS, set_settings: { pending: true } });
    await emit('navigate', 'settings');
    // As the view sends a change: the status copy with one member changed.
    const change = (key, on) =>
      act(() => {
        seen.SettingsPage.onChange({ ...seen.SettingsPage.status.settings, [key]: on });
      });
    const sent = () =>
      bridge()
        .calls.filter((c) => c.command === 'set_settings')
        .map((c) => c.args.settings);
    const answer = async (reply, which) => {
      act(() => bridge().settle('set_settings', reply, which));
      await flush();
    };
    const shown = () => seen.SettingsPage.status.settings;

    change('autoswitch', false);
    await emit('navigate', 'history');
    await emit('navigate', 'settings');
    change('notify', false);
    expect(sent()).toEqual([
      { ...STATUS.settings, autoswitch: false },
      { ...STATUS.settings, autoswitch: false, notify: false },
    ]);
    // The later answer first: the earlier one, which it carries, changes nothing.
    await answer({ result: null }, 'newest');
    expect(shown()).toEqual({ ...STATUS.settings, autoswitch: false, notify: false });
    await answer({ result: null });
    expect(shown()).toEqual({ ...STATUS.settings, autoswitch: false, notify: false });

    // A change refused while a later one waits: the later one still carries it.
    change('autoswitch', true);
    change('notify', true);
    await answer({ error: 'Access is denied. (os error 5)' });
    await answer({ result: null });
    expect(shown()).toEqual(STATUS.settings);

    // With nothing unanswered, a change starts again from the status copy.
    change('notify', false);
    await answer({ error: 'Access is denied. (os error 5)' });
    change('autoswitch', false);
    expect(sent().at(-1)).toEqual({ ...STATUS.settings, autoswitch: false });
    expect(toasts()).toEqual([]);
  });

  test('a failed delete or settings change leaves the state as it was', async () => {
    await start();
    act(() => seen.ProfileList.onEdit(casa));
    bridge().setReply('delete_profile', { error: 'no se pudo' });
    await act(() => seen.ProfileEditor.onDelete());
    expect(seen.ProfileEditor.initial).toEqual(casa);

    await emit('navigate', 'settings');
    bridge().setReply('set_settings', { error: 'no se pudo' });
    await act(() => seen.SettingsPage.onChange({ ...STATUS.settings, notify: false }));
    expect(seen.SettingsPage.status.settings.notify).toBe(true);
    bridge().setReply('set_settings', { result: null });
    await act(() => seen.SettingsPage.onChange({ ...STATUS.settings, notify: false }));
    expect(seen.SettingsPage.status).toEqual({
      ...STATUS,
      settings: { ...STATUS.settings, notify: false },
    });
    expect(toasts()).toEqual([]);
  });
});
