// The vault on the service and its key here: setting up a sync passphrase, unlocking with
// it, and forgetting the key when the vault was reset. Runs on the page's one thread.
import { toBase64Url, randomBase64Url } from './base64url';
import type { AccountCore, VaultState } from './core';
import { isObject, readJson, requestInit } from './request';
import {
  CHECK_TEXT,
  NEW_VAULT_ITERATIONS,
  PassphraseError,
  deriveVaultKey,
  openSealed,
  sealText,
  type SealedText,
} from './vault';

export interface VaultRecord {
  id: unknown;
  salt: string;
  kdf: { name?: string; iterations: number };
  check: SealedText;
}

const RESET_NEW = 'Encrypted sync was reset. Choose a new sync passphrase.';

export class VaultAccess {
  constructor(
    private readonly core: AccountCore,
    private readonly token: () => Promise<string>,
    private readonly runSync: () => Promise<void>,
  ) {}

  /** The service's vault, or null when there is none yet. */
  async get(token: string): Promise<VaultRecord | null> {
    const res = await this.core.requests.call('/api/vault', requestInit('GET', undefined, token));
    if (!res.ok) throw new Error(`Sync failed (${res.status})`);
    const reply = await readJson(res);
    const vault = isObject(reply) ? reply.vault : undefined;
    return isObject(vault) ? (vault as unknown as VaultRecord) : null;
  }

  async setupPassphrase(passphrase: string): Promise<void> {
    const core = this.core;
    const secret = core.secret;
    if (!secret) throw new Error('Sign in first.');
    if (passphrase.length < 8) throw new PassphraseError('Use at least 8 characters.');
    const token = await this.token();
    const salt = randomBase64Url(16);
    const key = await deriveVaultKey(passphrase, salt, NEW_VAULT_ITERATIONS);
    const check = await sealText(key, CHECK_TEXT, `check|${secret.userId}`);
    const res = await core.requests.call(
      '/api/vault',
      requestInit('PUT', { salt, kdf: { name: 'PBKDF2-SHA256', iterations: NEW_VAULT_ITERATIONS }, check }, token),
    );
    if (res.status === 409) {
      core.signedIn({ vault: 'locked' });
      throw new Error('Encrypted sync was already set up from another computer. Enter that sync passphrase.');
    }
    if (!res.ok) throw new Error(`Setup failed (${res.status})`);
    const reply = await readJson(res);
    if (!core.secret) throw new Error('Sign in first.');
    await core.store({ ...core.secret, vaultKey: toBase64Url(key), vaultId: isObject(reply) ? reply.id : undefined });
    core.signedIn({ vault: 'ready', message: undefined });
    await this.runSync().catch(() => {});
  }

  async unlock(passphrase: string): Promise<void> {
    const core = this.core;
    const secret = core.secret;
    if (!secret) throw new Error('Sign in first.');
    const vault = await this.get(await this.token());
    if (!vault) {
      core.signedIn({ vault: 'setup' });
      throw new Error('Encrypted sync is not set up yet. Choose a passphrase.');
    }
    let key: Uint8Array<ArrayBuffer>;
    try {
      key = await deriveVaultKey(passphrase, vault.salt, vault.kdf.iterations);
      const text = await openSealed(key, vault.check, `check|${secret.userId}`);
      if (text !== CHECK_TEXT) throw new Error('check text differs');
    } catch {
      throw new PassphraseError("That passphrase doesn't match. Try again.");
    }
    if (!core.secret) throw new Error('Sign in first.');
    await core.store({ ...core.secret, vaultKey: toBase64Url(key), vaultId: vault.id });
    core.signedIn({ vault: 'ready', message: undefined });
    await this.runSync().catch(() => {});
  }

  /** Drops the key here; asks the service whether a vault still exists. */
  async forgetKey(message: string): Promise<void> {
    const core = this.core;
    if (!core.secret) return;
    const { vaultKey: _k, vaultId: _i, ...rest } = core.secret;
    await core.store(rest);
    let vault: VaultState = 'locked';
    try {
      vault = (await this.get(await this.token())) ? 'locked' : 'setup';
    } catch {
      // cannot tell: assume the vault is still there
    }
    if (!core.secret) return;
    core.signedIn({ vault, message: vault === 'setup' ? RESET_NEW : message });
  }
}
