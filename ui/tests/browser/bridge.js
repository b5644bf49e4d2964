// A scripted stand-in for the window's page bridge (window.__TORVANE__),
// installed before the page's own script. Each command answers from a script:
//   { result: value }        resolves with the value (every call)
//   { error: 'text' }        rejects with the text
//   { pending: true }        stays unanswered until answerPending(page, command, reply),
//                            which answers the oldest such call (the newest with 'newest')
//   [reply, reply, …]        one reply per call, in order; the last one repeats
// Dialogs answer from the commands 'dialog:open' and 'dialog:save' ({ result: path or null }).
// Calls are recorded in order; events are sent with emit().

/**
 * Puts the scripted bridge on `window`, with the recorder at window.__bridge.
 * Self-contained, so that it can run in the page as an init script and in the
 * unit tests' document as it stands.
 */
export function scriptedBridge(initial = {}) {
  const replies = structuredClone(initial);
  const calls = [];
  const listeners = new Map();
  const pending = [];
  let nextListener = 1;

  const replyFor = (command) => {
    const entry = replies[command];
    if (Array.isArray(entry)) return entry.length > 1 ? entry.shift() : entry[0];
    return entry;
  };
  const answer = (command, args) => {
    calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
    const reply = replyFor(command);
    if (reply === undefined) return Promise.reject(`sin respuesta para ${command}`);
    if (reply.pending)
      return new Promise((resolve, reject) => pending.push({ command, resolve, reject }));
    if ('error' in reply) return Promise.reject(reply.error);
    return Promise.resolve(structuredClone(reply.result));
  };

  window.__bridge = {
    calls,
    setReply: (command, reply) => {
      replies[command] = reply;
    },
    emit: (event, payload) => {
      for (const handler of listeners.get(event)?.values() ?? []) {
        handler({ event, id: 0, payload: structuredClone(payload) });
      }
    },
    listening: (event) => listeners.get(event)?.size ?? 0,
    settle: (command, reply, which = 'oldest') => {
      const mine = (p) => p.command === command;
      const index = which === 'newest' ? pending.findLastIndex(mine) : pending.findIndex(mine);
      if (index < 0) return false;
      const [call] = pending.splice(index, 1);
      if ('error' in reply) call.reject(reply.error);
      else call.resolve(structuredClone(reply.result));
      return true;
    },
  };
  window.__TORVANE__ = {
    invoke: (command, args) => answer(command, args),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Map());
      const id = nextListener++;
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => listeners.get(event).delete(id));
    },
    emit: () => Promise.resolve(),
    dialog: {
      open: (options) => answer('dialog:open', options),
      save: (options) => answer('dialog:save', options),
    },
  };
}

/** Installs the bridge on `page`, before the page's own script, with the given script. */
export async function installBridge(page, script = {}) {
  await page.addInitScript(scriptedBridge, script);
}

/** The five events that the page follows. */
export const EVENTS = [
  'ssid-changed',
  'profile-suggested',
  'apply-started',
  'apply-finished',
  'navigate',
];

/** Waits until the page listens to every event (events sent earlier are lost). */
export const whenListening = (page) =>
  page.waitForFunction((events) => events.every((e) => window.__bridge.listening(e) > 0), EVENTS);

/** The recorded calls, oldest first: [{ command, args }]. */
export const bridgeCalls = (page) => page.evaluate(() => window.__bridge.calls);

/** The recorded calls of one command. */
export const callsOf = async (page, command) =>
  (await bridgeCalls(page)).filter((c) => c.command === command);

/** Sends a back-end event to the page's listeners. */
export const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);

/** Changes how a command answers from now on. */
export const setReply = (page, command, reply) =>
  page.evaluate(([c, r]) => window.__bridge.setReply(c, r), [command, reply]);

/** Answers the oldest (or the 'newest') pending call of `command`; false when none waits. */
export const answerPending = (page, command, reply, which = 'oldest') =>
  page.evaluate(([c, r, w]) => window.__bridge.settle(c, r, w), [command, reply, which]);
