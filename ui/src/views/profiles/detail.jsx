const orDash = (list) => (list.length > 0 ? list.join(', ') : '—');

/** The live state of the selected profile's adapter. */
export function ProfileDetail({ profile, adapter }) {
  return (
    <div class="card">
      <h2>{profile.name}</h2>
      <p class="muted">
        Estado actual de <b>{profile.adapter}</b>
      </p>
      {adapter ? (
        <dl class="kv">
          <dt>Estado</dt>
          <dd>{adapter.up ? 'Conectado' : 'Desconectado'}</dd>
          <dt>IPv4</dt>
          <dd>{orDash(adapter.ipv4)}</dd>
          <dt>Puerta de enlace</dt>
          <dd>{adapter.gateway ?? '—'}</dd>
          <dt>DNS</dt>
          <dd>{orDash(adapter.dns)}</dd>
          <dt>MAC</dt>
          <dd>{adapter.mac ? <span class="mono">{adapter.mac}</span> : '—'}</dd>
        </dl>
      ) : (
        <p class="warn">El adaptador no está presente ahora mismo.</p>
      )}
    </div>
  );
}
