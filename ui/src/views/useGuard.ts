import { useCallback, useRef, useState } from 'react';

/**
 * Runs an action at most once at a time per key, so a double click cannot save or start the
 * same work twice. The ref answers at once; the state re-renders the buttons as disabled.
 */
export function useGuard() {
  const pending = useRef(new Set<string>());
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const run = useCallback(async (key: string, fn: () => Promise<unknown>) => {
    if (pending.current.has(key)) return;
    pending.current.add(key);
    setBusy(new Set(pending.current));
    try {
      await fn();
    } catch {
      // the caller's own failure handling already ran; nothing to show here
    } finally {
      pending.current.delete(key);
      setBusy(new Set(pending.current));
    }
  }, []);
  return { run, busy };
}

/**
 * Wraps a click handler so that the second click of a double click does nothing. The first
 * one may already have finished (a fast reply), so the pending guard alone cannot catch it.
 */
export function singleClick<E extends { detail: number }>(handler: (e: E) => void) {
  return (e: E) => {
    if (e.detail > 1) return;
    handler(e);
  };
}
