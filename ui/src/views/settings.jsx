import { useEffect, useState } from 'preact/hooks';
import { api, dialogs, failureText } from '../api.js';

const BACKUP_FILTERS = [{ name: 'Torvane', extensions: ['torvane'] }];
const MIN_PASSWORD = 8;

const PLATFORM_NOTES = {
  macos:
    'macOS solo revela el nombre de la Wi-Fi a apps con permiso de Localización (Ajustes del Sistema → Privacidad).',
  windows:
    'En Windows 11 la detección de Wi-Fi requiere activar «Permitir que las aplicaciones de escritorio accedan a tu ubicación».',
};

/**
 * A checkbox that shows `checked` and only reports the state asked for: the
 * click's own toggle is undone at once, so the box changes when the answer
 * changes `checked`, never before.
 */
function Checkbox({ checked, onToggle, children }) {
  const change = (event) => {
    const wanted = event.currentTarget.checked;
    event.currentTarget.checked = checked;
    onToggle(wanted);
  };
  return (
    <label class="check">
      <input type="checkbox" checked={checked} onChange={change} />
      {children}
    </label>
  );
}

/** Asks a host dialog for one path; null when cancelled, several chosen, or the dialog failed. */
async function chosenPath(show, options) {
  try {
    const path = await show(options);
    return typeof path === 'string' && path !== '' ? path : null;
  } catch {
    return null;
  }
}

export function SettingsPage({ status, onChange, onImported, onError, onInfo }) {
  const [autostart, setAutostartFlag] = useState(false);
  const [password, setPassword] = useState('');
  const settings = status.settings;

  useEffect(() => {
    let shown = true;
    api.getAutostart().then(
      (on) => shown && setAutostartFlag(on === true),
      () => {}, // unknown: the box stays clear
    );
    return () => {
      shown = false;
    };
  }, []);

  const toggleAutostart = async (on) => {
    try {
      setAutostartFlag((await api.setAutostart(on)) === true);
    } catch (error) {
      onError(failureText(error));
    }
  };

  // The shell sends it together with the user's other unanswered changes.
  const toggleSetting = (key) => (on) => onChange({ ...settings, [key]: on });

  const exportBackup = async () => {
    const path = await chosenPath(dialogs.save, {
      defaultPath: 'perfiles.torvane',
      filters: BACKUP_FILTERS,
    });
    if (path === null) return;
    try {
      await api.exportProfiles(path, password);
      onInfo('Perfiles exportados y cifrados');
      setPassword('');
    } catch (error) {
      onError(failureText(error));
    }
  };

  const importBackup = async () => {
    const path = await chosenPath(dialogs.open, { multiple: false, filters: BACKUP_FILTERS });
    if (path === null) return;
    try {
      const profiles = await api.importProfiles(path, password);
      onImported(profiles);
      setPassword('');
    } catch (error) {
      onError(failureText(error));
    }
  };

  const note = Object.hasOwn(PLATFORM_NOTES, status.platform)
    ? PLATFORM_NOTES[status.platform]
    : null;
  return (
    <section class="page narrow">
      <h2>Ajustes</h2>
      <div class="card stack">
        <Checkbox checked={autostart} onToggle={toggleAutostart}>
          Iniciar con el sistema (minimizado en la bandeja)
        </Checkbox>
        <Checkbox checked={settings.autoswitch} onToggle={toggleSetting('autoswitch')}>
          Detectar redes Wi-Fi conocidas
        </Checkbox>
        <Checkbox checked={settings.notify} onToggle={toggleSetting('notify')}>
          Notificaciones al cambiar de perfil
        </Checkbox>
        {note && <div class="muted small">{note}</div>}
      </div>
      <h3>Copia de seguridad cifrada</h3>
      <div class="card stack">
        <div class="muted small">
          Argon2id + XChaCha20-Poly1305. Sin la contraseña el archivo es irrecuperable.
        </div>
        <input
          type="password"
          value={password}
          placeholder="Contraseña (mín. 8 caracteres)"
          autocomplete="new-password"
          onInput={(event) => setPassword(event.currentTarget.value)}
        />
        <div class="row">
          <button class="btn" disabled={password.length < MIN_PASSWORD} onClick={exportBackup}>
            Exportar…
          </button>
          <button class="btn ghost" disabled={password === ''} onClick={importBackup}>
            Importar…
          </button>
        </div>
      </div>
    </section>
  );
}
