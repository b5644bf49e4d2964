import { useRef } from 'preact/hooks';
import { modKeyLabel } from '../../modkey.js';
import { hotkeyLabel } from './hotkey.jsx';
import { profileSummary } from './profile.js';

/** Rows with a position number (and a digit key on the page) */
const NUMBERED = 9;

/** The stored profiles: select, apply, edit, and reorder by drag and drop. */
export function ProfileList({
  profiles,
  active,
  applying,
  selected,
  onSelect,
  onApply,
  onEdit,
  onReorder,
}) {
  const dragged = useRef(null);
  const modKey = modKeyLabel();

  const onDrop = (e, target) => {
    e.preventDefault();
    const id = dragged.current;
    if (id === null || id === target) return;
    dragged.current = null;
    onReorder(
      droppedOrder(
        profiles.map((p) => p.id),
        id,
        target,
      ),
    );
  };

  return (
    <ul class="plist" role="listbox" aria-label="Perfiles">
      {profiles.map((p, i) => (
        <li
          key={p.id}
          role="option"
          class={rowClass(p.id, selected, active)}
          aria-selected={p.id === selected ? 'true' : 'false'}
          tabIndex={0}
          draggable
          style={{ '--accent': p.color ?? 'var(--brand)' }}
          onClick={() => onSelect(p.id)}
          onDblClick={() => onApply(p.id)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && e.target === e.currentTarget) onApply(p.id);
          }}
          onDragStart={(e) => {
            dragged.current = p.id;
            e.dataTransfer?.setData('text/plain', p.id);
            if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
          }}
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => onDrop(e, p.id)}
          // A drag that ends outside the list must not reorder on a later drop.
          onDragEnd={() => {
            dragged.current = null;
          }}
        >
          {i < NUMBERED ? (
            <span class="pidx" title={`Pulsa ${i + 1} para aplicar`}>
              {i + 1}
            </span>
          ) : (
            <span class="pidx" />
          )}
          <div class="pmain">
            <div class="pname">
              {p.name}
              {p.id === active && <span class="badge">activo</span>}
              {p.rules.length > 0 && (
                <span class="badge soft" title="Tiene reglas Wi-Fi">
                  auto
                </span>
              )}
            </div>
            <div class="psub">
              {p.adapter} · {profileSummary(p)}
            </div>
          </div>
          <div class="pactions">
            {p.hotkey && <kbd class="hk">{hotkeyLabel(p.hotkey, modKey)}</kbd>}
            <button
              type="button"
              class="btn ghost sm"
              aria-label={`Editar ${p.name}`}
              onClick={stop(() => onEdit(p))}
              onDblClick={stop()}
            >
              Editar
            </button>
            <button
              type="button"
              class="btn primary sm"
              disabled={applying != null}
              onClick={stop(() => onApply(p.id))}
              onDblClick={stop()}
            >
              {applyLabel(p.id, applying, active)}
            </button>
          </div>
        </li>
      ))}
    </ul>
  );
}

/** A handler that keeps the event from reaching the row. */
const stop =
  (action = () => {}) =>
  (e) => {
    e.stopPropagation();
    action();
  };

function rowClass(id, selected, active) {
  let cls = 'prow';
  if (id === selected) cls += ' sel';
  if (id === active) cls += ' active';
  return cls;
}

function applyLabel(id, applying, active) {
  if (id === applying) return <span class="spinner" role="img" aria-label="Aplicando" />;
  return id === active ? 'Reaplicar' : 'Aplicar';
}

/**
 * The order after dropping `dragged` on the row `target`: the dragged id lands just
 * above the target, whether it moved up or down.
 */
function droppedOrder(ids, dragged, target) {
  const rest = ids.filter((id) => id !== dragged);
  const at = rest.indexOf(target);
  return [...rest.slice(0, at), dragged, ...rest.slice(at)];
}
