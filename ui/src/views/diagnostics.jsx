import { useRef, useState } from 'preact/hooks';
import { api } from '../api.js';

const ADVICE = {
  localNetwork:
    'macOS bloquea el acceso a tu red local: activa Torvane en Ajustes del Sistema › Privacidad y seguridad › Red local.',
  gateway: 'La puerta de enlace no responde: revisa cable/Wi-Fi o la IP estática del perfil.',
  internet:
    'Hay red local pero no salida a Internet: revisa la puerta de enlace o un proxy/firewall.',
  dns: 'Internet funciona pero el DNS no resuelve: prueba un DNS manual (1.1.1.1).',
};

/** Advice for a result list holding at least one failed check: only the first failure counts. */
export function diagnosticAdvice(results) {
  const failed = results.find((check) => !check.ok);
  if (!failed) return null;
  const name = failed.name;
  if (name.startsWith('Ping')) {
    const noRoute = (failed.detail ?? '').includes('No route to host');
    const tcpPassed = results.some((check) => check.ok && check.name.startsWith('TCP'));
    return noRoute && tcpPassed ? ADVICE.localNetwork : ADVICE.gateway;
  }
  if (name.startsWith('TCP')) return ADVICE.internet;
  if (name.startsWith('DNS')) return ADVICE.dns;
  return 'Fallo en ' + name;
}

/** The gateway of the first adapter that is up and has one, or null. */
export function diagnosisGateway(adapters) {
  return adapters.find((adapter) => adapter.up && adapter.gateway)?.gateway ?? null;
}

function CheckItem({ check }) {
  return (
    <li class={check.ok ? 'ok' : 'bad'}>
      <span class="ci">{check.ok ? '✓' : '✕'}</span>
      <span class="grow">
        {check.name}
        <small class="muted"> — {check.detail}</small>
      </span>
      {check.ms != null && <span class="mono muted">{check.ms} ms</span>}
    </li>
  );
}

export function DiagnosticsPage({ adapters }) {
  const [results, setResults] = useState(null);
  const [running, setRunning] = useState(false);
  // The disabled button only takes effect at the next render: a second click
  // landing before it must not start a second run.
  const busy = useRef(false);

  const run = async () => {
    if (busy.current) return;
    busy.current = true;
    setRunning(true);
    try {
      setResults(await api.runDiagnostics(diagnosisGateway(adapters)));
    } catch {
      // A failed run keeps the earlier results.
    } finally {
      busy.current = false;
      setRunning(false);
    }
  };

  const allPassed = results?.every((check) => check.ok);
  return (
    <section class="page">
      <div class="row">
        <div class="grow">
          <h2>Diagnóstico rápido</h2>
          <div class="muted">
            Puerta de enlace → Internet por IP → DNS → HTTPS. Sin privilegios de administrador.
          </div>
        </div>
        <button class="btn primary" disabled={running} aria-busy={running} onClick={run}>
          {running ? <span class="spinner" /> : 'Ejecutar'}
        </button>
      </div>
      {results && (
        <>
          <p class={allPassed ? 'verdict ok' : 'verdict bad'}>
            {allPassed ? 'Todo en orden' : diagnosticAdvice(results)}
          </p>
          <ol class="checks">
            {results.map((check, index) => (
              <CheckItem key={index} check={check} />
            ))}
          </ol>
        </>
      )}
    </section>
  );
}
