// The internals object the program injects into its own page (see README.md in
// this folder). A plain browser has none.

export interface OrvellaInternals {
  /** This window's label: "main" or "dialet". */
  readonly label: string;
  /** Resolves with the command's parsed JSON reply; rejects with its error text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler for every event of that name reaching this page. */
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  /** Opens an address in the system browser (http, https, mailto, tel). */
  openUrl(url: string): Promise<void>;
  startDragging(): Promise<void>;
}

declare global {
  interface Window {
    __ORVELLA_INTERNALS__?: OrvellaInternals;
  }
}

export function findInternals(): OrvellaInternals | undefined {
  return typeof window === 'undefined' ? undefined : (window.__ORVELLA_INTERNALS__ ?? undefined);
}

export function internals(): OrvellaInternals {
  const found = findInternals();
  if (found === undefined) throw new Error('not running inside the app');
  return found;
}
