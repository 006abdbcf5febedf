import { useId, useRef, useState, type FormEvent } from 'react';
import { useDialogFocus } from '../shared/dialogFocus';
import { errorText } from '../shared/errorText';
import { accountClient, OfflineError, SignInCancelled, type AccountSyncClient } from './client';
import { openExternalUrl, useAccountState } from './glue';
import { ACCOUNT_ORIGIN } from './origin';
import './account.css';

export interface AccountPanelProps {
  appName: string;
  syncs: string;
  staysLocal: string;
  onClose: () => void;
  openExternal?: (url: string) => void | Promise<void>;
  /** The client whose state is shown; the page's shared one unless a test gives another. */
  client?: AccountSyncClient;
}

const OFFLINE_NOTE = "You're offline. Settings will sync when you're back online.";

function lastSyncText(at: number | undefined): string | null {
  if (!at) return null;
  return new Date(at).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

export function AccountPanel({
  appName,
  syncs,
  staysLocal,
  onClose,
  openExternal = openExternalUrl,
  client = accountClient,
}: AccountPanelProps) {
  const state = useAccountState(client);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [pass, setPass] = useState('');
  const [repeat, setRepeat] = useState('');
  const headingId = useId();

  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, onClose);
  // Set by the Cancel button: what the cancelled action then fails with is no news.
  const cancelled = useRef(false);

  /** Runs an action; on success shows the note `success` gives (none when it gives none). */
  async function run(action: () => Promise<unknown>, success?: string | (() => string | null)): Promise<boolean> {
    setBusy(true);
    setNote(null);
    cancelled.current = false;
    try {
      await action();
      const done = typeof success === 'function' ? success() : success;
      if (done) setNote(done);
      return true;
    } catch (err) {
      if (err instanceof OfflineError) setNote(OFFLINE_NOTE);
      else if (!(err instanceof SignInCancelled) && !cancelled.current) setNote(errorText(err));
      return false;
    } finally {
      setBusy(false);
    }
  }

  // A sync can end without error and still leave sync off (the vault was replaced and
  // the key dropped): then the state's own message is the one to read.
  const upToDate = () => {
    const now = client.getState();
    return now.status === 'signed-in' && now.vault === 'ready' ? 'Settings are up to date.' : null;
  };

  const signedIn = state.status === 'signed-in';
  const vault = signedIn && (state.vault === 'setup' || state.vault === 'locked') ? state.vault : null;
  const manage = (
    <button type="button" className="ov-account-btn" onClick={() => void run(async () => openExternal(ACCOUNT_ORIGIN))}>
      Manage account…
    </button>
  );
  const primary = (label: string, action: () => Promise<unknown>, success?: () => string | null) => (
    <button
      type="button"
      className="ov-account-btn ov-account-primary"
      disabled={busy}
      onClick={() => void run(action, success)}
    >
      {label}
    </button>
  );
  const signOut = (
    <button type="button" className="ov-account-btn" disabled={busy} onClick={() => void run(() => client.signOut())}>
      Sign out
    </button>
  );

  let body;
  if (vault) {
    const setup = vault === 'setup';
    const canSubmit = !busy && (setup ? pass.length >= 8 : pass.length > 0);
    const submit = (e: FormEvent) => {
      e.preventDefault();
      if (!canSubmit) return;
      if (setup && pass !== repeat) {
        setNote("The two passphrases don't match.");
        return;
      }
      const typed = pass;
      void run(() => (setup ? client.setupPassphrase(typed) : client.unlock(typed)), 'Encrypted sync is on.').then(
        (ok) => {
          if (!ok) return;
          setPass('');
          setRepeat('');
        },
      );
    };
    body = (
      <form onSubmit={submit}>
        <p className="ov-account-text">
          {setup
            ? `Choose a sync passphrase. ${appName} encrypts your settings on this computer before they are sent, so only your computers can read them. You'll type it once on each computer. We can't see it or recover it.`
            : "Enter your sync passphrase to turn on encrypted sync on this computer. It's the one you chose on your first computer."}
        </p>
        <input
          className="ov-account-input"
          type="password"
          placeholder="Sync passphrase"
          aria-label="Sync passphrase"
          autoComplete={setup ? 'new-password' : 'current-password'}
          autoFocus
          value={pass}
          onChange={(e) => setPass(e.target.value)}
        />
        {setup && (
          <input
            className="ov-account-input"
            type="password"
            placeholder="Type it again"
            aria-label="Type the sync passphrase again"
            autoComplete="new-password"
            value={repeat}
            onChange={(e) => setRepeat(e.target.value)}
          />
        )}
        <p className="ov-account-note">
          {setup
            ? 'At least 8 characters. A few unrelated words works well.'
            : 'Forgot it? Reset encrypted sync on your account page, then choose a new one.'}
        </p>
        <div className="ov-account-actions">
          <button type="submit" className="ov-account-btn ov-account-primary" disabled={!canSubmit}>
            {busy ? 'Working…' : setup ? 'Turn on encrypted sync' : 'Unlock sync'}
          </button>
          {manage}
          {signOut}
        </div>
      </form>
    );
  } else if (signedIn) {
    const last = lastSyncText(state.lastSync);
    body = (
      <>
        <p className="ov-account-text">
          {`${appName} keeps ${syncs} in step with your other computers, end-to-end encrypted. ${staysLocal}`}
        </p>
        <p className="ov-account-note">
          {state.offline
            ? "Offline. Changes will sync when you're back online."
            : last
              ? `Last synced ${last}.`
              : 'Not synced yet.'}
        </p>
        <div className="ov-account-actions">
          {primary('Sync now', () => client.syncNow(), upToDate)}
          {manage}
          {signOut}
        </div>
      </>
    );
  } else if (state.status === 'signing-in') {
    body = (
      <>
        <p className="ov-account-text">
          Finish signing in with your passkey in the browser window that just opened, then come back here.
        </p>
        <div className="ov-account-actions">
          <button
            type="button"
            className="ov-account-btn"
            onClick={() => {
              cancelled.current = true;
              client.cancel();
            }}
          >
            Cancel
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <p className="ov-account-text">
          {`Optional and free. ${appName} works fully without an account. Signing in keeps ${syncs} in step with your other computers. ${staysLocal}`}
        </p>
        <p className="ov-account-note">
          You sign in with a passkey (a security key or your phone). There is no password.
        </p>
        <div className="ov-account-actions">
          {primary('Sign in with a passkey…', () => client.signIn())}
          <button type="button" className="ov-account-btn" onClick={onClose}>
            Not now
          </button>
        </div>
      </>
    );
  }

  const status = note ?? state.message ?? null;
  return (
    <div
      className="ov-account-backdrop"
      role="presentation"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        className="ov-account-panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
        ref={panel}
      >
        <div className="ov-account-eyebrow">Maplewick</div>
        <h2 className="ov-account-heading" id={headingId}>
          {signedIn ? `Signed in as ${state.displayName ?? ''}` : 'Sign in to Maplewick'}
        </h2>
        {body}
        <p className="ov-account-status" role="status">
          {status}
        </p>
        <button type="button" className="ov-account-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
    </div>
  );
}
