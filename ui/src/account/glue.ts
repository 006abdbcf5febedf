// The account client's glue to the page: its dependencies inside the app, the view
// hooks, and opening web addresses.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { inApp, invokeCommand, listenEvent, openUrl } from '../bridge';
import { useLatest } from '../shared/useLatest';
import { accountClient, type AccountDeps, type AccountState, type AccountSyncClient } from './client';

/** The account client's dependencies inside the app: the page bridge, fetch and local storage. */
export function appAccountDeps(): AccountDeps {
  return {
    invoke: (cmd, args = {}) => invokeCommand(cmd, args),
    listen: (event, callback) => listenEvent(event, callback),
    openUrl: (url) => openUrl(url),
    fetch: (url, init) => window.fetch(url, init),
    storage: window.localStorage,
  };
}

let starting: Promise<void> | null = null;

/**
 * Starts the shared client once, inside the app, and reports changes of the watched
 * values as local changes (never for the first render).
 */
export function useAccountSync(
  appId: string,
  keys: readonly string[],
  watched: readonly unknown[],
  onApplied: (prefs: Record<string, unknown>) => void,
): void {
  const latest = useLatest(onApplied);
  // Started once per page; later renders keep the first configuration.
  const [first] = useState(() => ({ appId, keys }));
  const seen = useRef(watched);

  useEffect(() => {
    if (!inApp() || starting) return;
    starting = accountClient
      .init({ ...first, onApplied: (prefs) => latest.current(prefs) }, appAccountDeps())
      .catch(() => {});
  }, [first, latest]);

  // After every render: the list's length may change, so it cannot be the effect's own
  // dependency list; a change of any value, compared as React would, is a local change.
  useEffect(() => {
    const before = seen.current;
    if (before.length === watched.length && before.every((v, i) => Object.is(v, watched[i]))) return;
    seen.current = watched;
    accountClient.notifyLocalChange();
  });
}

/** The shared client's current state, kept current. */
export function useAccountState(client: AccountSyncClient = accountClient): AccountState {
  return useSyncExternalStore(
    useCallback((onChange: () => void) => client.subscribe(() => onChange()), [client]),
    () => client.getState(),
  );
}

export const NO_BROWSER = 'No web browser could be opened.';

/**
 * Opens a web address in the system browser, or in a new tab outside the app. Inside
 * the app it fails with `NO_BROWSER` when no browser could be started: the app's own
 * view opens no new windows, so there is nothing to fall back on.
 */
export async function openExternalUrl(url: string): Promise<void> {
  if (!inApp()) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  try {
    await openUrl(url);
  } catch {
    throw new Error(NO_BROWSER);
  }
}
