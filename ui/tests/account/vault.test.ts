// The vault's cryptography on the real crypto.subtle, and the sync against the test service.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fromBase64Url, toBase64Url } from '../../src/account/base64url';
import { CHECK_TEXT, deriveVaultKey, openSealed, sealText } from '../../src/account/vault';
import { makeHarness, secretOf, start, startAccountService, type AccountService, type Harness } from './harness';

describe('base64url', () => {
  it.each([
    [[], ''],
    [[0xfb], '-w'],
    [[0xff, 0xff], '__8'],
    [[1, 2, 3], 'AQID'],
  ])('%j <-> %j, padding accepted on reading', (bytes, text) => {
    expect(toBase64Url(new Uint8Array(bytes))).toBe(text);
    expect([...fromBase64Url(text)]).toEqual(bytes);
    expect([...fromBase64Url(text + '='.repeat((4 - (text.length % 4)) % 4))]).toEqual(bytes);
  });
});

describe('vault key and sealed texts', () => {
  const salt = toBase64Url(new Uint8Array(16).fill(7));

  it('derives one key from composed and decomposed accents, another from another passphrase', async () => {
    const composed = await deriveVaultKey('caf\u00e9 cr\u00e8me br\u00fbl\u00e9e', salt, 1000);
    const decomposed = await deriveVaultKey('cafe\u0301 cre\u0300me bru\u0302le\u0301e', salt, 1000);
    expect(composed).toHaveLength(32);
    expect(toBase64Url(decomposed)).toBe(toBase64Url(composed));
    expect(toBase64Url(await deriveVaultKey('cafe creme brulee', salt, 1000))).not.toBe(toBase64Url(composed));
    expect(toBase64Url(await deriveVaultKey('caf\u00e9 cr\u00e8me br\u00fbl\u00e9e', salt, 1001))).not.toBe(
      toBase64Url(composed),
    );
  });

  it('seals differently every time, opens only with the same key and additional data', async () => {
    const key = await deriveVaultKey('correct horse', salt, 1000);
    const a = await sealText(key, CHECK_TEXT, 'check|user-1');
    const b = await sealText(key, CHECK_TEXT, 'check|user-1');
    expect(a.iv).toHaveLength(16);
    expect(fromBase64Url(a.ct)).toHaveLength(CHECK_TEXT.length + 16);
    expect(a.iv).not.toBe(b.iv);
    expect(a.ct).not.toBe(b.ct);
    expect(await openSealed(key, a, 'check|user-1')).toBe(CHECK_TEXT);

    const other = await deriveVaultKey('wrong horse', salt, 1000);
    const flipped = fromBase64Url(a.ct);
    flipped[0]! ^= 1;
    for (const [k, rec, ad] of [
      [key, a, 'check|user-2'],
      [other, a, 'check|user-1'],
      [key, { iv: a.iv, ct: toBase64Url(flipped) }, 'check|user-1'],
    ] as const) {
      await expect(openSealed(k, rec, ad)).rejects.toThrow();
    }
  });
});

let service: AccountService;
let h: Harness;
beforeEach(async () => {
  service = await startAccountService();
  h = makeHarness();
});
afterEach(() => service.close());

const puts = () => service.requestsTo('/api/settings/orvella', 'PUT');

/** A second computer of the same user, signed in. */
async function secondComputer(keys: string[] = []) {
  const other = makeHarness();
  await start(other, service, keys);
  await other.client.signIn();
  return other;
}

