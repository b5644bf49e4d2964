import { api, failureText } from '../api.js';
import { newProfile } from '../views/profiles.jsx';
import { keyAction } from './keyboard.js';
import { shownProfiles } from './state.js';

const ignore = () => {};

/**
 * What the page does on behalf of its views, its events and the keyboard.
 * `now()` gives the state as it stands when an operation runs, not as it
 * stood when the operation was made.
 */
export function pageActions(dispatch, toasts, now) {
  const replace = (type, key) => (value) => dispatch({ type, [key]: value });
  const error = (text) => toasts.push(text, 'error');
  // Set from a press or click that may open an editor until the page has drawn
  // it, with the caret in its name: a digit pressed in between was typed for the
  // name and applies nothing.
  let opening = false;
  const showEditor = (action) => {
    opening = true;
    dispatch(action);
  };
  const settings = settingsChanges(dispatch, now);
  const toSection = (section) =>
    section === 'profiles'
      ? showEditor({ type: 'section', section })
      : dispatch({ type: 'section', section });

  return {
    error,
    info: (text) => toasts.push(text, 'ok'),
    section: toSection,
    startNewProfile: () =>
      showEditor({ type: 'new-profile', profile: newProfile(now().adapters[0]?.name ?? '') }),
    select: (id) => dispatch({ type: 'select', id }),
    edit: (profile) => showEditor({ type: 'edit', profile: structuredClone(profile) }),
    /** The page has drawn the state that the last actions asked for. */
    drawn: () => {
      opening = false;
    },
    closeEditor: () => dispatch({ type: 'close-editor' }),
    dismissSuggestion: () => dispatch({ type: 'dismiss-suggestion' }),

    async apply(id) {
      // The name as the list stood when the apply was asked for.
      const name = now().profiles.find((p) => p.id === id)?.name ?? '';
      try {
        await api.applyProfile(id);
      } catch {
        // What went wrong after "apply-started" arrives with "apply-finished".
        return;
      }
      toasts.push(`«${name}» aplicado`);
    },

    reorder(ids) {
      dispatch({ type: 'reorder-asked', ids });
      api.reorderProfiles(ids).then(
        (profiles) => dispatch({ type: 'reordered', ids, profiles }),
        () => dispatch({ type: 'reorder-failed', ids }),
      );
    },

    /** A save's answer; `session` is the edit it was made in. */
    saved(session, id, profiles, warnings) {
      dispatch({ type: 'saved', session, id, profiles });
      for (const warning of warnings ?? []) toasts.push(warning, 'warn');
      toasts.push('Perfil guardado', 'ok');
    },

    remove: (session, id) =>
      api
        .deleteProfile(id)
        .then((profiles) => dispatch({ type: 'deleted', session, id, profiles }), ignore),

    changeSettings: settings.change,

    imported(profiles) {
      dispatch({ type: 'profiles', profiles });
      toasts.push(`${profiles.length} perfiles tras importar`, 'ok');
    },

    /** The three loads at once; all of them, or none and one toast. */
    loadAll() {
      Promise.all([api.listProfiles(), api.listAdapters(), api.getStatus()]).then(
        ([profiles, adapters, status]) => dispatch({ type: 'loaded', profiles, adapters, status }),
        (failure) => error(failureText(failure)),
      );
    },

    /** The back end's events, by name. */
    events: {
      'ssid-changed': (payload) => dispatch({ type: 'ssid-changed', ssid: payload ?? null }),
      'apply-started': (payload) => dispatch({ type: 'apply-started', id: payload }),
      'apply-finished': (payload) => {
        dispatch({ type: 'apply-finished' });
        const shown = settings.shown();
        api.getStatus().then(
          // Read before a settings answer shown since: that answer's flags are newer.
          (status) =>
            dispatch({ type: 'status', status, keepSettings: settings.shown() !== shown }),
          ignore,
        );
        api.listAdapters().then(replace('adapters', 'adapters'), ignore);
        if (payload?.ok === false) error(payload.message ?? 'Error');
      },
      'profile-suggested': (payload) => dispatch({ type: 'profile-suggested', id: payload }),
      navigate: toSection,
    },

    key(event) {
      const action = keyAction(event, now().section);
      if (action === null) return;
      switch (action.type) {
        case 'new-profile':
          return this.startNewProfile();
        case 'section':
          return this.section(action.section);
        case 'apply-at': {
          if (opening) return;
          const profile = shownProfiles(now())[action.index];
          if (profile) this.apply(profile.id);
          return;
        }
        case 'close-editor':
          return this.closeEditor();
      }
    },
  };
}

/**
 * The settings view's changes. The flags the user has set and that are still
 * unanswered are kept here, not in the view, which a visit elsewhere discards:
 * each change, in this visit or a later one, goes back with them, so that no
 * answer brings back a flag the user has since changed. An answer overtaken by
 * the answer to a later change is not shown, since that one carries it too.
 */
function settingsChanges(dispatch, now) {
  let asked = {};
  let unanswered = 0;
  // Changes are numbered as sent; `shown` is the newest one whose answer the
  // status copy shows, so it grows with every answer shown.
  let sent = 0;
  let shown = 0;

  // `settings`: the status copy's settings with the one flag the user changed.
  const change = async (settings) => {
    const held = now().status?.settings ?? {};
    for (const [key, value] of Object.entries(settings)) {
      if (held[key] !== value) asked = { ...asked, [key]: value };
    }
    const wanted = { ...settings, ...asked };
    const number = ++sent;
    unanswered += 1;
    try {
      await api.setSettings(wanted);
      if (number > shown) {
        shown = number;
        dispatch({ type: 'settings', settings: wanted });
      }
    } catch {
      // Not shown: the boxes keep the state in force.
    } finally {
      unanswered -= 1;
      if (unanswered === 0) asked = {};
    }
  };
  return { change, shown: () => shown };
}
