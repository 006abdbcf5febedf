// The text of a failure, whatever was thrown: the program's commands reject with plain
// strings, the page's own code with errors. The page's one way to say a failure.

/**
 * A rejection's own string when it has one. Otherwise `fallback`, the caller's plain word,
 * when given; else an error's message, or the value as text.
 */
export function errorText(err: unknown, fallback?: string): string {
  if (typeof err === 'string' && err !== '') return err;
  if (fallback !== undefined) return fallback;
  return err instanceof Error ? err.message : String(err);
}
