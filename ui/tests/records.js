// Records as the back end sends them, for the unit and the browser tests: each
// builder gives a complete record, and a test names only what matters to it.

/** A stored profile: DHCP, automatic DNS, no rules, no shortcut. */
export const profile = (fields = {}) => ({
  id: '11111111-1111-4111-8111-111111111111',
  name: 'Oficina',
  color: '#16a34a',
  adapter: 'eth0',
  ipv4: { mode: 'dhcp' },
  dns: { mode: 'auto' },
  rules: [],
  autoApply: false,
  hotkey: null,
  ...fields,
});

/** An adapter that is up, without addresses, gateway or DNS servers. */
export const adapter = (fields = {}) => ({
  name: 'eth0',
  displayName: 'eth0',
  mac: null,
  kind: 'ethernet',
  up: true,
  ipv4: [],
  gateway: null,
  dns: [],
  ...fields,
});

/** The status answer; every other field is a member of its settings. */
export const status = ({ ssid = 'HogarNet', platform = 'linux', ...settings } = {}) => ({
  ssid,
  settings: {
    autoswitch: true,
    notify: true,
    startMinimized: true,
    activeProfile: null,
    ...settings,
  },
  platform,
});

/** A history entry: a manual switch that succeeded, on the Wi-Fi "Casa". */
export const historyEntry = (fields = {}) => ({
  at: '2026-03-14T09:26:53Z',
  profileId: '5f0c1b9e-3d7a-4c2e-9a51-0d6f8e2b7c41',
  profileName: 'Oficina',
  ssid: 'Casa',
  ok: true,
  message: null,
  trigger: 'manual',
  ...fields,
});
