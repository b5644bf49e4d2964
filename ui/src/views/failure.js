/** The text of a failed call: the back end rejects with its error text, shown unchanged. */
export function failureText(error) {
  if (typeof error === 'string') return error;
  return error instanceof Error ? error.message : String(error);
}
