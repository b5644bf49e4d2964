// The page's state and the one place that changes it. Every change is an
// action, so that answers, events and input, which interleave freely, each
// touch only their own piece.

export const initialState = {
  profiles: [],
  // The order of the newest drop that the back end has not answered yet. The list
  // shows it meanwhile, so that a further drop builds on it.
  pendingOrder: null,
  adapters: [],
  status: null,
  selected: null,
  edited: null,
  // Counts the edits begun. A save or delete answers for the edit it was made in,
  // which the user may have left for another by then.
  editSession: 0,
  applying: null,
  suggested: null,
  section: 'profiles',
};

export function reducer(state, action) {
  switch (action.type) {
    case 'loaded':
      return {
        ...state,
        profiles: action.profiles,
        adapters: action.adapters,
        status: action.status,
      };
    case 'profiles':
      // An import merges by id: it may have replaced the profile being edited.
      return {
        ...state,
        profiles: action.profiles,
        edited: storedEdit(state.edited, state.edited?.id, action.profiles),
      };
    case 'reorder-asked':
      return { ...state, pendingOrder: action.ids };
    case 'reordered':
      // An answer overtaken by a later drop still brings the stored list.
      return {
        ...state,
        profiles: action.profiles,
        pendingOrder: orderAfterAnswer(state, action.ids),
      };
    case 'reorder-failed':
      return { ...state, pendingOrder: orderAfterAnswer(state, action.ids) };
    case 'adapters':
      return { ...state, adapters: action.adapters };
    case 'status':
      // Flags stored since the status was read stay; the active profile is the
      // back end's to say.
      return action.keepSettings && state.status
        ? {
            ...state,
            status: {
              ...action.status,
              settings: {
                ...state.status.settings,
                activeProfile: action.status.settings.activeProfile,
              },
            },
          }
        : { ...state, status: action.status };
    case 'settings':
      // The active profile is the back end's to say; the copy sent may be older.
      return state.status
        ? {
            ...state,
            status: {
              ...state.status,
              settings: { ...action.settings, activeProfile: state.status.settings.activeProfile },
            },
          }
        : state;
    case 'ssid-changed':
      // Before the first status copy there is nothing to update.
      return state.status ? { ...state, status: { ...state.status, ssid: action.ssid } } : state;
    case 'apply-started':
      return { ...state, applying: action.id };
    case 'apply-finished':
      return { ...state, applying: null, suggested: null };
    case 'profile-suggested':
      return { ...state, suggested: action.id };
    case 'dismiss-suggestion':
      return { ...state, suggested: null };
    case 'section':
      return { ...state, section: action.section };
    case 'new-profile':
      return {
        ...state,
        section: 'profiles',
        edited: action.profile,
        editSession: state.editSession + 1,
      };
    case 'select':
      return { ...state, selected: action.id, edited: null };
    case 'edit':
      // "Editar" on the profile being edited goes on with the same edit.
      return state.edited?.id === action.profile.id
        ? { ...state, edited: action.profile }
        : { ...state, edited: action.profile, editSession: state.editSession + 1 };
    case 'close-editor':
      return state.edited === null ? state : { ...state, edited: null };
    case 'saved':
      if (stillEditing(state, action.session))
        return { ...state, profiles: action.profiles, selected: action.id, edited: null };
      // An edit of the same profile opened since: it now edits the stored one.
      return {
        ...state,
        profiles: action.profiles,
        edited: storedEdit(state.edited, action.id, action.profiles),
      };
    case 'deleted':
      if (stillEditing(state, action.session))
        return { ...state, profiles: action.profiles, selected: null, edited: null };
      // An edit of the same profile opened since would store it again.
      return {
        ...state,
        profiles: action.profiles,
        edited: state.edited?.id === action.id ? null : state.edited,
      };
    default:
      return state;
  }
}

/** The pending order once the drop of `ids` has its answer: kept only if a later drop made it. */
const orderAfterAnswer = (state, ids) => (state.pendingOrder === ids ? null : state.pendingOrder);

/**
 * The profile list in the order the user sees: that of the newest unanswered
 * drop, if any. Profiles the drop did not know of (saved since) go last, as the
 * back end puts them.
 */
export function shownProfiles(state) {
  const order = state.pendingOrder;
  if (order === null) return state.profiles;
  const place = (p) => {
    const at = order.indexOf(p.id);
    return at < 0 ? order.length : at;
  };
  return [...state.profiles].sort((a, b) => place(a) - place(b));
}

/** The edited profile once the profile `id` has been stored as in `profiles`. */
function storedEdit(edited, id, profiles) {
  if (edited?.id !== id) return edited;
  const stored = profiles.find((p) => p.id === id);
  return stored ? structuredClone(stored) : edited;
}

/** Whether the edit `session` is the one still open (shown or not). */
const stillEditing = (state, session) => state.edited !== null && state.editSession === session;

/** Values the views need that follow from the state. */
export function derive(state) {
  const byId = (id) => (id == null ? null : (state.profiles.find((p) => p.id === id) ?? null));
  const active = state.status?.settings?.activeProfile ?? null;
  return {
    shownProfiles: shownProfiles(state),
    active,
    activeProfile: byId(active),
    selectedProfile: byId(state.selected),
    suggestedProfile: byId(state.suggested),
  };
}
