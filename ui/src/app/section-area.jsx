import { DiagnosticsPage } from '../views/diagnostics.jsx';
import { HistoryPage } from '../views/history.jsx';
import { EmptyState, ProfileDetail, ProfileEditor, ProfileList } from '../views/profiles.jsx';
import { SettingsPage } from '../views/settings.jsx';

/**
 * The current section's view. Each view exists only while its section shows,
 * so its own state lasts one visit.
 */
export function SectionArea({ state, derived, actions }) {
  const { profiles, adapters, status, edited, editSession, section } = state;
  switch (section) {
    case 'profiles':
      return (
        <div class="split">
          <ProfileList
            profiles={derived.shownProfiles}
            active={derived.active}
            applying={state.applying}
            selected={state.selected}
            onSelect={actions.select}
            onApply={actions.apply}
            onEdit={actions.edit}
            onReorder={actions.reorder}
          />
          <div class="detail">
            {edited ? (
              // A new id means another profile: the editor starts afresh.
              <ProfileEditor
                key={edited.id}
                initial={edited}
                adapters={adapters}
                platform={status?.platform ?? ''}
                currentSsid={status?.ssid ?? null}
                onCancel={actions.closeEditor}
                onSaved={(list, warnings) => actions.saved(editSession, edited.id, list, warnings)}
                onDelete={() => actions.remove(editSession, edited.id)}
                onError={actions.error}
              />
            ) : derived.selectedProfile ? (
              <ProfileDetail
                profile={derived.selectedProfile}
                adapter={adapters.find((a) => a.name === derived.selectedProfile.adapter) ?? null}
              />
            ) : (
              <EmptyState hasProfiles={profiles.length > 0} />
            )}
          </div>
        </div>
      );
    case 'diagnostics':
      return <DiagnosticsPage adapters={adapters} />;
    case 'history':
      return <HistoryPage />;
    case 'settings':
      return status ? (
        <SettingsPage
          status={status}
          onChange={actions.changeSettings}
          onImported={actions.imported}
          onError={actions.error}
          onInfo={actions.info}
        />
      ) : null;
    default:
      return null;
  }
}
