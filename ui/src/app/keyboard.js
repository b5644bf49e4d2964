// The page-wide keyboard map. One handler on the window sees every key press
// after the focused element's own handlers; the first test that holds acts.

import { SECTIONS } from './sections.js';

const SECTION_DIGITS = SECTIONS.map((_, i) => String(i + 1));
const FORM_CONTROLS = 'input, textarea, select';

const inFormControl = (target) =>
  typeof target?.closest === 'function' && target.closest(FORM_CONTROLS) !== null;

/**
 * What a key press asks of the page, or null:
 *   { type: 'new-profile' }           Ctrl/⌘+N (with or without Shift)
 *   { type: 'section', section }      Ctrl/⌘+1 to 4
 *   { type: 'apply-at', index }       a digit 1 to 9 in the profiles section
 *   { type: 'close-editor' }          Escape
 * The two command-key entries also cancel the key's default action.
 */
export function keyAction(event, section) {
  const command = event.ctrlKey || event.metaKey;
  const key = event.key ?? '';
  if (command && key.toLowerCase() === 'n') {
    event.preventDefault();
    return { type: 'new-profile' };
  }
  if (command && SECTION_DIGITS.includes(key)) {
    event.preventDefault();
    return { type: 'section', section: SECTIONS[Number(key) - 1].key };
  }
  if (!command && !inFormControl(event.target) && /^[1-9]$/.test(key) && section === 'profiles') {
    return { type: 'apply-at', index: Number(key) - 1 };
  }
  if (key === 'Escape') return { type: 'close-editor' };
  return null;
}
