// PLACEHOLDER of the integration skeleton: replaced by the real view.
export function HistoryPage() {
  return null;
}
