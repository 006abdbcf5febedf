// The account client: sign-in through the system browser, tokens, sign-out, the vault
// and the encrypted settings sync, for the page's panel and hooks. One client a page;
// everything runs on the page's one thread. The parts share one core: the session
// (sign-in and tokens), the vault access and the sync, over one request module.
import { AccountCore, type AccountConfig, type AccountDeps, type AccountState, type Listener } from './core';
import { parseSecret } from './secret';
import { Session } from './session';
import { Sync } from './sync';
import { VaultAccess } from './vaultAccess';

export {
  type AccountConfig,
  type AccountDeps,
  type AccountState,
  type AccountStatus,
  type Listener,
  type StorageLike,
  type VaultState,
} from './core';
export { HttpError, OfflineError } from './request';
export {
  CALLBACK_EVENT,
  MISMATCH,
  NO_BROWSER_SIGN_IN,
  SERVICE_UNREACHABLE,
  SIGNED_OUT_REMOTELY,
  SignInCancelled,
} from './session';

export class AccountSyncClient {
  private readonly core = new AccountCore();
  private readonly session: Session = new Session(this.core, {
    run: () => this.sync.run(),
    stop: () => this.sync.stop(),
  });
  private readonly vault: VaultAccess = new VaultAccess(
    this.core,
    () => this.session.token(),
    () => this.sync.run(),
  );
  private readonly sync: Sync = new Sync(
    this.core,
    () => this.session.token(),
    this.vault,
    () => this.syncNow(),
  );
  private ready: Promise<void> = Promise.resolve();

  init(config: AccountConfig, deps: AccountDeps): Promise<void> {
    this.core.config = config;
    this.core.deps = deps;
    this.ready = this.start();
    return this.ready;
  }

  private async start(): Promise<void> {
    const core = this.core;
    try {
      const text = await core.need().invoke('ov_account_get_secret', { appId: core.cfg().appId });
      if (typeof text !== 'string') return;
      core.secret = parseSecret(text);
      core.signedIn();
    } catch {
      // A missing, unreadable or broken secret simply leaves the client signed out.
      core.secret = null;
      return;
    }
    // Not awaited: a slow service must not hold back sign-out or the panel's actions.
    this.sync.run().catch(() => {});
  }

  getState(): AccountState {
    return this.core.state;
  }

  subscribe(listener: Listener): () => void {
    return this.core.subscribe(listener);
  }

  set(state: AccountState): void {
    this.core.set(state);
  }

  async signIn(): Promise<void> {
    await this.ready;
    return this.session.signIn();
  }

  /** Ends a waiting sign-in as cancelled; its native receiver runs on until its own deadline. */
  cancel(): void {
    this.session.cancel();
  }

  async signOut(): Promise<void> {
    await this.ready;
    return this.session.signOut();
  }

  async accessToken(): Promise<string> {
    await this.ready;
    return this.session.token();
  }

  /** Fetches origin + path; a request that cannot be made is `OfflineError`; 401 drops the cached token. */
  call(path: string, init: RequestInit = {}): Promise<Response> {
    return this.core.requests.call(path, init);
  }

  async setupPassphrase(passphrase: string): Promise<void> {
    await this.ready;
    return this.vault.setupPassphrase(passphrase);
  }

  async unlock(passphrase: string): Promise<void> {
    await this.ready;
    return this.vault.unlock(passphrase);
  }

  /** Drops the key here; asks the service whether a vault still exists. */
  forgetKey(message: string): Promise<void> {
    return this.vault.forgetKey(message);
  }

  async syncNow(): Promise<void> {
    await this.ready;
    return this.sync.run();
  }

  /** Records a local change and schedules one sync 1.5 s after the last of a burst. */
  notifyLocalChange(): void {
    this.sync.notifyLocalChange();
  }
}

/** The one client of the page. */
export const accountClient = new AccountSyncClient();
