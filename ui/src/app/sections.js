/** The page's sections, in the rail's order; Ctrl/⌘+1 to 4 follow it. */
export const SECTIONS = [
  { key: 'profiles', title: 'Perfiles', glyph: '◧' },
  { key: 'diagnostics', title: 'Diagnóstico', glyph: '◎' },
  { key: 'history', title: 'Historial', glyph: '☰' },
  { key: 'settings', title: 'Ajustes', glyph: '⚙' },
];
