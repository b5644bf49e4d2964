// A blank profile for a new edit, on the given adapter.

function uuidV4() {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // randomUUID exists only in secure contexts; the same version-4 form otherwise.
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function newProfile(adapter) {
  return {
    id: uuidV4(),
    name: '',
    color: '#2563eb',
    adapter,
    ipv4: { mode: 'dhcp' },
    dns: { mode: 'auto' },
    rules: [],
    autoApply: false,
    hotkey: null,
  };
}
