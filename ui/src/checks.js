// Checks of the profile form. Pure functions: the editor runs them after every
// change; the back end checks a saved profile again with its own rules.

const OCTET = /^[0-9]{1,3}$/;
const IPV6_LIKE = /^[0-9a-fA-F:]+$/;
const DECIMAL = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;

/** Dotted IPv4 text to its unsigned 32-bit number, or null. */
export function parseIpv4(text) {
  if (typeof text !== 'string') return null;
  const parts = text.trim().split('.');
  if (parts.length !== 4) return null;
  let value = 0;
  for (const part of parts) {
    if (!OCTET.test(part)) return null;
    const octet = Number(part);
    if (octet > 255) return null;
    value = value * 256 + octet;
  }
  return value;
}

/** Whether a DNS server text is acceptable: IPv4, or something shaped like IPv6. */
export function isIp(text) {
  if (parseIpv4(text) !== null) return true;
  if (typeof text !== 'string') return false;
  const trimmed = text.trim();
  return IPV6_LIKE.test(trimmed) && trimmed.includes(':');
}

/** Network mask of a prefix length as an unsigned 32-bit number. */
export function prefixMask(prefix) {
  if (!(prefix > 0)) return 0;
  if (prefix >= 32) return 0xffffffff;
  return (0xffffffff << (32 - Math.floor(prefix))) >>> 0;
}

/** "address/prefix" to { address, prefix }, or null; without "/" the prefix is 24. */
export function parseCidr(text) {
  if (typeof text !== 'string') return null;
  const pieces = text.trim().split('/');
  const address = pieces[0];
  if (parseIpv4(address) === null) return null;
  if (pieces.length < 2) return { address, prefix: 24 };
  const prefixText = pieces[1].trim();
  if (prefixText !== '' && !DECIMAL.test(prefixText)) return null;
  const prefix = prefixText === '' ? 0 : Number(prefixText);
  if (!Number.isInteger(prefix) || prefix < 1 || prefix > 32) return null;
  return { address, prefix };
}

const MAX_DNS_SERVERS = 4;

/**
 * Messages by field key ("name", "adapter", "address", "gateway", "dns") for a
 * profile; an empty object means it passes.
 */
export function validateProfile(profile) {
  // The checks of one key exclude one another, so no message is ever replaced.
  const errors = {};

  if (profile.name.trim() === '') errors.name = 'Ponle un nombre';
  if (profile.adapter === '') errors.adapter = 'Elige un adaptador';

  const ipv4 = profile.ipv4;
  if (ipv4.mode === 'static') {
    const address = parseIpv4(ipv4.address);
    if (address === null) errors.address = 'IP no válida';

    const gatewayText = ipv4.gateway;
    if (gatewayText != null && gatewayText !== '') {
      const gateway = parseIpv4(gatewayText);
      if (gateway === null) {
        errors.gateway = 'Puerta de enlace no válida';
      } else if (address !== null) {
        // An imported or hand-edited profile may carry a prefix outside 0-32:
        // the subnet test is skipped then, and the back end refuses the prefix.
        const prefix = ipv4.prefix;
        const knownPrefix = Number.isInteger(prefix) && prefix >= 0 && prefix <= 32;
        const mask = knownPrefix ? prefixMask(prefix) : 0;
        if (knownPrefix && (gateway & mask) >>> 0 !== (address & mask) >>> 0) {
          errors.gateway = 'Fuera de la subred';
        } else if (gateway === address) {
          errors.gateway = 'No puede ser la propia IP';
        }
      }
    }
  }

  const dns = profile.dns;
  if (dns.mode === 'manual') {
    const servers = dns.servers;
    if (servers.length === 0) errors.dns = 'Añade al menos un servidor';
    else if (!servers.every(isIp)) errors.dns = 'Algún DNS no es una IP';
    else if (servers.length > MAX_DNS_SERVERS) errors.dns = 'Máximo 4';
  }

  return errors;
}
