import { expect, test } from 'vitest';
import { diagnosticAdvice } from '../../src/views/diagnostics.jsx';

const LOCAL_NETWORK =
  'macOS bloquea el acceso a tu red local: activa Torvane en Ajustes del Sistema › Privacidad y seguridad › Red local.';
const GATEWAY = 'La puerta de enlace no responde: revisa cable/Wi-Fi o la IP estática del perfil.';
const INTERNET =
  'Hay red local pero no salida a Internet: revisa la puerta de enlace o un proxy/firewall.';
const DNS = 'Internet funciona pero el DNS no resuelve: prueba un DNS manual (1.1.1.1).';

const check = (name, ok, detail = ok ? 'responde' : 'sin respuesta') => ({
  name,
  ok,
  ms: ok ? 12 : null,
  detail,
});
const ping = (ok, detail) => check('Ping 192.168.1.1', ok, detail);
const tcp = (ok) => check('TCP 1.1.1.1:443', ok);
const dns = (ok) => check('DNS example.org', ok);
const https = (ok) => check('HTTPS example.org', ok);
const NO_ROUTE = 'sin respuesta (No route to host)';

test.each([
  [
    'blocked local network',
    [ping(false, NO_ROUTE), tcp(true), dns(true), https(true)],
    LOCAL_NETWORK,
  ],
  ['no route, Internet down too', [ping(false, NO_ROUTE), tcp(false), dns(false)], GATEWAY],
  ['no route, no Internet check', [ping(false, NO_ROUTE)], GATEWAY],
  ['silent gateway, Internet up', [ping(false, 'sin respuesta'), tcp(true), dns(true)], GATEWAY],
  ['gateway without detail', [ping(false, null), tcp(true)], GATEWAY],
  ['no Internet', [ping(true), tcp(false), dns(false), https(false)], INTERNET],
  ['no Internet, no gateway check', [tcp(false), dns(true)], INTERNET],
  ['no name resolution', [ping(true), tcp(true), dns(false)], DNS],
  ['first failure decides', [tcp(true), dns(false), https(false)], DNS],
  ['web server', [ping(true), tcp(true), dns(true), https(false)], 'Fallo en HTTPS example.org'],
  [
    'names are case-sensitive',
    [check('ping 10.0.0.1', false), tcp(false)],
    'Fallo en ping 10.0.0.1',
  ],
  ['names must begin so', [check('Gateway Ping', false), tcp(true)], 'Fallo en Gateway Ping'],
  ['lower-case dns', [tcp(true), check('dns example.org', false)], 'Fallo en dns example.org'],
])('%s', (_case, results, advice) => {
  expect(diagnosticAdvice(results)).toBe(advice);
});
