import { describe, expect, test } from 'vitest';
import { isIp, parseCidr, parseIpv4, prefixMask, validateProfile } from '../../src/checks.js';

describe('parseIpv4', () => {
  test.each([
    ['0.0.0.0', 0],
    ['192.168.1.10', 0xc0a8010a],
    ['255.255.255.255', 0xffffffff],
    ['192.168.001.010', 0xc0a8010a],
    ['  10.0.0.1\t', 0x0a000001],
    ['000.000.000.001', 1],
  ])('%j is %i', (text, value) => {
    expect(parseIpv4(text)).toBe(value);
  });

  test.each([
    '',
    '   ',
    '1.2.3',
    '1.2.3.4.5',
    '1.2.3.256',
    '1.2.3.-1',
    '1..2.3',
    '1.2.3.4.',
    '0001.2.3.4',
    '1.2.3.4/24',
    '1.2.3. 4',
    '1.2.3.+4',
    '1.2.3.0x1',
    '1.2.3.１',
    'a.b.c.d',
    null,
    undefined,
    16909060,
  ])('%j is refused', (text) => {
    expect(parseIpv4(text)).toBeNull();
  });

  test('the result is unsigned', () => {
    expect(parseIpv4('200.0.0.1')).toBeGreaterThan(0x7fffffff);
  });
});

describe('isIp', () => {
  test.each([
    ['1.1.1.1', true],
    [' 8.8.8.8 ', true],
    ['010.0.0.1', true],
    ['::1', true],
    ['fe80::1', true],
    ['FE80::1', true],
    ['2001:db8::abcd:ef01', true],
    [':', true],
    ['1:2:3:4:5:6:7:8:9', true],
    ['::ffff:1.2.3.4', false],
    ['fe80::1%3', false],
    ['[::1]', false],
    ['fe80::g', false],
    ['abcd', false],
    ['1.2.3', false],
    ['', false],
    ['   ', false],
    ['dns.example', false],
  ])('%j is %s', (text, ok) => {
    expect(isIp(text)).toBe(ok);
  });
});

describe('prefixMask', () => {
  test.each([
    [0, 0],
    [1, 0x80000000],
    [8, 0xff000000],
    [16, 0xffff0000],
    [24, 0xffffff00],
    [31, 0xfffffffe],
    [32, 0xffffffff],
  ])('/%i is %i', (prefix, mask) => {
    expect(prefixMask(prefix)).toBe(mask);
  });
});

describe('parseCidr', () => {
  test.each([
    ['10.0.0.1/8', { address: '10.0.0.1', prefix: 8 }],
    ['10.0.0.1', { address: '10.0.0.1', prefix: 24 }],
    ['  192.168.1.50/32  ', { address: '192.168.1.50', prefix: 32 }],
    ['192.168.1.50/ 16 ', { address: '192.168.1.50', prefix: 16 }],
    ['192.168.1.50/1', { address: '192.168.1.50', prefix: 1 }],
    ['192.168.1.50/24/7', { address: '192.168.1.50', prefix: 24 }],
    ['192.168.1.50/24.0', { address: '192.168.1.50', prefix: 24 }],
    ['192.168.1.050/024', { address: '192.168.1.050', prefix: 24 }],
    // The address text comes back as cut, blanks before the "/" included.
    ['10.0.0.1 /24', { address: '10.0.0.1 ', prefix: 24 }],
  ])('%j', (text, result) => {
    expect(parseCidr(text)).toEqual(result);
  });

  test.each([
    '10.0.0.1/0',
    '10.0.0.1/',
    '10.0.0.1/ ',
    '10.0.0.1/33',
    '10.0.0.1/24.5',
    '10.0.0.1/abc',
    '10.0.0.1/0x18',
    '10.0.0.1/-24',
    '10.0.0.1/Infinity',
    '10.0.0/24',
    '/24',
    '',
    'fe80::1/64',
  ])('%j is refused', (text) => {
    expect(parseCidr(text)).toBeNull();
  });
});

