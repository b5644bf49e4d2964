import { modKeyLabel } from '../modkey.js';

export function TopBar({ status, active, activeProfile, section, onNewProfile }) {
  const ssid = status?.ssid;
  return (
    <header class="topbar">
      <div class="status">
        <span class={ssid ? 'dot on' : 'dot'} />
        {ssid ? (
          <span>
            Wi-Fi <b>{ssid}</b>
          </span>
        ) : (
          <span>Sin Wi-Fi</span>
        )}
        {active != null && <span class="pill">Activo: {activeProfile?.name}</span>}
      </div>
      {section === 'profiles' && (
        <button type="button" class="btn primary" onClick={onNewProfile}>
          + Nuevo perfil <kbd>{modKeyLabel()} N</kbd>
        </button>
      )}
    </header>
  );
}
