import { useEffect, useState } from 'preact/hooks';

const SHOWN = 4;
const LIFETIME_MS = { error: 7000 };
const DEFAULT_LIFETIME_MS = 3000;

/**
 * The short messages on screen, oldest first. Each push starts from the list
 * as the previous push left it, so several pushes in one step all count.
 */
export class ToastQueue {
  constructor(onChange = () => {}) {
    this.items = [];
    this.onChange = onChange;
    this.timers = new Set();
  }

  push(text, kind = 'ok') {
    const id = Date.now() + Math.random();
    this.items = [...this.items.slice(-(SHOWN - 1)), { id, text, kind }];
    this.onChange(this.items);
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      this.remove(id);
    }, LIFETIME_MS[kind] ?? DEFAULT_LIFETIME_MS);
    this.timers.add(timer);
  }

  remove(id) {
    const rest = this.items.filter((t) => t.id !== id);
    // A toast already pushed out is simply not there any more.
    if (rest.length === this.items.length) return;
    this.items = rest;
    this.onChange(this.items);
  }

  dispose() {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }
}

/** One queue for the component's lifetime and its items as render state. */
export function useToastQueue() {
  const [items, setItems] = useState([]);
  const [queue] = useState(() => new ToastQueue(setItems));
  useEffect(() => () => queue.dispose(), [queue]);
  return [items, queue];
}

export function Toasts({ items }) {
  return (
    <div class="toasts" aria-live="polite">
      {items.map((t) => (
        <div key={t.id} class={`toast ${t.kind}`}>
          {t.text}
        </div>
      ))}
    </div>
  );
}
