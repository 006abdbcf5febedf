// Sign-in, tokens and sign-out of the account client against the loopback test service.
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MISMATCH, SIGNED_OUT_REMOTELY } from '../../src/account/client';
import {
  makeHarness,
  secretOf,
  settle,
  start,
  startAccountService,
  type AccountService,
  type Harness,
} from './harness';

let service: AccountService;
let h: Harness;

beforeEach(async () => {
  service = await startAccountService();
  h = makeHarness();
});
afterEach(() => service.close());

const tokenGrants = (kind: string) =>
  service.requestsTo('/api/token', 'POST').filter((r) => JSON.parse(r.body).grant_type === kind);

describe('sign-in', () => {
  it('sends PKCE and the six authorize keys, stores the secret and signs in', async () => {
    await start(h, service);
    const states: string[] = [];
    h.client.subscribe((s) => states.push(s.status));
    await h.client.signIn();

    const authorize = new URL(h.opened[0]!);
    expect(authorize.origin + authorize.pathname).toBe(`${service.origin}/app/authorize`);
    expect([...authorize.searchParams.keys()]).toEqual([
      'app',
      'redirect_uri',
      'state',
      'code_challenge',
      'code_challenge_method',
      'device',
    ]);
    const q = authorize.searchParams;
    expect(q.get('app')).toBe('orvella');
    expect(q.get('redirect_uri')).toBe('http://127.0.0.1:41000/callback');
    expect(q.get('code_challenge_method')).toBe('S256');
    expect(q.get('device')).toBe('Test Laptop');
    expect(authorize.search).toContain('device=Test+Laptop');
    expect(q.get('state')).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(q.get('code_challenge')).toMatch(/^[A-Za-z0-9_-]{43}$/);

    const grant = JSON.parse(tokenGrants('authorization_code')[0]!.body);
    expect(Object.keys(grant)).toEqual(['grant_type', 'code', 'code_verifier', 'redirect_uri', 'app']);
    expect(grant.code_verifier).toMatch(/^[A-Za-z0-9_-]{64}$/);
    expect(createHash('sha256').update(grant.code_verifier).digest('base64url')).toBe(q.get('code_challenge'));
    expect(grant.redirect_uri).toBe(q.get('redirect_uri'));

    const stored = h.keyring.get('orvella')!;
    expect(Object.keys(JSON.parse(stored))).toEqual(['refreshToken', 'displayName', 'userId']);
    expect(service.refresh.has(JSON.parse(stored).refreshToken)).toBe(true);
    expect(states).toEqual(['signed-out', 'signing-in', 'signed-in', 'signed-in']);
    // The first sync found no vault on the service.
    expect(h.client.getState()).toEqual({
      status: 'signed-in',
      displayName: 'Ada Lovelace',
      vault: 'setup',
      offline: false,
    });
  });

  it('names the computer "This computer" when the name cannot be had, and ignores a second sign-in', async () => {
    h.failing.set('ov_account_device_name', 'no name');
    await start(h, service);
    const first = h.client.signIn();
    await settle();
    await h.client.signIn(); // returns at once while the first waits
    await first;
    expect(h.opened).toHaveLength(1);
    expect(new URL(h.opened[0]!).searchParams.get('device')).toBe('This computer');
  });

  it('ignores callbacks for other ports and refuses a different state', async () => {
    await start(h, service);
    h.browser = async () => {
      h.emit({ port: 9, code: 'x', state: 'whatever' }); // an older receiver: ignored
      await settle();
      expect(h.client.getState().status).toBe('signing-in');
      h.emit({ port: 41000, code: 'x', state: 'not-the-one-sent' });
    };
    await expect(h.client.signIn()).rejects.toThrow(MISMATCH);
    expect(h.client.getState()).toEqual({ status: 'signed-out', message: MISMATCH });
    expect(h.listeners.size).toBe(0);
    expect(service.requestsTo('/api/token')).toHaveLength(0);
  });

  it.each([
    ['cancel while waiting', null, undefined],
    ['access_denied reads as a cancel', 'access_denied', undefined],
    ['timeout is shown as it came', 'timeout', 'timeout'],
    // Only a refusal in the browser is a cancel, not an error the service happens to name so.
    ['an error named "cancelled" is shown as it came', 'cancelled', 'cancelled'],
  ])('%s', async (_name, error, message) => {
    await start(h, service);
    h.browser = async () => {
      if (error === null) h.client.cancel();
      else h.emit({ error, port: 41000 });
    };
    await expect(h.client.signIn()).rejects.toThrow(error === 'timeout' ? 'timeout' : 'cancelled');
    expect(h.client.getState()).toEqual(message ? { status: 'signed-out', message } : { status: 'signed-out' });
    expect(h.listeners.size).toBe(0);
    expect(h.keyring.size).toBe(0);
  });

  it('a cancel before the browser opens keeps it closed', async () => {
    await start(h, service);
    // Cancelled as soon as the panel shows the waiting body, before the port is known.
    h.client.subscribe((s) => s.status === 'signing-in' && h.client.cancel());
    const signing = h.client.signIn();
    await expect(signing).rejects.toThrow('cancelled');
    expect(h.opened).toEqual([]);
    expect(h.client.getState()).toEqual({ status: 'signed-out' });
  });

  it('a refused code grant becomes the message; a keyring failure too', async () => {
    await start(h, service);
    service.fail({ path: '/api/token', status: 400, body: { error: 'invalid_grant' } });
    await expect(h.client.signIn()).rejects.toThrow('invalid_grant');
    expect(h.client.getState()).toEqual({ status: 'signed-out', message: 'invalid_grant' });

    service.fail({ path: '/api/token', status: 502, body: 'not json' });
    await expect(h.client.signIn()).rejects.toThrow('Request failed (502)');

    h.failing.set('ov_account_set_secret', 'Cannot create an item in a locked collection');
    await expect(h.client.signIn()).rejects.toBe('Cannot create an item in a locked collection');
    expect(h.client.getState().message).toBe('Cannot create an item in a locked collection');
  });

  it('keeps the vault fields only for the same user', async () => {
    const held = {
      refreshToken: 'old',
      displayName: 'Ada',
      userId: 'user-1',
      vaultKey: 'k'.repeat(43),
      vaultId: 'vault-9',
    };
    for (const [user, kept] of [
      [{ id: 'user-1', displayName: 'Ada L.' }, true],
      [{ id: 'user-2', displayName: 'Grace' }, false],
    ] as const) {
      const hh = makeHarness();
      hh.keyring.set('orvella', JSON.stringify(held));
      hh.offline = true; // the start-up sync stays out of the way
      await start(hh, service);
      hh.offline = false;
      service.user = user;
      service.vaults.set('user-1', { id: 'vault-9' });
      await hh.client.signIn();
      const secret = secretOf(hh)!;
      expect(secret.userId).toBe(user.id);
      expect(secret.displayName).toBe(user.displayName);
      expect(secret.vaultKey).toBe(kept ? held.vaultKey : undefined);
      expect(secret.vaultId).toBe(kept ? held.vaultId : undefined);
    }
  });
});

