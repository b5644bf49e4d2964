import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastQueue } from '../../src/app/toasts.jsx';
import { modKeyLabel } from '../../src/modkey.js';

describe('ToastQueue', () => {
  let changes;
  let queue;
  const texts = () => queue.items.map((t) => t.text);

  beforeEach(() => {
    vi.useFakeTimers();
    changes = 0;
    queue = new ToastQueue(() => changes++);
  });
  afterEach(() => {
    queue.dispose();
    vi.useRealTimers();
  });

  test('a push defaults to "ok" and keeps the oldest first', () => {
    queue.push('uno');
    queue.push('dos', 'warn');
    expect(queue.items.map(({ text, kind }) => [text, kind])).toEqual([
      ['uno', 'ok'],
      ['dos', 'warn'],
    ]);
    expect(queue.items[0].id).not.toBe(queue.items[1].id);
  });

  test('the fifth push drops the oldest, and its timer then removes nothing', () => {
    queue.push('a');
    vi.advanceTimersByTime(1000);
    for (const text of ['b', 'c', 'd', 'e']) queue.push(text);
    expect(texts()).toEqual(['b', 'c', 'd', 'e']);

    const before = changes;
    vi.advanceTimersByTime(2000); // a's 3000 ms are up
    expect(texts()).toEqual(['b', 'c', 'd', 'e']);
    expect(changes).toBe(before);

    vi.advanceTimersByTime(1000);
    expect(texts()).toEqual([]);
  });

  test.each([
    ['error', 7000],
    ['warn', 3000],
    ['ok', 3000],
  ])('a %s toast stays %i ms', (kind, ms) => {
    queue.push('texto', kind);
    vi.advanceTimersByTime(ms - 1);
    expect(texts()).toEqual(['texto']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });

  test('pushes in one step each count against the list the previous one left', () => {
    queue.push('viejo', 'error');
    ['aviso 1', 'aviso 2', 'aviso 3'].forEach((w) => queue.push(w, 'warn'));
    queue.push('Perfil guardado');
    expect(texts()).toEqual(['aviso 1', 'aviso 2', 'aviso 3', 'Perfil guardado']);
  });
});

test.each([
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15', '⌘'],
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/126.0', 'Ctrl'],
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Ctrl'],
  ['', 'Ctrl'],
])('modKeyLabel(%j) is %j', (agent, label) => {
  expect(modKeyLabel(agent)).toBe(label);
});