describe('setting up and unlocking', () => {
  it('refuses 7 characters before any request; 8 create the vault and push the empty set once', async () => {
    await start(h, service);
    await h.client.signIn();
    const seen = service.requests.length;
    await expect(h.client.setupPassphrase('1234567')).rejects.toMatchObject({
      name: 'PassphraseError',
      message: 'Use at least 8 characters.',
    });
    expect(service.requests).toHaveLength(seen);

    await h.client.setupPassphrase('12345678');
    const vault = service.vaults.get('user-1')!;
    expect(Object.keys(vault)).toEqual(['id', 'salt', 'kdf', 'check']);
    expect(vault.kdf).toEqual({ name: 'PBKDF2-SHA256', iterations: 600000 });
    const secret = secretOf(h)!;
    expect(Object.keys(secret)).toEqual(['refreshToken', 'displayName', 'userId', 'vaultKey', 'vaultId']);
    expect(secret.vaultKey).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(secret.vaultId).toBe(vault.id);

    // The service holds sealed data only; opened, it is the empty preference set.
    expect(puts()).toHaveLength(1);
    const data = service.settings.get('user-1|orvella')!;
    expect(Object.keys(data)).toEqual(['v', 'vid', 'iv', 'ct']);
    expect(data).toMatchObject({ v: 1, vid: vault.id });
    const plain = JSON.parse(
      await openSealed(fromBase64Url(secret.vaultKey as string), data as never, 'user-1|orvella'),
    );
    expect(Object.keys(plain)).toEqual(['prefs', 'changedAt']);
    expect(plain.prefs).toEqual({});
    const state = h.client.getState();
    expect(state).toMatchObject({ status: 'signed-in', vault: 'ready', offline: false });
    expect(state.lastSync).toBeGreaterThan(0);

    // Later syncs find equal sets: nothing is pushed, only lastSync moves.
    h.clock.now = Date.now() + 60_000;
    await h.client.syncNow();
    expect(puts()).toHaveLength(1);
    expect(h.client.getState().lastSync).toBe(h.clock.now);
    expect(JSON.parse(h.storage.getItem('maplewick.account.orvella')!)).toEqual({
      localChangedAt: plain.changedAt,
      lastSync: h.clock.now,
    });
  }, 30_000);

  it('a second computer meets 409 on setup, a wrong passphrase, then unlocks with the stored count', async () => {
    await start(h, service);
    await h.client.signIn();
    await h.client.setupPassphrase('first computer words');

    const other = await secondComputer();
    expect(other.client.getState().vault).toBe('locked');
    await expect(other.client.setupPassphrase('another passphrase')).rejects.toThrow(
      'Encrypted sync was already set up from another computer. Enter that sync passphrase.',
    );
    const before = secretOf(other);
    await expect(other.client.unlock('first computer wordz')).rejects.toMatchObject({
      name: 'PassphraseError',
      message: "That passphrase doesn't match. Try again.",
    });
    expect(secretOf(other)).toEqual(before);
    expect(other.client.getState().vault).toBe('locked');

    await other.client.unlock('first computer words');
    expect(secretOf(other)!.vaultKey).toBe(secretOf(h)!.vaultKey);
    expect(other.client.getState()).toMatchObject({ vault: 'ready', offline: false });

    // Unlocking follows the vault's own iteration count.
    const salt = toBase64Url(new Uint8Array(16));
    const key = await deriveVaultKey('few rounds', salt, 1000);
    const check = await sealText(key, CHECK_TEXT, 'check|user-1');
    service.replaceVault('user-1', { salt, kdf: { name: 'PBKDF2-SHA256', iterations: 1000 }, check });
    service.settings.clear();
    await other.client.forgetKey('gone');
    await other.client.unlock('few rounds');
    expect(secretOf(other)!.vaultKey).toBe(toBase64Url(key));
  }, 60_000);

  it('unlock without a vault asks for a new passphrase; errors carry their status', async () => {
    await start(h, service);
    await h.client.signIn();
    await expect(h.client.unlock('anything')).rejects.toThrow('Encrypted sync is not set up yet. Choose a passphrase.');
    expect(h.client.getState().vault).toBe('setup');
    service.fail({ path: '/api/vault', method: 'PUT', status: 500 });
    await expect(h.client.setupPassphrase('12345678')).rejects.toThrow('Setup failed (500)');
    service.fail({ path: '/api/vault', method: 'GET', status: 503 });
    await expect(h.client.unlock('12345678')).rejects.toThrow('Sync failed (503)');
  }, 30_000);

  it('signed out: "Sign in first."', async () => {
    await start(h, service);
    await expect(h.client.setupPassphrase('12345678')).rejects.toThrow('Sign in first.');
    await expect(h.client.unlock('x')).rejects.toThrow('Sign in first.');
  });
});

