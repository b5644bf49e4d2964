// The profile record as the page builds and shows it.

/** The colours offered for a profile, in the order the form shows them. */
export const PROFILE_COLORS = [
  '#2563eb',
  '#16a34a',
  '#f59e0b',
  '#dc2626',
  '#9333ea',
  '#0891b2',
  '#64748b',
];

/** Public resolvers offered as one-click DNS choices. */
export const DNS_PRESETS = [
  { label: 'Cloudflare', servers: ['1.1.1.1', '1.0.0.1'] },
  { label: 'Google', servers: ['8.8.8.8', '8.8.4.4'] },
  { label: 'Quad9', servers: ['9.9.9.9', '149.112.112.112'] },
];

/** The blank profile a new edit starts from, for the given adapter name. */
export function newProfile(adapter) {
  return {
    id: crypto.randomUUID(),
    name: '',
    color: PROFILE_COLORS[0],
    adapter,
    ipv4: { mode: 'dhcp' },
    dns: { mode: 'auto' },
    rules: [],
    autoApply: false,
    hotkey: null,
  };
}

/** One line: "DHCP · DNS auto", "192.168.1.50/24 · 1.1.1.1, 8.8.8.8". */
export function profileSummary(profile) {
  const { ipv4, dns } = profile;
  const address = ipv4.mode === 'dhcp' ? 'DHCP' : `${ipv4.address}/${ipv4.prefix}`;
  const servers = dns.mode === 'auto' ? 'DNS auto' : dns.servers.join(', ');
  return `${address} · ${servers}`;
}
