// The text of a failure, whatever was thrown: the program's commands reject with plain
// strings, the page's own code with errors.

/** An error's message, a rejection's own string, else the value as text. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}
