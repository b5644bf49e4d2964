// The "profiles" section: the list, the form, the adapter state and the hint.
export { ProfileList } from './profiles/list.jsx';
export { ProfileEditor } from './profiles/editor.jsx';
export { ProfileDetail, EmptyState } from './profiles/detail.jsx';
export {
  DNS_PRESETS,
  PROFILE_COLORS,
  hotkeyFromEvent,
  newProfile,
  profileSummary,
} from './profile.js';
