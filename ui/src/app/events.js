import { listen } from '../api.js';

const ignore = () => {};

/** Subscribes to every event; the returned function ends each subscription. */
export function follow(events) {
  let ended = false;
  const unlisteners = [];
  for (const [name, handler] of Object.entries(events)) {
    listen(name, (event) => handler(event?.payload)).then((unlisten) => {
      // Taken down before the subscription was in place: end it at once.
      if (ended) unlisten();
      else unlisteners.push(unlisten);
    }, ignore);
  }
  return () => {
    ended = true;
    for (const unlisten of unlisteners.splice(0)) unlisten();
  };
}
