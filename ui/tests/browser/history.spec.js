import { expect, test } from '@playwright/test';
import { callsOf, setReply } from './bridge.js';
import { OFFICE, enterSection, openSection, toasts } from './page.js';
import { historyEntry } from '../records.js';

const EMPTY_LINE = 'Aún no has cambiado de perfil.';

const ENTRIES = [
  historyEntry({
    at: '2026-03-14T21:05:00Z',
    profileId: OFFICE.id,
    ssid: null,
    ok: false,
    message: 'permiso denegado o elevación cancelada',
    trigger: 'hotkey',
  }),
  historyEntry({
    at: '2026-03-14T08:30:00Z',
    profileId: OFFICE.id,
    ssid: 'Oficina-5G',
    trigger: 'auto',
  }),
  historyEntry({ at: '2025-12-31T23:59:00Z', profileName: 'Casa «DHCP»', trigger: 'tray' }),
  historyEntry({ at: '2025-12-31T10:00:00Z', profileId: OFFICE.id }),
];

/** The page's own short date and time of an RFC 3339 time. */
const shortDates = (page, times) =>
  page.evaluate(
    (list) =>
      list.map((at) =>
        new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'short' }).format(
          new Date(at),
        ),
      ),
    times,
  );

test('no history, or an unreadable one, shows the empty line', async ({ page }) => {
  await openSection(page, 'Historial', { get_history: { result: [] } });
  const view = page.locator('section.page');
  await expect(view.locator('h2')).toHaveText('Historial');
  await expect(view.locator('p.muted')).toHaveText(EMPTY_LINE);
  await expect(view.locator('table')).toHaveCount(0);

  await setReply(page, 'get_history', { error: 'expected value at line 1 column 1' });
  await enterSection(page, 'Ajustes');
  await enterSection(page, 'Historial');
  await expect.poll(async () => (await callsOf(page, 'get_history')).length).toBe(2);
  await expect(view.locator('p.muted')).toHaveText(EMPTY_LINE);
  await expect(view.locator('table')).toHaveCount(0);
  await expect(toasts(page)).toHaveCount(0);
});

test('the table shows every entry in the order received, read anew at each visit', async ({
  page,
}) => {
  await openSection(page, 'Historial', { get_history: { result: ENTRIES } });
  const table = page.locator('section.page table.table');
  await expect(table.locator('th')).toHaveText(['Fecha', 'Perfil', 'Wi-Fi', 'Origen', 'Resultado']);
  await expect(page.getByText(EMPTY_LINE)).toHaveCount(0);

  const dates = await shortDates(
    page,
    ENTRIES.map((e) => e.at),
  );
  const rows = table.locator('tbody tr');
  await expect(rows).toHaveCount(4);
  const cells = await rows.evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent)),
  );
  expect(cells).toEqual([
    [dates[0], 'Oficina', '—', 'Atajo', 'Error'],
    [dates[1], 'Oficina', 'Oficina-5G', 'Automático', 'Correcto'],
    [dates[2], 'Casa «DHCP»', 'Casa', 'Bandeja', 'Correcto'],
    [dates[3], 'Oficina', 'Casa', 'Ventana', 'Correcto'],
  ]);
  await expect(rows.first().locator('td').first()).toHaveClass('mono');
  const result = rows.locator('td:last-child');
  await expect(result.nth(0)).toHaveClass('bad');
  await expect(result.nth(0)).toHaveAttribute('title', 'permiso denegado o elevación cancelada');
  await expect(result.nth(1)).toHaveClass('ok');
  await expect(result.nth(1)).not.toHaveAttribute('title');

  await setReply(page, 'get_history', { result: ENTRIES.slice(2) });
  await enterSection(page, 'Diagnóstico');
  await enterSection(page, 'Historial');
  await expect(rows).toHaveCount(2);
  await expect(rows.first().locator('td').nth(1)).toHaveText('Casa «DHCP»');
  expect(await callsOf(page, 'get_history')).toHaveLength(2);
});
