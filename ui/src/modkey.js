/** The command key as the page names it: "⌘" on a Mac, else "Ctrl". */
export function modKeyLabel(userAgent = navigator.userAgent) {
  return userAgent.includes('Mac') ? '⌘' : 'Ctrl';
}
