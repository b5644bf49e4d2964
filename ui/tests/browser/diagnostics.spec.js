import { expect, test } from '@playwright/test';
import { answerPending, callsOf, setReply } from './bridge.js';
import { enterSection, openSection, toasts } from './page.js';
import { adapter as record } from '../records.js';

const adapter = (name, up, gateway) => record({ name, displayName: name, up, gateway });

const CHECKS = [
  { name: 'Ping 192.168.1.1', ok: true, ms: 3, detail: 'responde (TCP 80)' },
  { name: 'TCP 1.1.1.1:443', ok: true, ms: 18, detail: 'conectado' },
  { name: 'DNS example.org', ok: false, ms: null, detail: 'no resuelve' },
  { name: 'HTTPS example.org', ok: false, ms: null, detail: 'sin respuesta' },
];

/** Each result item as "class mark | name — detail | time". */
const shownChecks = (page) =>
  page
    .locator('ol.checks > li')
    .evaluateAll((items) =>
      items.map((li) =>
        [
          li.className,
          li.querySelector('.ci').textContent,
          li.querySelector('.grow').textContent,
          li.querySelector('.grow small.muted')?.textContent,
          li.querySelector('.mono.muted')?.textContent ?? '-',
        ].join(' | '),
      ),
    );

test('a run asks with the first up adapter that has a gateway, and shows the advice', async ({
  page,
}) => {
  await openSection(page, 'Diagnóstico', {
    list_adapters: {
      result: [
        adapter('wlan0', false, '10.9.9.1'),
        adapter('eth1', true, null),
        adapter('eth2', true, ''),
        adapter('eth0', true, '192.168.1.1'),
        adapter('eth3', true, '172.16.0.1'),
      ],
    },
    run_diagnostics: { pending: true },
  });
  const view = page.locator('section.page');
  await expect(view.locator('h2')).toHaveText('Diagnóstico rápido');
  await expect(view.locator('.row .grow .muted')).toHaveText(
    'Puerta de enlace → Internet por IP → DNS → HTTPS. Sin privilegios de administrador.',
  );
  const button = view.locator('button.btn.primary');
  await expect(view.locator('.verdict, ol.checks')).toHaveCount(0);

  await button.click();
  await expect(button).toBeDisabled();
  await expect(button.locator('.spinner')).toHaveCount(1);
  await expect(button).not.toContainText('Ejecutar');
  expect(await callsOf(page, 'run_diagnostics')).toEqual([
    { command: 'run_diagnostics', args: { gateway: '192.168.1.1' } },
  ]);

  await answerPending(page, 'run_diagnostics', { result: CHECKS });
  await expect(button).toBeEnabled();
  await expect(button).toHaveText('Ejecutar');
  await expect(view.locator('.verdict')).toHaveClass('verdict bad');
  await expect(view.locator('.verdict')).toHaveText(
    'Internet funciona pero el DNS no resuelve: prueba un DNS manual (1.1.1.1).',
  );
  expect(await shownChecks(page)).toEqual([
    'ok | ✓ | Ping 192.168.1.1 — responde (TCP 80) |  — responde (TCP 80) | 3 ms',
    'ok | ✓ | TCP 1.1.1.1:443 — conectado |  — conectado | 18 ms',
    'bad | ✕ | DNS example.org — no resuelve |  — no resuelve | -',
    'bad | ✕ | HTTPS example.org — sin respuesta |  — sin respuesta | -',
  ]);
});

test('without an up adapter with a gateway the run asks with null', async ({ page }) => {
  await openSection(page, 'Diagnóstico', {
    list_adapters: { result: [adapter('eth0', false, '192.168.1.1'), adapter('eth1', true, null)] },
    run_diagnostics: [
      { result: [{ name: 'TCP 1.1.1.1:443', ok: true, ms: 0, detail: 'conectado' }] },
      { result: [] },
    ],
  });
  const view = page.locator('section.page');
  await view.getByRole('button', { name: 'Ejecutar' }).click();
  await expect(view.locator('.verdict')).toHaveClass('verdict ok');
  await expect(view.locator('.verdict')).toHaveText('Todo en orden');
  expect(await shownChecks(page)).toEqual([
    'ok | ✓ | TCP 1.1.1.1:443 — conectado |  — conectado | 0 ms',
  ]);

  // An empty answer is a clean verdict over an empty list.
  await view.getByRole('button', { name: 'Ejecutar' }).click();
  await expect(view.locator('ol.checks > li')).toHaveCount(0);
  await expect(view.locator('ol.checks')).toHaveCount(1);
  await expect(view.locator('.verdict')).toHaveText('Todo en orden');
  await expect(view.locator('.verdict')).toHaveClass('verdict ok');
  expect((await callsOf(page, 'run_diagnostics')).map((c) => c.args)).toEqual([
    { gateway: null },
    { gateway: null },
  ]);
});

test('a failed run keeps the earlier results; leaving forgets them', async ({ page }) => {
  await openSection(page, 'Diagnóstico', {
    list_adapters: { result: [adapter('eth0', true, '192.168.1.1')] },
    run_diagnostics: { result: CHECKS },
  });
  const view = page.locator('section.page');
  const button = view.locator('button.btn.primary');
  await button.click();
  await expect(view.locator('ol.checks > li')).toHaveCount(4);

  await setReply(page, 'run_diagnostics', { pending: true });
  await button.click();
  await expect(button).toBeDisabled();
  await answerPending(page, 'run_diagnostics', { error: 'la tarea de diagnóstico falló' });
  await expect(button).toHaveText('Ejecutar');
  await expect(button).toBeEnabled();
  await expect(view.locator('ol.checks > li')).toHaveCount(4);
  await expect(view.locator('.verdict')).toHaveText(
    'Internet funciona pero el DNS no resuelve: prueba un DNS manual (1.1.1.1).',
  );
  await expect(toasts(page)).toHaveCount(0);

  await enterSection(page, 'Historial');
  await enterSection(page, 'Diagnóstico');
  await expect(page.locator('section.page h2')).toHaveText('Diagnóstico rápido');
  await expect(page.locator('.verdict, ol.checks')).toHaveCount(0);
});
