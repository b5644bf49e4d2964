// The page bridge, given to every page of ours at document start (before the
// page's own scripts, and outside its content security policy):
//
//   window.__TORVANE__.invoke(command, args)  -> Promise of the JSON result;
//                                                rejected with the error text
//   window.__TORVANE__.listen(event, handler) -> Promise of an unlisten function;
//                                                handler({ event, id, payload })
//   window.__TORVANE__.emit(event, payload)   -> Promise
//   window.__TORVANE__.dialog.open(options)   -> Promise of a path, a list of
//   window.__TORVANE__.dialog.save(options)      paths (multiple) or null
//
// dialog options: { title, defaultPath, filters: [{ name, extensions }], multiple }.
#include "gtk_app.hpp"

namespace desktop::gtk {

const char* const kBridgeScript = R"js((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torvane;
  if (!channel || window.__TORVANE__) return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextId = 1;

  const invoke = (command, args = {}) =>
    post(JSON.stringify({ cmd: String(command), args })).then(
      (reply) => JSON.parse(reply),
      (error) => {
        throw error && typeof error.message === 'string' ? error.message : String(error);
      });

  const listen = async (event, handler) => {
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return async () => {
      if (listeners.delete(id)) await invoke('plugin:event|unlisten', { event, eventId: id });
    };
  };

  const dispatch = (event, payloadText) => {
    const payload = JSON.parse(payloadText);
    for (const [id, entry] of [...listeners]) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const api = Object.freeze({
    invoke,
    listen,
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    dialog: Object.freeze({
      open: (options = {}) => invoke('plugin:dialog|open', { options }),
      save: (options = {}) => invoke('plugin:dialog|save', { options }),
    }),
  });
  const fixed = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, '__TORVANE__', { value: api, ...fixed });
  Object.defineProperty(window, '__TORVANE_IPC__', { value: Object.freeze({ dispatch }), ...fixed });
})();
)js";

}  // namespace desktop::gtk