describe('sync', () => {
  async function ready(keys: string[] = [], onApplied = () => {}) {
    await start(h, service, keys, onApplied);
    await h.client.signIn();
    await h.client.setupPassphrase('shared passphrase');
  }

  it('a remote sealed under another vault id locks with its message', async () => {
    await ready();
    const data = service.settings.get('user-1|orvella')!;
    service.settings.set('user-1|orvella', { ...data, vid: 'vault-elsewhere' });
    await h.client.syncNow();
    expect(h.client.getState()).toMatchObject({
      vault: 'locked',
      message: 'Encrypted sync was reset. Enter your sync passphrase again.',
    });
    expect(secretOf(h)!.vaultKey).toBeUndefined();

    // Once the service has no vault at all, a new passphrase is asked for instead.
    service.settings.set('user-1|orvella', data);
    await h.client.unlock('shared passphrase');
    expect(h.client.getState()).toMatchObject({ vault: 'ready' });
    service.settings.set('user-1|orvella', { ...data, vid: 'vault-elsewhere' });
    service.vaults.clear();
    await h.client.syncNow();
    expect(h.client.getState()).toMatchObject({
      vault: 'setup',
      message: 'Encrypted sync was reset. Choose a new sync passphrase.',
    });
  }, 30_000);

  it('undecryptable remote data and a 409 on push both drop the key', async () => {
    await ready(['theme']);
    const data = service.settings.get('user-1|orvella')!;
    service.settings.set('user-1|orvella', { ...data, ct: data.ct === 'AAAA' ? 'BBBB' : 'AAAA' });
    await h.client.syncNow();
    expect(h.client.getState()).toMatchObject({
      vault: 'locked',
      message: 'Your synced settings could not be decrypted. Enter your sync passphrase again.',
    });

    service.settings.set('user-1|orvella', data);
    await h.client.unlock('shared passphrase');
    // Another computer reset the vault; this one still pushes under the old id.
    const { id: _old, ...record } = service.vaults.get('user-1')!;
    const newId = service.replaceVault('user-1', record);
    service.settings.delete('user-1|orvella');
    h.storage.setItem('theme', 'dark');
    await h.client.syncNow();
    expect(puts().at(-1)!.body).toContain('"vid":"vault-1"');
    expect(newId).not.toBe('vault-1');
    expect(h.client.getState()).toMatchObject({
      vault: 'locked',
      message: 'Encrypted sync was reset. Enter your sync passphrase again.',
    });
  }, 30_000);

  it('applies newer remote text values of configured keys only, and pushes over an older remote', async () => {
    const applied: unknown[] = [];
    await ready(['theme', 'size'], ((p: unknown) => applied.push(p)) as never);
    const other = await secondComputer(['theme', 'size']);
    await other.client.unlock('shared passphrase');

    // The other computer seals a newer set with a foreign key and a non-text value.
    const secret = secretOf(other)!;
    const key = fromBase64Url(secret.vaultKey as string);
    const later = Date.now() + 10_000;
    const prefs = { theme: 'dark', size: 3, foreign: 'x' };
    const sealed = await sealText(key, JSON.stringify({ prefs, changedAt: later }), 'user-1|orvella');
    service.settings.set('user-1|orvella', { v: 1, vid: secret.vaultId, ...sealed });
    h.storage.setItem('size', 'large');
    h.storage.setItem('foreign', 'mine');
    const putsBefore = puts().length;
    await h.client.syncNow();
    expect(h.storage.getItem('theme')).toBe('dark');
    expect(h.storage.getItem('size')).toBe('large');
    expect(h.storage.getItem('foreign')).toBe('mine');
    expect(applied).toEqual([prefs]);
    expect(JSON.parse(h.storage.getItem('maplewick.account.orvella')!).localChangedAt).toBe(later);
    expect(puts()).toHaveLength(putsBefore);

    // Now an older remote set: not applied, the local set is pushed instead.
    const older = await sealText(key, JSON.stringify({ prefs: { theme: 'light' }, changedAt: 5 }), 'user-1|orvella');
    service.settings.set('user-1|orvella', { v: 1, vid: secret.vaultId, ...older });
    await h.client.syncNow();
    expect(h.storage.getItem('theme')).toBe('dark');
    expect(applied).toHaveLength(1);
    const pushed = service.settings.get('user-1|orvella')!;
    const plain = JSON.parse(await openSealed(key, pushed as never, 'user-1|orvella'));
    expect(plain).toEqual({ prefs: { theme: 'dark', size: 'large' }, changedAt: later });
  }, 60_000);

  it('retries the settings read once after a 401; other failures carry the status', async () => {
    await ready();
    service.fail({ path: '/api/settings/orvella', method: 'GET', status: 401 });
    await h.client.syncNow();
    expect(h.client.getState().vault).toBe('ready');
    service.fail({ path: '/api/settings/orvella', method: 'GET', status: 500 });
    await expect(h.client.syncNow()).rejects.toThrow('Sync failed (500)');
  }, 30_000);
});

describe('local changes', () => {
  afterEach(() => vi.useRealTimers());

  it('five changes within a second lead to one sync 1.5 s after the last', async () => {
    await start(h, service);
    h.client.notifyLocalChange(); // signed out: recorded, no sync scheduled
    expect(JSON.parse(h.storage.getItem('maplewick.account.orvella')!).localChangedAt).toBeGreaterThan(0);
    await h.client.signIn();

    vi.useFakeTimers();
    const sync = vi.spyOn(h.client, 'syncNow').mockResolvedValue();
    for (let i = 0; i < 5; i++) {
      h.client.notifyLocalChange();
      vi.advanceTimersByTime(200);
    }
    vi.advanceTimersByTime(1299);
    expect(sync).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(sync).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10_000);
    expect(sync).toHaveBeenCalledTimes(1);
  });

  it('does nothing before start', () => {
    h.client.notifyLocalChange();
    expect(h.storage.map.size).toBe(0);
  });
});