describe('start-up', () => {
  it.each([['not json'], ['{"refreshToken":1}'], ['null']])(
    'a keyring text %j leaves the client signed out',
    async (text) => {
      h.keyring.set('orvella', text);
      await start(h, service);
      expect(h.client.getState()).toEqual({ status: 'signed-out' });
      expect(service.requests).toHaveLength(0);
    },
  );

  it('a stored secret signs in and refreshes first', async () => {
    const g = service.issue();
    h.keyring.set('orvella', JSON.stringify({ refreshToken: g.refresh_token, displayName: 'Ada', userId: 'user-1' }));
    await start(h, service);
    expect(h.client.getState().status).toBe('signed-in');
    await h.client.syncNow();
    expect(tokenGrants('refresh_token')).toHaveLength(1);
    expect(secretOf(h)!.refreshToken).not.toBe(g.refresh_token);
  });
});

describe('access tokens', () => {
  it.each([
    [61, 0],
    [60, 1],
  ])('a token with %i s left causes %i refreshes', async (ttl, refreshes) => {
    h.clock.now = 1_000_000;
    service.accessTtl = ttl;
    await start(h, service);
    await h.client.signIn();
    const before = tokenGrants('refresh_token').length;
    await h.client.accessToken();
    expect(tokenGrants('refresh_token').length - before).toBe(refreshes);
  });

  it('three callers at once share one refresh, and the rotated token is stored once', async () => {
    await start(h, service);
    await h.client.signIn();
    const sets = () => h.calls.filter((c) => c.cmd === 'ov_account_set_secret').length;
    const setsBefore = sets();
    const grantsBefore = tokenGrants('refresh_token').length;
    h.clock.now = Date.now() + 2 * 3600_000;
    const tokens = await Promise.all([h.client.accessToken(), h.client.accessToken(), h.client.accessToken()]);
    expect(new Set(tokens).size).toBe(1);
    expect(tokenGrants('refresh_token').length - grantsBefore).toBe(1);
    expect(sets() - setsBefore).toBe(1);
    expect(service.refresh.has(secretOf(h)!.refreshToken as string)).toBe(true);
  });

  it('a refresh answered 400 signs this app out; 500 does not', async () => {
    await start(h, service);
    await h.client.signIn();
    h.clock.now = Date.now() + 2 * 3600_000;
    service.fail({ path: '/api/token', status: 500 });
    await expect(h.client.accessToken()).rejects.toMatchObject({ status: 500 });
    expect(h.client.getState().status).toBe('signed-in');
    expect(h.keyring.has('orvella')).toBe(true);

    service.fail({ path: '/api/token', status: 400, body: { error: 'invalid_grant' } });
    await expect(h.client.syncNow()).rejects.toMatchObject({ status: 400 });
    expect(h.client.getState()).toEqual({ status: 'signed-out', message: SIGNED_OUT_REMOTELY });
    expect(h.keyring.has('orvella')).toBe(false);
    await expect(h.client.accessToken()).rejects.toThrow('Signed out');
  });

  it('a 401 drops the cached token, so the next request refreshes', async () => {
    await start(h, service);
    await h.client.signIn();
    const t1 = await h.client.accessToken();
    service.fail({ path: '/api/vault', status: 401 });
    const res = await h.client.call('/api/vault', { headers: { authorization: `Bearer ${t1}` } });
    expect(res.status).toBe(401);
    expect(await h.client.accessToken()).not.toBe(t1);
  });
});

