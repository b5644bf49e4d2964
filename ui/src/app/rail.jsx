import { modKeyLabel } from '../modkey.js';
import { SECTIONS } from './sections.js';

export function Rail({ section, onSection }) {
  const mod = modKeyLabel();
  return (
    <nav class="rail" aria-label="Secciones">
      <div class="brand" title="Torvane">
        ⇄
      </div>
      {SECTIONS.map(({ key, title, glyph }, i) => (
        <button
          key={key}
          type="button"
          class={key === section ? 'rail-btn on' : 'rail-btn'}
          title={`${title} (${mod}+${i + 1})`}
          aria-label={title}
          onClick={() => onSection(key)}
        >
          <span aria-hidden="true">{glyph}</span>
        </button>
      ))}
    </nav>
  );
}
