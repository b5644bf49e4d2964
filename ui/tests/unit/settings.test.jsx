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

test('a change builds on the flags the user set before, not on the last answer', async () => {
  const initial = status({ autoswitch: true, notify: false });
  const view = showSettings(initial);
  view.click(AUTOSWITCH);
  view.click(NOTIFY);
  expect(view.sent()).toEqual([
    { ...initial.settings, autoswitch: false },
    { ...initial.settings, autoswitch: false, notify: true },
  ]);
  // The boxes wait for the answers.
  expect([view.checked(AUTOSWITCH), view.checked(NOTIFY)]).toEqual([true, false]);

  // The other members come from the status copy as it stands at each change.
  view.refresh(status({ autoswitch: true, notify: false, activeProfile: 'p9' }));
  view.click(NOTIFY);
  const third = { ...initial.settings, activeProfile: 'p9', autoswitch: false, notify: true };
  expect(view.sent()[2]).toEqual(third);

  await view.answer(true);
  await view.answer(false);
  await view.answer(true);
  expect([view.checked(AUTOSWITCH), view.checked(NOTIFY)]).toEqual([false, true]);

  // With nothing unanswered, a change starts from the settings shown, also after
  // a refusal.
  view.click(AUTOSWITCH);
  expect(view.sent()[3]).toEqual({ ...third, autoswitch: true });
  await view.answer(false);
  view.click(NOTIFY);
  expect(view.sent()[4]).toEqual({ ...third, notify: false });
});