describe('sign-out', () => {
  it('without a cached token sends no logout', async () => {
    const g = service.issue();
    h.keyring.set('orvella', JSON.stringify({ refreshToken: g.refresh_token, displayName: 'Ada', userId: 'user-1' }));
    h.offline = true;
    await start(h, service);
    h.offline = false;
    await h.client.signOut();
    expect(h.client.getState()).toEqual({ status: 'signed-out' });
    expect(h.keyring.size).toBe(0);
    expect(service.requests).toHaveLength(0);
  });

  it('with a cached token logs out with it after the state is signed out, even when that fails', async () => {
    await start(h, service);
    await h.client.signIn();
    const token = await h.client.accessToken();
    let stateAtLogout: string | undefined;
    const fetch = h.deps.fetch;
    h.deps.fetch = (url, init) => {
      if (url.endsWith('/api/logout')) stateAtLogout = h.client.getState().status;
      return fetch(url, init);
    };
    h.failing.set('ov_account_delete_secret', 'the keyring is locked');
    await h.client.signOut();
    const logout = service.requestsTo('/api/logout', 'POST');
    expect(logout).toHaveLength(1);
    expect(logout[0]!.headers.authorization).toBe(`Bearer ${token}`);
    expect(logout[0]!.body).toBe('');
    expect(stateAtLogout).toBe('signed-out');
    expect(service.logouts).toEqual(['user-1']);

    // The next sign-in starts without any vault key.
    h.failing.clear();
    await h.client.signIn();
    expect(secretOf(h)!.vaultKey).toBeUndefined();
  });
});

describe('requests', () => {
  it('a request that cannot be made is "Offline", and sync marks the state offline', async () => {
    await start(h, service);
    await h.client.signIn();
    h.offline = true;
    await expect(h.client.call('/api/vault')).rejects.toThrow('Offline');
    h.clock.now = Date.now() + 2 * 3600_000; // the refresh itself fails too
    await expect(h.client.syncNow()).rejects.toThrow('Offline');
    expect(h.client.getState()).toMatchObject({ status: 'signed-in', offline: true });
  });

  it('a dropped connection is offline as well', async () => {
    await start(h, service);
    await h.client.signIn();
    service.fail({ path: '/api/vault', drop: true });
    await expect(h.client.syncNow()).rejects.toThrow('Offline');
    expect(h.client.getState().offline).toBe(true);
  });
});
