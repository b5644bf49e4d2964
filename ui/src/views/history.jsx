import { useEffect, useState } from 'preact/hooks';
import { api } from '../api.js';

/** What a history entry's trigger is shown as. */
export const TRIGGER_LABELS = Object.freeze({
  manual: 'Ventana',
  tray: 'Bandeja',
  hotkey: 'Atajo',
  auto: 'Automático',
});

// Made once: building a formatter is costly next to using one.
const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'short' });

/** The entry's time in the user's locale; text that is no time is shown as it stands. */
export function historyDate(at) {
  const time = new Date(at);
  return Number.isNaN(time.getTime()) ? String(at) : dateFormat.format(time);
}

/** The trigger's label, or the trigger itself when it has none. */
export function triggerLabel(trigger) {
  return Object.hasOwn(TRIGGER_LABELS, trigger) ? TRIGGER_LABELS[trigger] : trigger;
}

function HistoryRow({ entry }) {
  return (
    <tr>
      <td class="mono">{historyDate(entry.at)}</td>
      <td>{entry.profileName}</td>
      <td>{entry.ssid ?? '—'}</td>
      <td>{triggerLabel(entry.trigger)}</td>
      <td class={entry.ok ? 'ok' : 'bad'} title={entry.message ?? undefined}>
        {entry.ok ? 'Correcto' : 'Error'}
      </td>
    </tr>
  );
}

export function HistoryPage() {
  const [entries, setEntries] = useState([]);

  useEffect(() => {
    let shown = true;
    api.getHistory().then(
      (list) => shown && setEntries(list),
      () => {}, // an unreadable history reads as an empty one
    );
    return () => {
      shown = false;
    };
  }, []);

  return (
    <section class="page">
      <h2>Historial</h2>
      {entries.length === 0 ? (
        <p class="muted">Aún no has cambiado de perfil.</p>
      ) : (
        <table class="table">
          <thead>
            <tr>
              <th>Fecha</th>
              <th>Perfil</th>
              <th>Wi-Fi</th>
              <th>Origen</th>
              <th>Resultado</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((entry, index) => (
              <HistoryRow key={index} entry={entry} />
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
