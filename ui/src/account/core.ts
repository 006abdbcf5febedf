// What the parts of the account client share: its configuration and dependencies, the
// state the panel shows, the secret (in memory and in the keyring), the cached access
// token, the requests and the sync record. Everything runs on the page's one thread.
import { ACCOUNT_ORIGIN } from './origin';
import { AccountRequests } from './request';
import { makeSecret, type AccountSecret } from './secret';
import { SyncMetaStore, type StorageLike } from './syncMeta';

export type { StorageLike } from './syncMeta';

export type AccountStatus = 'signed-out' | 'signing-in' | 'signed-in';
export type VaultState = 'setup' | 'locked' | 'ready';

export interface AccountState {
  status: AccountStatus;
  displayName?: string;
  lastSync?: number;
  vault?: VaultState;
  offline?: boolean;
  message?: string;
}

export interface AccountConfig {
  appId: string;
  keys: readonly string[];
  onApplied: (prefs: Record<string, unknown>) => void;
  origin?: string;
}

export interface AccountDeps {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
  openUrl(url: string): Promise<void>;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  storage: StorageLike;
  now?: () => number;
}

export type Listener = (state: AccountState) => void;

const NOT_IN_APP = 'Signing in works only inside the app.';

/** The state without the keys that hold nothing. */
function tidy(state: AccountState): AccountState {
  const out = { ...state } as Record<string, unknown>;
  for (const k of Object.keys(out)) if (out[k] === undefined) delete out[k];
  return out as unknown as AccountState;
}

export class AccountCore {
  config: AccountConfig | null = null;
  deps: AccountDeps | null = null;
  state: AccountState = { status: 'signed-out' };
  secret: AccountSecret | null = null;
  access: { token: string; exp: number } | null = null;
  private listeners = new Set<Listener>();

  readonly requests = new AccountRequests(
    (url, init) => this.need().fetch(url, init),
    () => this.origin(),
    // A refused token is not used again.
    () => {
      this.access = null;
    },
  );

  readonly meta = new SyncMetaStore(
    () => this.need().storage,
    () => this.cfg().appId,
  );

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => {
      this.listeners.delete(listener);
    };
  }

  set(state: AccountState): void {
    this.state = tidy(state);
    for (const l of [...this.listeners]) l(this.state);
  }

  /** The signed-in state from the secret, then the overrides. */
  signedIn(overrides: Partial<AccountState> = {}): void {
    const secret = this.secret;
    if (!secret) return;
    const lastSync = this.config ? this.meta.read().lastSync : 0;
    this.set({
      status: 'signed-in',
      displayName: secret.displayName,
      lastSync: lastSync || undefined,
      vault: secret.vaultKey ? 'ready' : this.state.vault,
      ...overrides,
    });
  }

  origin(): string {
    return (this.config?.origin ?? ACCOUNT_ORIGIN).replace(/\/+$/, '');
  }

  now(): number {
    return this.deps?.now ? this.deps.now() : Date.now();
  }

  need(): AccountDeps {
    if (!this.deps) throw new Error(NOT_IN_APP);
    return this.deps;
  }

  cfg(): AccountConfig {
    if (!this.config) throw new Error(NOT_IN_APP);
    return this.config;
  }

  /** Keeps the secret in memory and in the keyring; a keyring failure reaches the caller. */
  async store(secret: AccountSecret): Promise<void> {
    const clean = makeSecret(secret);
    this.secret = clean;
    await this.need().invoke('ov_account_set_secret', { appId: this.cfg().appId, value: JSON.stringify(clean) });
  }

  /** Removes the secret from the keyring; signed out here whatever the keyring says. */
  async eraseStored(): Promise<void> {
    try {
      await this.need().invoke('ov_account_delete_secret', { appId: this.cfg().appId });
    } catch {
      // signed out here either way
    }
  }
}
