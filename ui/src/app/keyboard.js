// The page-wide keyboard map. One handler on the window sees every key press
// after the focused element's own handlers; the first test that holds acts.

import { SECTIONS } from './sections.js';

const SECTION_DIGITS = SECTIONS.map((_, i) => String(i + 1));
const FORM_CONTROLS = 'input, textarea, select';

const inFormControl = (target) =>
  typeof target?.closest === 'function' && target.closest(FORM_CONTROLS) !== null;

// Presses that the focused field has taken for itself.
const taken = new WeakSet();

/**
 * Keeps a press from the page's command keys (new profile, sections): the
 * focused field uses it. Escape still closes the editor.
 */
export function takeKeyPress(event) {
  taken.add(event);
}

/** Whether the focused field has taken this press for itself. */
export const isTakenKeyPress = (event) => taken.has(event);

/**
 * What a key press asks of the page, or null:
 *   { type: 'new-profile' }           Ctrl/⌘+N (with or without Shift)
 *   { type: 'section', section }      Ctrl/⌘+1 to 4
 *   { type: 'apply-at', index }       a digit 1 to 9 in the profiles section
 *   { type: 'close-editor' }          Escape
 * The two command-key entries also cancel the key's default action; a press
 * that a field has taken is not one of them.
 */
export function keyAction(event, section) {
  const command = event.ctrlKey || event.metaKey;
  const pageCommand = command && !taken.has(event);
  const key = event.key ?? '';
  if (pageCommand && key.toLowerCase() === 'n') {
    event.preventDefault();
    return { type: 'new-profile' };
  }
  if (pageCommand && SECTION_DIGITS.includes(key)) {
    event.preventDefault();
    return { type: 'section', section: SECTIONS[Number(key) - 1].key };
  }
  if (!command && !inFormControl(event.target) && /^[1-9]$/.test(key) && section === 'profiles') {
    return { type: 'apply-at', index: Number(key) - 1 };
  }
  if (key === 'Escape') return { type: 'close-editor' };
  return null;
}
