// The global shortcut of a profile: its capture from a key press, its field in
// the form and its label in the list.

import { keyAction, takeKeyPress } from '../../app/keyboard.js';

const DIGIT_CODE = /^Digit([0-9])$/;
const LETTER_CODE = /^Key([A-Z])$/;
const FUNCTION_CODE = /^F[0-9]{1,2}$/;

/**
 * The global shortcut text of a key press ("CmdOrCtrl+Alt+1", "Alt+Shift+F5"), or
 * null. The key is read from the physical key code, so the layout does not matter.
 */
export function hotkeyFromEvent(event) {
  const parts = [];
  if (event.ctrlKey || event.metaKey) parts.push('CmdOrCtrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  const code = event.code ?? '';
  const key =
    DIGIT_CODE.exec(code)?.[1] ??
    LETTER_CODE.exec(code)?.[1] ??
    (FUNCTION_CODE.test(code) ? code : null);
  if (key === null || parts.length === 0) return null;
  return [...parts, key].join('+');
}

/** A shortcut as the page shows it: its first "CmdOrCtrl" as the command key's label. */
export function hotkeyLabel(hotkey, modKey) {
  return hotkey.replace('CmdOrCtrl', modKey);
}

/**
 * Presses without Alt and Shift that the page keeps even in the shortcut field
 * (new profile, the other sections): they leave the edit, so they are not recorded.
 */
function leftToPage(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return false;
  const action = keyAction(event, 'profiles');
  return (
    action?.type === 'new-profile' || (action?.type === 'section' && action.section !== 'profiles')
  );
}

/**
 * The read-only shortcut field: a key press records its combination, Backspace
 * and Delete clear it, Tab moves on.
 */
export function HotkeyField({ value, modKey, onChange }) {
  const onKeyDown = (e) => {
    if (e.key === 'Backspace' || e.key === 'Delete') {
      onChange(null);
      return;
    }
    if (e.key === 'Tab') return;
    e.preventDefault();
    // With Alt or Shift besides Ctrl/⌘ the press is the field's, so that
    // Ctrl+Alt+2 or Ctrl+Shift+N become shortcuts instead of leaving the edit.
    if ((e.ctrlKey || e.metaKey) && (e.altKey || e.shiftKey)) takeKeyPress(e);
    else if (leftToPage(e)) return;
    const hotkey = hotkeyFromEvent(e);
    if (hotkey !== null) onChange(hotkey);
  };
  return (
    <label>
      Atajo global
      <input
        class="mono"
        readOnly
        value={value ?? ''}
        placeholder={`Pulsa una combinación, p. ej. ${modKey}+Alt+1`}
        onKeyDown={onKeyDown}
      />
    </label>
  );
}
