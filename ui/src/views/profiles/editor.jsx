import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, failureText } from '../../api.js';
import { validateProfile } from '../../checks.js';
import { modKeyLabel } from '../../modkey.js';
import {
  formFromProfile,
  refilled,
  setFields,
  withAdapterState,
  withAddress,
  withAutoDns,
  withDhcp,
  withDns,
  withGateway,
  withManualDns,
  withSsid,
  withStatic,
  withoutSsid,
} from './form.js';
import { isTakenKeyPress } from '../../app/keyboard.js';
import { HotkeyField } from './hotkey.jsx';
import { DNS_PRESETS, PROFILE_COLORS } from './profile.js';
import { SsidRules } from './ssid-rules.jsx';

const NO_IPV4 = 'El adaptador no tiene IPv4 ahora mismo';

/**
 * The profile form. Its working copy comes from `initial` when the form is made;
 * the shell makes a new form whenever another profile is opened. A new `initial`
 * for the same profile is the one stored now, which an untouched form takes.
 */
export function ProfileEditor({
  initial,
  adapters,
  platform,
  currentSsid,
  onCancel,
  onSaved,
  onDelete,
  onError,
}) {
  const [{ form }, setFilled] = useState(() => ({
    from: initial,
    form: formFromProfile(initial),
  }));
  const [plan, setPlan] = useState(null);
  const [submitted, setSubmitted] = useState(false);
  const nameRef = useRef(null);

  const { draft, addressText, dnsText } = form;
  const errors = useMemo(() => validateProfile(draft), [draft]);
  const valid = Object.keys(errors).length === 0;
  const modKey = modKeyLabel();

  // Before anything later is handled: a key typed right after the press or click
  // that opened the editor belongs in the name, not to the page's key map.
  useLayoutEffect(() => nameRef.current?.focus(), []);
  useLayoutEffect(() => setFilled((filled) => refilled(filled, initial)), [initial]);

  const change = (rule, ...args) =>
    setFilled((filled) => ({ ...filled, form: rule(filled.form, ...args) }));
  const errorLine = (key) => submitted && errors[key] && <span class="err">{errors[key]}</span>;

  const save = async () => {
    setSubmitted(true);
    if (!valid) return;
    try {
      const result = await api.saveProfile({ ...draft, name: draft.name.trim() });
      onSaved(result.profiles, result.warnings);
    } catch (err) {
      onError(failureText(err));
    }
  };

  const onSubmit = (e) => {
    e.preventDefault();
    save();
  };

  const onFormKey = (e) => {
    // Ctrl+Alt+S in the shortcut field is a shortcut being recorded, not a save.
    if ((e.ctrlKey || e.metaKey) && e.key === 's' && !isTakenKeyPress(e)) {
      e.preventDefault();
      save();
    }
  };

  const preview = async () => {
    try {
      setPlan(await api.previewPlan(draft));
    } catch (err) {
      onError(failureText(err));
    }
  };

  const copyCurrent = () => {
    const adapter = adapters.find((a) => a.name === draft.adapter);
    if (!adapter || adapter.ipv4.length === 0) {
      onError(NO_IPV4);
      return;
    }
    change(withAdapterState, adapter);
  };

  const known = adapters.some((a) => a.name === draft.adapter);
  const isStatic = draft.ipv4.mode === 'static';
  const isManual = draft.dns.mode === 'manual';

  return (
    <form class="editor" onSubmit={onSubmit} onKeyDown={onFormKey}>
      <div class="row">
        <label class="grow">
          Nombre
          <input
            ref={nameRef}
            value={draft.name}
            placeholder="Oficina, Laboratorio, Casa…"
            onInput={(e) => change(setFields, { name: e.currentTarget.value })}
          />
          {errorLine('name')}
        </label>
        <div class="swatches" role="radiogroup" aria-label="Color">
          {PROFILE_COLORS.map((color) => (
            <button
              key={color}
              type="button"
              role="radio"
              class={color === draft.color ? 'sw on' : 'sw'}
              aria-checked={color === draft.color ? 'true' : 'false'}
              aria-label={color}
              style={{ background: color }}
              onClick={() => change(setFields, { color })}
            />
          ))}
        </div>
      </div>

      <label>
        Adaptador
        <div class="row">
          <select
            class="grow"
            value={draft.adapter}
            onChange={(e) => change(setFields, { adapter: e.currentTarget.value })}
          >
            {draft.adapter !== '' && !known && (
              <option value={draft.adapter}>{draft.adapter} (no presente)</option>
            )}
            {adapters.map((a) => (
              <option key={a.name} value={a.name}>
                {adapterText(a)}
              </option>
            ))}
          </select>
          <button
            type="button"
            class="btn ghost"
            title="Rellena IP, puerta de enlace y DNS con la configuración actual"
            onClick={copyCurrent}
          >
            Copiar actual
          </button>
        </div>
        {errorLine('adapter')}
      </label>

      <fieldset>
        <legend>IPv4</legend>
        <div class="seg" role="radiogroup">
          <button type="button" class={isStatic ? '' : 'on'} onClick={() => change(withDhcp)}>
            Automática (DHCP)
          </button>
          <button type="button" class={isStatic ? 'on' : ''} onClick={() => change(withStatic)}>
            Estática
          </button>
        </div>
        {isStatic && (
          <div class="row">
            <label class="grow">
              Dirección / prefijo
              <input
                class="mono"
                value={addressText}
                placeholder="192.168.1.50/24"
                onInput={(e) => change(withAddress, e.currentTarget.value)}
              />
              {errorLine('address')}
            </label>
            <label class="grow">
              Puerta de enlace
              <input
                class="mono"
                value={draft.ipv4.gateway ?? ''}
                placeholder={platform === 'macos' ? '192.168.1.1' : '192.168.1.1 (opcional)'}
                onInput={(e) => change(withGateway, e.currentTarget.value)}
              />
              {errorLine('gateway')}
            </label>
          </div>
        )}
      </fieldset>

      <fieldset>
        <legend>DNS</legend>
        <div class="seg">
          <button type="button" class={isManual ? '' : 'on'} onClick={() => change(withAutoDns)}>
            Automático
          </button>
          <button type="button" class={isManual ? 'on' : ''} onClick={() => change(withManualDns)}>
            Manual
          </button>
        </div>
        {isManual && (
          <>
            <input
              class="mono"
              value={dnsText}
              placeholder="1.1.1.1, 8.8.8.8"
              onInput={(e) => change(withDns, e.currentTarget.value)}
            />
            <div class="chips">
              {DNS_PRESETS.map((preset) => (
                <button
                  key={preset.label}
                  type="button"
                  class="chip"
                  onClick={() => change(withDns, preset.servers.join(', '))}
                >
                  {preset.label}
                </button>
              ))}
            </div>
            {errorLine('dns')}
          </>
        )}
      </fieldset>

      <fieldset>
        <legend>Automatización</legend>
        <SsidRules
          rules={draft.rules}
          currentSsid={currentSsid}
          onAdd={(ssid) => change(withSsid, ssid)}
          onRemove={(ssid) => change(withoutSsid, ssid)}
        />
        <label class="check">
          <input
            type="checkbox"
            checked={draft.autoApply}
            onChange={(e) => change(setFields, { autoApply: e.currentTarget.checked })}
          />
          Aplicar automáticamente al conectar (si no, solo sugerirlo)
        </label>
        <HotkeyField
          value={draft.hotkey}
          modKey={modKey}
          onChange={(hotkey) => change(setFields, { hotkey })}
        />
      </fieldset>

      {plan !== null && (
        <pre class="plan" aria-label="Comandos que se ejecutarán">
          {plan.join('\n')}
        </pre>
      )}

      <footer class="actions">
        {initial.name !== '' && (
          <button type="button" class="btn danger ghost" onClick={onDelete}>
            Eliminar
          </button>
        )}
        <span class="grow" />
        <button type="button" class="btn ghost" disabled={!valid} onClick={preview}>
          Ver comandos
        </button>
        <button type="button" class="btn ghost" onClick={onCancel}>
          Cancelar <kbd>Esc</kbd>
        </button>
        <button type="submit" class="btn primary">
          Guardar <kbd>{modKey} S</kbd>
        </button>
      </footer>
    </form>
  );
}

/** An adapter as the choice list shows it: up or down, name, description. */
function adapterText(adapter) {
  const mark = adapter.up ? '● ' : '○ ';
  const extra = adapter.displayName !== adapter.name ? ` — ${adapter.displayName}` : '';
  return mark + adapter.name + extra;
}
