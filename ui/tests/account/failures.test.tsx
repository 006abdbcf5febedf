// @vitest-environment jsdom
// Failures that must not read as success: the account panel over a real client and the
// real loopback test service, as the user sees them.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AccountPanel } from '../../src/account/AccountPanel';
import { NO_BROWSER_SIGN_IN, SERVICE_UNREACHABLE } from '../../src/account/client';
import { makeHarness, start, startAccountService, type AccountService, type Harness } from './harness';

let service: AccountService;
let h: Harness;

beforeEach(async () => {
  service = await startAccountService();
  h = makeHarness();
});
afterEach(async () => {
  cleanup();
  delete window.__ORVELLA_INTERNALS__;
  await service.close();
});

function show() {
  render(
    <AccountPanel
      appName="Orvella"
      syncs="future Orvella preferences"
      staysLocal="Text you score and saved samples never leave this computer."
      onClose={() => {}}
      client={h.client}
    />,
  );
}

const status = () => screen.getByRole('status').textContent;
const click = (name: string) => act(async () => fireEvent.click(screen.getByRole('button', { name })));
const WAITING = 'Finish signing in with your passkey in the browser window that just opened, then come back here.';

describe('sign-in that cannot finish', () => {
  it.each([
    {
      name: 'no web browser could be started',
      setUp: () => {
        h.deps.openUrl = () => Promise.reject('Failed to execute child process “xdg-open” (No such file or directory)');
      },
      says: NO_BROWSER_SIGN_IN,
    },
    {
      name: 'the token request cannot reach the service',
      setUp: () => {
        // The browser reaches the service and comes back; the app's own request does not.
        h.offline = true;
      },
      says: SERVICE_UNREACHABLE,
    },
  ])('$name: a clear message, signed out, nothing waiting', async ({ setUp, says }) => {
    await start(h, service);
    setUp();
    show();
    await click('Sign in with a passkey…');
    await waitFor(() => expect(status()).toBe(says));
    expect(h.client.getState()).toEqual({ status: 'signed-out', message: says });
    expect(screen.queryByText(WAITING)).toBeNull();
    expect(screen.getByRole('button', { name: 'Sign in with a passkey…' })).toHaveProperty('disabled', false);
    expect(h.keyring.size).toBe(0);
    expect(service.requestsTo('/api/token', 'POST')).toHaveLength(0);
  });
});

describe('Sync now', () => {
  it('says the settings are up to date only when sync ended with the vault ready', async () => {
    await start(h, service);
    await h.client.signIn();
    await h.client.setupPassphrase('shared passphrase');
    show();
    await click('Sync now');
    await waitFor(() => expect(status()).toBe('Settings are up to date.'));

    // Another computer reset encrypted sync: this sync ends without error but locked.
    const data = service.settings.get('user-1|orvella')!;
    service.settings.set('user-1|orvella', { ...data, vid: 'vault-elsewhere' });
    await click('Sync now');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Unlock sync' })).toBeTruthy());
    expect(status()).toBe('Encrypted sync was reset. Enter your sync passphrase again.');
  }, 30_000);
});

describe('Manage account…', () => {
  it('says so when no web browser could be opened', async () => {
    await start(h, service);
    await h.client.signIn();
    window.__ORVELLA_INTERNALS__ = {
      label: 'main',
      invoke: async () => null,
      listen: () => 1,
      unlisten: () => {},
      emitTo: async () => {},
      startDragging: async () => {},
      openUrl: () => Promise.reject('Failed to execute child process “xdg-open” (No such file or directory)'),
    };
    show();
    await click('Manage account…');
    await waitFor(() => expect(status()).toBe('No web browser could be opened.'));
  });
});
