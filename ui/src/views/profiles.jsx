// PLACEHOLDER of the integration skeleton: replaced by the profile views.
export function ProfileList() {
  return null;
}
export function ProfileEditor() {
  return null;
}
export function ProfileDetail() {
  return null;
}
export function EmptyState() {
  return null;
}
