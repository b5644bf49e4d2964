// The back end's commands, one entry each, with exactly the argument keys that
// the back end reads. Every call goes through the window's page bridge; a failure
// rejects with the back end's error text, unchanged. The calls are async so that
// a bridge that throws still yields a rejected promise.
const invoke = async (command, args = {}) => window.__TORVANE__.invoke(command, args);

export const api = {
  listProfiles: () => invoke('list_profiles'),
  listAdapters: () => invoke('list_adapters'),
  getStatus: () => invoke('get_status'),
  saveProfile: (profile) => invoke('save_profile', { profile }),
  deleteProfile: (id) => invoke('delete_profile', { id }),
  reorderProfiles: (ids) => invoke('reorder_profiles', { ids }),
  applyProfile: (id) => invoke('apply_profile', { id }),
  previewPlan: (profile) => invoke('preview_plan', { profile }),
  setSettings: (settings) => invoke('set_settings', { settings }),
  runDiagnostics: (gateway) => invoke('run_diagnostics', { gateway: gateway ?? null }),
  exportProfiles: (path, password) => invoke('export_profiles', { path, password }),
  importProfiles: (path, password) => invoke('import_profiles', { path, password }),
  getHistory: () => invoke('get_history'),
  getAutostart: () => invoke('get_autostart'),
  setAutostart: (on) => invoke('set_autostart', { on }),
};

/** Subscribes to a back-end event; resolves to the function that ends it. */
export const listen = async (event, handler) => window.__TORVANE__.listen(event, handler);

/** The host's file dialogs: a path, or null when the user cancels. */
export const dialogs = {
  open: async (options) => window.__TORVANE__.dialog.open(options),
  save: async (options) => window.__TORVANE__.dialog.save(options),
};

/** A caught failure as the page shows it: the back end's error text, unchanged. */
export function failureText(error) {
  if (typeof error === 'string') return error;
  return error instanceof Error ? error.message : String(error);
}
