import { beforeEach, expect, test, vi } from 'vitest';
import { render, screen } from '@testing-library/preact';
import { api } from '../../src/api.js';
import { HistoryPage } from '../../src/views/history.jsx';
import { historyEntry as entry } from '../records.js';

vi.mock('../../src/api.js', () => ({ api: { getHistory: vi.fn() } }));

const shortDate = (at) =>
  new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'short' }).format(
    new Date(at),
  );

async function shownRows(entries) {
  api.getHistory.mockResolvedValue(entries);
  const { container } = render(<HistoryPage />);
  await screen.findByRole('table');
  return [...container.querySelectorAll('tbody tr')].map((row) =>
    [...row.cells].map((cell) => ({
      text: cell.textContent,
      class: cell.className,
      title: cell.getAttribute('title'),
    })),
  );
}

beforeEach(() => {
  api.getHistory.mockReset();
});

test('each entry is one row, in the order received', async () => {
  const rows = await shownRows([
    entry({ trigger: 'auto', ssid: 'Cafetería «Sol»' }),
    entry({
      at: '2026-01-02T23:59:00Z',
      profileName: 'Casa DHCP',
      trigger: 'hotkey',
      ssid: null,
      ok: false,
      message: 'permiso denegado o elevación cancelada',
    }),
    entry({ trigger: 'tray', ssid: '' }),
    entry({ trigger: 'manual', message: 'aplicado' }),
    entry({ trigger: 'wifi' }),
    entry({ trigger: 'toString' }),
  ]);
  const text = rows.map((cells) => cells.map((c) => c.text));
  expect(text).toEqual([
    [shortDate('2026-03-14T09:26:53Z'), 'Oficina', 'Cafetería «Sol»', 'Automático', 'Correcto'],
    [shortDate('2026-01-02T23:59:00Z'), 'Casa DHCP', '—', 'Atajo', 'Error'],
    [shortDate('2026-03-14T09:26:53Z'), 'Oficina', '', 'Bandeja', 'Correcto'],
    [shortDate('2026-03-14T09:26:53Z'), 'Oficina', 'Casa', 'Ventana', 'Correcto'],
    [shortDate('2026-03-14T09:26:53Z'), 'Oficina', 'Casa', 'wifi', 'Correcto'],
    [shortDate('2026-03-14T09:26:53Z'), 'Oficina', 'Casa', 'toString', 'Correcto'],
  ]);
  expect(rows.every((cells) => cells[0].class === 'mono')).toBe(true);
  // The result cell: its class follows the outcome, its tooltip is the message.
  expect(rows.slice(0, 4).map((cells) => [cells[4].class, cells[4].title])).toEqual([
    ['ok', null],
    ['bad', 'permiso denegado o elevación cancelada'],
    ['ok', null],
    ['ok', 'aplicado'],
  ]);
});

test('a time that cannot be read is shown as it stands', async () => {
  const rows = await shownRows([entry({ at: 'ayer' })]);
  expect(rows[0][0].text).toBe('ayer');
});

test('an unreadable history reads as an empty one', async () => {
  api.getHistory.mockImplementation(() => Promise.reject('Permission denied (os error 13)'));
  render(<HistoryPage />);
  await new Promise((settle) => setTimeout(settle, 20));
  expect(api.getHistory).toHaveBeenCalledTimes(1);
  expect(screen.getByText('Aún no has cambiado de perfil.')).toBeTruthy();
  expect(screen.queryByRole('table')).toBeNull();
});
