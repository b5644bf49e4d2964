import { modKeyLabel } from '../../modkey.js';

/** The hint shown when nothing is selected or edited. */
export function EmptyState({ hasProfiles }) {
  return (
    <div class="empty">
      <div class="empty-glyph" aria-hidden="true">
        ⇄
      </div>
      {hasProfiles ? (
        <p>
          Selecciona un perfil, o pulsa <kbd>1</kbd>–<kbd>9</kbd> para aplicarlo al instante.
        </p>
      ) : (
        <p>
          Crea tu primer perfil con <kbd>{modKeyLabel()} N</kbd>. Después podrás cambiarlo desde la
          bandeja con dos clics.
        </p>
      )}
    </div>
  );
}
