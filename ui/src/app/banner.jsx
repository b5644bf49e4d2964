export function SuggestionBanner({ ssid, profile, onApply, onDismiss }) {
  return (
    <div class="banner" role="status">
      <span>
        Estás en <b>{ssid ?? ''}</b>. ¿Aplicar «{profile.name}»?
      </span>
      <button type="button" class="btn primary sm" onClick={onApply}>
        Aplicar
      </button>
      <button type="button" class="btn ghost sm" onClick={onDismiss}>
        Ahora no
      </button>
    </div>
  );
}
