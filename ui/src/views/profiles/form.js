// The profile form's state and the rules by which its controls change it. Each
// rule takes the state and gives a new one; nothing is changed in place.
//
// State: { draft, addressText, dnsText }, where draft is the working copy of the
// profile and the two texts are what the address and DNS inputs show.

import { parseCidr } from '../../checks.js';

/** The address text used when "Estática" is chosen with nothing typed yet. */
export const DEFAULT_ADDRESS = '192.168.1.100/24';

/** The form's state for a profile opened in the editor. */
export function formFromProfile(profile) {
  const { ipv4, dns } = profile;
  return {
    draft: profile,
    addressText: ipv4.mode === 'static' ? `${ipv4.address}/${ipv4.prefix}` : '',
    dnsText: dns.mode === 'manual' ? dns.servers.join(', ') : '',
  };
}

/**
 * The form and the profile it was filled from, for a form that has just been
 * given `profile` as the one stored now (a save made while it was open): a form
 * the user has not changed since it was filled takes it; a changed one keeps the
 * user's changes.
 */
export function refilled(filled, profile) {
  if (sameValue(profile, filled.from)) return filled;
  if (!sameValue(filled.form, formFromProfile(filled.from))) return filled;
  return { from: profile, form: formFromProfile(profile) };
}

/** Whether two records read from JSON hold the same values. */
function sameValue(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  return (
    keys.length === Object.keys(b).length &&
    keys.every((key) => Object.hasOwn(b, key) && sameValue(a[key], b[key]))
  );
}

const withDraft = (form, changes) => ({ ...form, draft: { ...form.draft, ...changes } });

/** Changes plain members of the working copy (name, colour, adapter, …). */
export const setFields = withDraft;

/**
 * Reads an address text into a static IPv4 setting. An unreadable text keeps what
 * precedes its first "/" as the address, with the prefix 24, so that the checks
 * can point at it. The gateway is the one given, else the one already set.
 */
export function withAddress(form, text, gateway = null) {
  const parsed = parseCidr(text);
  const address = parsed ? parsed.address : text.split('/')[0];
  const prefix = parsed ? parsed.prefix : 24;
  const current = form.draft.ipv4;
  const keep = current.mode === 'static' ? (current.gateway ?? null) : null;
  const ipv4 = { mode: 'static', address, prefix, gateway: gateway ?? keep };
  return { ...withDraft(form, { ipv4 }), addressText: text };
}

/** "Automática (DHCP)": the address text stays for a later "Estática". */
export const withDhcp = (form) => withDraft(form, { ipv4: { mode: 'dhcp' } });

/** "Estática": restores address and prefix from the address text. */
export const withStatic = (form) => withAddress(form, form.addressText || DEFAULT_ADDRESS);

/** The gateway input: an empty field means no gateway. */
export function withGateway(form, text) {
  return withDraft(form, { ipv4: { ...form.draft.ipv4, gateway: text === '' ? null : text } });
}

const SERVER_SEPARATORS = /[\s,;]+/;

/** Reads a DNS text into manual servers, in order, duplicates included. */
export function withDns(form, text) {
  const servers = text.split(SERVER_SEPARATORS).filter((s) => s !== '');
  return { ...withDraft(form, { dns: { mode: 'manual', servers } }), dnsText: text };
}

/** "Automático": the DNS text stays for a later "Manual". */
export const withAutoDns = (form) => withDraft(form, { dns: { mode: 'auto' } });

/** "Manual": the servers come from the DNS text. */
export const withManualDns = (form) => withDns(form, form.dnsText);

/** The first four IPv4 DNS servers of an adapter, as the DNS input shows them. */
const ipv4Servers = (servers) =>
  servers
    .filter((s) => !s.includes(':'))
    .slice(0, 4)
    .join(', ');

/**
 * "Copiar actual": the adapter's first address, its gateway and its IPv4 DNS
 * servers. The adapter must have an IPv4 address; the caller checks that.
 */
export function withAdapterState(form, adapter) {
  const next = withAddress(form, adapter.ipv4[0], adapter.gateway);
  return adapter.dns.length === 0 ? next : withDns(next, ipv4Servers(adapter.dns));
}

/** Appends a Wi-Fi rule unless one with exactly that SSID exists. */
export function withSsid(form, ssid) {
  const { rules } = form.draft;
  if (rules.some((r) => r.ssid === ssid)) return form;
  return withDraft(form, { rules: [...rules, { kind: 'wifiSsid', ssid }] });
}

/** Removes every rule with that SSID. */
export function withoutSsid(form, ssid) {
  return withDraft(form, { rules: form.draft.rules.filter((r) => r.ssid !== ssid) });
}
