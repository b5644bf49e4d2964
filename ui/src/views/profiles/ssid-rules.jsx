import { useId, useState } from 'preact/hooks';

/**
 * The Wi-Fi networks of a profile as chips: each removable, the current network
 * offered while no rule names it, and an input that adds one on Enter. The
 * input's text is the field's own, not the profile's.
 */
export function SsidRules({ rules, currentSsid, onAdd, onRemove }) {
  const [text, setText] = useState('');
  const inputId = useId();

  const onKeyDown = (e) => {
    if (e.key !== 'Enter') return;
    const ssid = text.trim();
    // Empty, Enter is the form's: it submits.
    if (ssid === '') return;
    e.preventDefault();
    onAdd(ssid);
    setText('');
  };

  const offerCurrent =
    typeof currentSsid === 'string' &&
    currentSsid !== '' &&
    !rules.some((r) => r.ssid === currentSsid);

  // Tied to the input: a click on the title must not press a chip's button.
  return (
    <label for={inputId}>
      Redes Wi-Fi asociadas
      <div class="chips">
        {rules.map((rule, i) => (
          <span key={`${i}:${rule.ssid}`} class="chip on">
            {rule.ssid}
            <button
              type="button"
              aria-label={`Quitar ${rule.ssid}`}
              onClick={() => onRemove(rule.ssid)}
            >
              ×
            </button>
          </span>
        ))}
        {offerCurrent && (
          <button type="button" class="chip" onClick={() => onAdd(currentSsid)}>
            + {currentSsid} (actual)
          </button>
        )}
        <input
          id={inputId}
          class="chip-input"
          value={text}
          placeholder="Añadir SSID y Enter"
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
      </div>
    </label>
  );
}