describe('validateProfile', () => {
  const base = () => ({
    id: '7b0c3f5e-2f7e-4d0a-9a55-3f0f1c2d4e5a',
    name: 'Oficina',
    color: null,
    adapter: 'eth0',
    ipv4: { mode: 'static', address: '192.168.1.10', prefix: 24, gateway: '192.168.1.1' },
    dns: { mode: 'manual', servers: ['1.1.1.1', '8.8.8.8'] },
    rules: [],
    autoApply: false,
    hotkey: null,
  });
  const withIpv4 = (patch) => (p) => ({ ...p, ipv4: { ...p.ipv4, ...patch } });
  const withServers = (servers) => (p) => ({ ...p, dns: { mode: 'manual', servers } });

  test.each([
    ['a complete static profile', (p) => p, {}],
    [
      'DHCP and automatic DNS',
      (p) => ({ ...p, ipv4: { mode: 'dhcp' }, dns: { mode: 'auto' } }),
      {},
    ],
    ['a blank name', (p) => ({ ...p, name: ' \t ' }), { name: 'Ponle un nombre' }],
    ['an adapter of blanks is a name', (p) => ({ ...p, adapter: ' ' }), {}],
    [
      'empty name and adapter',
      (p) => ({ ...p, name: '', adapter: '' }),
      { name: 'Ponle un nombre', adapter: 'Elige un adaptador' },
    ],
    ['a bad address', withIpv4({ address: '192.168.1' }), { address: 'IP no válida' }],
    ['no gateway (null)', withIpv4({ gateway: null }), {}],
    ['no gateway (empty)', withIpv4({ gateway: '' }), {}],
    ['no gateway (absent)', withIpv4({ gateway: undefined }), {}],
    [
      'a bad gateway',
      withIpv4({ gateway: '192.168.1.x' }),
      { gateway: 'Puerta de enlace no válida' },
    ],
    [
      'bad address and bad gateway',
      withIpv4({ address: 'x', gateway: 'y' }),
      { address: 'IP no válida', gateway: 'Puerta de enlace no válida' },
    ],
    ['bad address, good gateway', withIpv4({ address: '300.1.1.1' }), { address: 'IP no válida' }],
    [
      'gateway in another /24',
      withIpv4({ gateway: '192.168.2.1' }),
      { gateway: 'Fuera de la subred' },
    ],
    ['the same gateway in a /16', withIpv4({ gateway: '192.168.2.1', prefix: 16 }), {}],
    [
      'gateway equal to the address',
      withIpv4({ gateway: '192.168.1.10' }),
      { gateway: 'No puede ser la propia IP' },
    ],
    [
      'gateway equal to the address with leading zeros',
      withIpv4({ gateway: '192.168.1.010' }),
      { gateway: 'No puede ser la propia IP' },
    ],
    [
      'a /32 with the address as gateway',
      withIpv4({ prefix: 32, gateway: '192.168.1.10' }),
      {
        gateway: 'No puede ser la propia IP',
      },
    ],
    ['a /32 with another gateway', withIpv4({ prefix: 32 }), { gateway: 'Fuera de la subred' }],
    ['prefix 0 puts every gateway in the subnet', withIpv4({ prefix: 0, gateway: '10.9.9.9' }), {}],
    // Prefixes above 32 can come from an import; the back end refuses them on save.
    ['a prefix above 32 skips the subnet test', withIpv4({ prefix: 200, gateway: '10.9.9.9' }), {}],
    [
      'a prefix above 32 still finds its own IP',
      withIpv4({ prefix: 33, gateway: '192.168.1.10' }),
      {
        gateway: 'No puede ser la propia IP',
      },
    ],
    [
      'DHCP ignores a stale static address',
      (p) => ({ ...p, ipv4: { mode: 'dhcp', address: 'x' } }),
      {},
    ],
    ['no DNS server', withServers([]), { dns: 'Añade al menos un servidor' }],
    ['an IPv6 DNS server', withServers(['::1', 'fe80::1']), {}],
    [
      'a DNS name instead of an IP',
      withServers(['1.1.1.1', 'dns.google']),
      { dns: 'Algún DNS no es una IP' },
    ],
    ['four DNS servers', withServers(['1.1.1.1', '1.0.0.1', '8.8.8.8', '8.8.4.4']), {}],
    [
      'five DNS servers',
      withServers(['1.1.1.1', '1.0.0.1', '8.8.8.8', '8.8.4.4', '9.9.9.9']),
      { dns: 'Máximo 4' },
    ],
    [
      'five DNS servers, one invalid',
      withServers(['1.1.1.1', '1.0.0.1', '8.8.8.8', '8.8.4.4', 'nine']),
      { dns: 'Algún DNS no es una IP' },
    ],
    [
      'automatic DNS ignores stale servers',
      (p) => ({ ...p, dns: { mode: 'auto', servers: [] } }),
      {},
    ],
    [
      'every field wrong at once',
      (p) => ({
        ...p,
        name: '',
        adapter: '',
        ipv4: { mode: 'static', address: '', prefix: 24, gateway: 'gw' },
        dns: { mode: 'manual', servers: [] },
      }),
      {
        name: 'Ponle un nombre',
        adapter: 'Elige un adaptador',
        address: 'IP no válida',
        gateway: 'Puerta de enlace no válida',
        dns: 'Añade al menos un servidor',
      },
    ],
  ])('%s', (_, change, errors) => {
    expect(validateProfile(change(base()))).toEqual(errors);
  });

  test('does not change the profile', () => {
    const profile = base();
    const copy = structuredClone(profile);
    validateProfile(profile);
    expect(profile).toEqual(copy);
  });
});
