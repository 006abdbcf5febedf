// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountPanel } from '../../src/account/AccountPanel';
import { AccountSyncClient, OfflineError, type AccountState } from '../../src/account/client';
import { ACCOUNT_ORIGIN } from '../../src/account/origin';

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

let client: AccountSyncClient;
let onClose: ReturnType<typeof vi.fn>;
let opened: string[];

beforeEach(() => {
  client = new AccountSyncClient();
  onClose = vi.fn();
  opened = [];
});
afterEach(cleanup);

function show(state: AccountState) {
  client.set(state);
  render(
    <AccountPanel
      appName="Orvella"
      syncs="future Orvella preferences"
      staysLocal="Text you score and saved samples never leave this computer."
      onClose={onClose as () => void}
      openExternal={(url) => void opened.push(url)}
      client={client}
    />,
  );
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const status = () => screen.getByRole('status').textContent;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const signedIn = (extra: Partial<AccountState> = {}): AccountState => ({
  status: 'signed-in',
  displayName: 'Ada Lovelace',
  ...extra,
});

describe('signed out', () => {
  it('shows the offer; sign-in shows the waiting body; Cancel returns with no status line', async () => {
    show({ status: 'signed-out' });
    const dialog = screen.getByRole('dialog', { name: 'Sign in to Maplewick' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByText('Maplewick').className).toBe('ov-account-eyebrow');
    expect(
      screen.getByText(
        'Optional and free. Orvella works fully without an account. Signing in keeps future Orvella preferences in step with your other computers. Text you score and saved samples never leave this computer.',
      ),
    ).toBeTruthy();
    expect(
      screen.getByText('You sign in with a passkey (a security key or your phone). There is no password.'),
    ).toBeTruthy();

    const wait = deferred();
    vi.spyOn(client, 'signIn').mockImplementation(() => {
      client.set({ status: 'signing-in' });
      return wait.promise;
    });
    vi.spyOn(client, 'cancel').mockImplementation(() => {
      client.set({ status: 'signed-out' });
      wait.reject(new Error('cancelled'));
    });
    fireEvent.click(button('Sign in with a passkey…'));
    expect(
      screen.getByText(
        'Finish signing in with your passkey in the browser window that just opened, then come back here.',
      ),
    ).toBeTruthy();
    await act(async () => fireEvent.click(button('Cancel')));
    expect(button('Sign in with a passkey…').disabled).toBe(false);
    expect(status()).toBe('');

    fireEvent.click(button('Not now'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a failed sign-in shows its message', async () => {
    show({ status: 'signed-out' });
    vi.spyOn(client, 'signIn').mockRejectedValue('timeout');
    await act(async () => fireEvent.click(button('Sign in with a passkey…')));
    expect(status()).toBe('timeout');
  });
});

describe('passphrase form', () => {
  it('setup: enabled from 8 characters, refuses different entries without a request, then turns sync on', async () => {
    show(signedIn({ vault: 'setup' }));
    expect(screen.getByRole('dialog', { name: 'Signed in as Ada Lovelace' })).toBeTruthy();
    const first = screen.getByLabelText('Sync passphrase') as HTMLInputElement;
    expect(document.activeElement).toBe(first);
    expect(first.placeholder).toBe('Sync passphrase');
    expect(first.autocomplete).toBe('new-password');
    expect((screen.getByLabelText('Type the sync passphrase again') as HTMLInputElement).placeholder).toBe(
      'Type it again',
    );
    expect(screen.getByText('At least 8 characters. A few unrelated words works well.')).toBeTruthy();

    const setup = vi.spyOn(client, 'setupPassphrase');
    type('Sync passphrase', '1234567');
    expect(button('Turn on encrypted sync').disabled).toBe(true);
    type('Sync passphrase', '12345678');
    expect(button('Turn on encrypted sync').disabled).toBe(false);
    type('Type the sync passphrase again', '12345679');
    fireEvent.click(button('Turn on encrypted sync'));
    expect(status()).toBe("The two passphrases don't match.");
    expect(setup).not.toHaveBeenCalled();

    const work = deferred();
    setup.mockReturnValue(work.promise);
    type('Type the sync passphrase again', '12345678');
    fireEvent.submit(first.form!); // Return in a field
    expect(setup).toHaveBeenCalledWith('12345678');
    expect(button('Working…').disabled).toBe(true);
    expect(button('Sign out').disabled).toBe(true);
    expect(status()).toBe('');
    await act(async () => {
      client.set(signedIn({ vault: 'ready' }));
      work.resolve();
    });
    expect(status()).toBe('Encrypted sync is on.');
    expect(button('Sync now')).toBeTruthy();
  });

  it('locked: enabled from 1 character; a wrong passphrase keeps the form with its message', async () => {
    show(signedIn({ vault: 'locked' }));
    expect(screen.queryByLabelText('Type the sync passphrase again')).toBeNull();
    expect((screen.getByLabelText('Sync passphrase') as HTMLInputElement).autocomplete).toBe('current-password');
    expect(
      screen.getByText(
        "Enter your sync passphrase to turn on encrypted sync on this computer. It's the one you chose on your first computer.",
      ),
    ).toBeTruthy();
    expect(button('Unlock sync').disabled).toBe(true);
    type('Sync passphrase', 'x');
    expect(button('Unlock sync').disabled).toBe(false);
    vi.spyOn(client, 'unlock').mockRejectedValue(new Error("That passphrase doesn't match. Try again."));
    await act(async () => fireEvent.click(button('Unlock sync')));
    expect(status()).toBe("That passphrase doesn't match. Try again.");
    expect((screen.getByLabelText('Sync passphrase') as HTMLInputElement).value).toBe('x');

    fireEvent.click(button('Manage account…'));
    expect(opened).toEqual([ACCOUNT_ORIGIN]);
  });
});

describe('signed in', () => {
  it('Sync now: done, then offline', async () => {
    show(signedIn({ vault: 'ready' }));
    expect(
      screen.getByText(
        'Orvella keeps future Orvella preferences in step with your other computers, end-to-end encrypted. Text you score and saved samples never leave this computer.',
      ),
    ).toBeTruthy();
    expect(screen.getByText('Not synced yet.')).toBeTruthy();
    const sync = vi.spyOn(client, 'syncNow').mockResolvedValue();
    await act(async () => fireEvent.click(button('Sync now')));
    expect(status()).toBe('Settings are up to date.');

    sync.mockImplementation(async () => {
      client.set(signedIn({ vault: 'ready', offline: true }));
      throw new OfflineError();
    });
    await act(async () => fireEvent.click(button('Sync now')));
    expect(status()).toBe("You're offline. Settings will sync when you're back online.");
    expect(screen.getByText("Offline. Changes will sync when you're back online.")).toBeTruthy();
  });

  it('shows the last sync in the locale, and the state message when the panel has no note', () => {
    const at = Date.UTC(2026, 2, 14, 15, 9);
    show(signedIn({ lastSync: at, message: 'Encrypted sync was reset. Choose a new sync passphrase.' }));
    const local = new Date(at).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
    expect(screen.getByText(`Last synced ${local}.`)).toBeTruthy();
    expect(status()).toBe('Encrypted sync was reset. Choose a new sync passphrase.');
  });

  it('Sign out runs and reaches the signed-out body', async () => {
    show(signedIn());
    vi.spyOn(client, 'signOut').mockImplementation(async () => client.set({ status: 'signed-out' }));
    await act(async () => fireEvent.click(button('Sign out')));
    expect(screen.getByRole('dialog', { name: 'Sign in to Maplewick' })).toBeTruthy();
  });
});

describe('closing', () => {
  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' }), 1],
    ['a press on the backdrop', () => fireEvent.mouseDown(document.querySelector('.ov-account-backdrop')!), 1],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' })), 1],
    ['a press inside the panel', () => fireEvent.mouseDown(screen.getByRole('dialog')), 0],
    ['another key', () => fireEvent.keyDown(window, { key: 'Enter' }), 0],
  ])('%s', (_name, act, closes) => {
    show({ status: 'signed-out' });
    expect(screen.getByRole('button', { name: 'Close' }).textContent).toBe('×');
    act();
    expect(onClose).toHaveBeenCalledTimes(closes);
  });
});
