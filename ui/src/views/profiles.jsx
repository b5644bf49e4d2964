// The "profiles" section: the list, the form, the adapter state and the hint.
export { ProfileList } from './profiles/list.jsx';
export { ProfileEditor } from './profiles/editor.jsx';
export { ProfileDetail } from './profiles/detail.jsx';
export { EmptyState } from './profiles/empty.jsx';
export { hotkeyFromEvent } from './profiles/hotkey.jsx';
export { DNS_PRESETS, PROFILE_COLORS, newProfile, profileSummary } from './profiles/profile.js';
