import { expect, test, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { SettingsPage } from '../../src/views/settings.jsx';
import { status } from '../records.js';

vi.mock('../../src/api.js', async (importOriginal) => ({
  ...(await importOriginal()),
  api: { getAutostart: vi.fn(() => Promise.resolve(false)) },
}));

const AUTOSWITCH = 'Detectar redes Wi-Fi conocidas';
const NOTIFY = 'Notificaciones al cambiar de perfil';

// The view as the shell draws it: `onChange` answers when the test says, and
// puts what it was sent in the status copy once it succeeds.
function showSettings(initial) {
  const answers = [];
  let shown = initial;
  const onChange = vi.fn((settings) =>
    new Promise((resolve, reject) => answers.push({ settings, resolve, reject })).then(
      () => {
        shown = { ...shown, settings };
        view.rerender(page());
      },
      () => {},
    ),
  );
  const page = () => (
    <SettingsPage
      status={shown}
      onChange={onChange}
      onImported={vi.fn()}
      onError={vi.fn()}
      onInfo={vi.fn()}
    />
  );
  const view = render(page());
  const click = (name) => fireEvent.click(screen.getByRole('checkbox', { name }));
  const answer = (ok) =>
    act(async () => {
      const next = answers.shift();
      if (ok) next.resolve();
      else next.reject('Access is denied. (os error 5)');
    });
  const sent = () => onChange.mock.calls.map(([settings]) => settings);
  const checked = (name) => screen.getByRole('checkbox', { name }).checked;
  return {
    click,
    answer,
    sent,
    checked,
    refresh: (next) => ((shown = next), view.rerender(page())),
  };
}

test('a flag goes back as the status copy with that member changed; the box waits', async () => {
  const initial = status({ autoswitch: true, notify: false });
  const view = showSettings(initial);
  view.click(AUTOSWITCH);
  expect(view.sent()).toEqual([{ ...initial.settings, autoswitch: false }]);
  expect(view.checked(AUTOSWITCH)).toBe(true);
  await view.answer(true);
  expect(view.checked(AUTOSWITCH)).toBe(false);

  // The other members come from the status copy as it stands at each change.
  const later = status({ autoswitch: false, notify: false, activeProfile: 'p9' });
  view.refresh(later);
  view.click(NOTIFY);
  expect(view.sent()[1]).toEqual({ ...later.settings, notify: true });
  await view.answer(false);
  expect([view.checked(AUTOSWITCH), view.checked(NOTIFY)]).toEqual([false, false]);
});
