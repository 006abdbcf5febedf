// The account client: sign-in through the system browser (authorization code with
// PKCE and a loopback redirect), tokens, sign-out, and the encrypted settings sync.
// The refresh token lives only in the keyring, through the native secret commands.
import { randomBase64Url, sha256Base64Url, toBase64Url, fromBase64Url } from './base64url';
import { ACCOUNT_ORIGIN } from './origin';
import {
  CHECK_TEXT,
  NEW_VAULT_ITERATIONS,
  PassphraseError,
  deriveVaultKey,
  openSealed,
  sealText,
  type SealedText,
} from './vault';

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

export interface SyncMeta {
  localChangedAt: number;
  lastSync: number;
}

export interface AccountSecret {
  refreshToken: string;
  displayName: string;
  userId: string;
  vaultKey?: string;
  vaultId?: unknown;
}

export interface AccountConfig {
  appId: string;
  keys: readonly string[];
  onApplied: (prefs: Record<string, unknown>) => void;
  origin?: string;
}

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface AccountDeps {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
  openUrl(url: string): Promise<void>;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  storage: StorageLike;
  now?: () => number;
}

export interface VaultRecord {
  id: unknown;
  salt: string;
  kdf: { name?: string; iterations: number };
  check: SealedText;
}

export type Listener = (state: AccountState) => void;

/** A request that could not be made at all. */
export class OfflineError extends Error {
  constructor() {
    super('Offline');
    this.name = 'OfflineError';
  }
}

/** A POST answered outside 200-299. */
export class HttpError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'HttpError';
  }
}

export const CALLBACK_EVENT = 'ov-account-callback';
export const SIGNED_OUT_REMOTELY = 'This app was signed out from your Maplewick account.';
export const MISMATCH = 'The sign-in response did not match. Try again.';
const RESET_AGAIN = 'Encrypted sync was reset. Enter your sync passphrase again.';
const RESET_NEW = 'Encrypted sync was reset. Choose a new sync passphrase.';
const UNDECRYPTABLE = 'Your synced settings could not be decrypted. Enter your sync passphrase again.';
const NOT_IN_APP = 'Signing in works only inside the app.';
export const NO_BROWSER_SIGN_IN = 'No web browser could be opened to sign in. You are not signed in.';
export const SERVICE_UNREACHABLE = 'The Maplewick account service could not be reached. You are not signed in.';
const PUSH_DELAY_MS = 1500;

/** An error's message, or a rejection's own text (native commands reject with strings). */
export function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The secret with its keys in the stored order; vault fields only when present. */
function makeSecret(s: AccountSecret): AccountSecret {
  const out: AccountSecret = { refreshToken: s.refreshToken, displayName: s.displayName, userId: s.userId };
  if (s.vaultKey !== undefined) {
    out.vaultKey = s.vaultKey;
    out.vaultId = s.vaultId;
  }
  return out;
}

function parseSecret(text: string): AccountSecret {
  const v: unknown = JSON.parse(text);
  if (
    !isObject(v) ||
    typeof v.refreshToken !== 'string' ||
    typeof v.displayName !== 'string' ||
    typeof v.userId !== 'string' ||
    (v.vaultKey !== undefined && typeof v.vaultKey !== 'string')
  ) {
    throw new Error('unreadable account secret');
  }
  return makeSecret(v as unknown as AccountSecret);
}

interface TokenReply {
  access_token: string;
  expires_in: number;
  refresh_token: string;
  user: { id: string; displayName: string };
}

// A grant missing its fields would be stored as a broken secret; refuse it instead.
function readGrant(reply: unknown, status: number): TokenReply {
  if (
    isObject(reply) &&
    typeof reply.access_token === 'string' &&
    typeof reply.expires_in === 'number' &&
    typeof reply.refresh_token === 'string' &&
    isObject(reply.user) &&
    typeof reply.user.id === 'string' &&
    typeof reply.user.displayName === 'string'
  ) {
    return reply as unknown as TokenReply;
  }
  throw new HttpError(`Request failed (${status})`, status);
}

interface RemoteSettings {
  prefs: Record<string, unknown>;
  changedAt: number;
}

interface CallbackPayload {
  code?: string;
  error?: string;
  port: number;
  state?: string;
}

/** The state without the keys that hold nothing. */
function tidy(state: AccountState): AccountState {
  const out = { ...state } as Record<string, unknown>;
  for (const k of Object.keys(out)) if (out[k] === undefined) delete out[k];
  return out as unknown as AccountState;
}

export class AccountSyncClient {
  private config: AccountConfig | null = null;
  private deps: AccountDeps | null = null;
  private state: AccountState = { status: 'signed-out' };
  private listeners = new Set<Listener>();
  private secret: AccountSecret | null = null;
  private access: { token: string; exp: number } | null = null;
  private refreshing: Promise<string> | null = null;
  private applying = false;
  private pushTimer: ReturnType<typeof setTimeout> | null = null;
  private cancelSignIn: (() => void) | null = null;
  private ready: Promise<void> = Promise.resolve();

  // ---- start and state ----

  init(config: AccountConfig, deps: AccountDeps): Promise<void> {
    this.config = config;
    this.deps = deps;
    this.ready = this.start();
    return this.ready;
  }

  private async start(): Promise<void> {
    try {
      const text = await this.need().invoke('ov_account_get_secret', { appId: this.cfg().appId });
      if (typeof text !== 'string') return;
      this.secret = parseSecret(text);
      this.signedIn();
    } catch {
      // A missing, unreadable or broken secret simply leaves the client signed out.
      this.secret = null;
      return;
    }
    // Not awaited: a slow service must not hold back sign-out or the panel's actions.
    this.runSync().catch(() => {});
  }

  getState(): AccountState {
    return this.state;
  }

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
    const lastSync = this.config ? this.meta().lastSync : 0;
    this.set({
      status: 'signed-in',
      displayName: secret.displayName,
      lastSync: lastSync || undefined,
      vault: secret.vaultKey ? 'ready' : this.state.vault,
      ...overrides,
    });
  }

  private now(): number {
    return this.deps?.now ? this.deps.now() : Date.now();
  }

  private need(): AccountDeps {
    if (!this.deps) throw new Error(NOT_IN_APP);
    return this.deps;
  }

  private cfg(): AccountConfig {
    if (!this.config) throw new Error(NOT_IN_APP);
    return this.config;
  }

  private origin(): string {
    return (this.config?.origin ?? ACCOUNT_ORIGIN).replace(/\/+$/, '');
  }

  // ---- sign-in and sign-out ----

  async signIn(): Promise<void> {
    await this.ready;
    if (this.state.status === 'signing-in') return;
    const before = this.state;
    let unlisten: Promise<() => void> | null = null;
    // A cancel before the wait starts is kept until then.
    let cancelledEarly = false;
    this.cancelSignIn = () => {
      cancelledEarly = true;
    };
    this.set({ ...before, status: 'signing-in', message: undefined });
    try {
      const deps = this.need();
      const { appId } = this.cfg();
      const verifier = randomBase64Url(48);
      const challenge = await sha256Base64Url(verifier);
      const state = randomBase64Url(16);
      const port = await deps.invoke('ov_account_listen');
      const redirectUri = `http://127.0.0.1:${String(port)}/callback`;
      let device = 'This computer';
      try {
        const name = await deps.invoke('ov_account_device_name');
        if (typeof name === 'string') device = name;
      } catch {
        // keep the generic name
      }
      const query = new URLSearchParams([
        ['app', appId],
        ['redirect_uri', redirectUri],
        ['state', state],
        ['code_challenge', challenge],
        ['code_challenge_method', 'S256'],
        ['device', device],
      ]);
      const url = `${this.origin()}/app/authorize?${query.toString()}`;

      if (cancelledEarly) throw new Error('cancelled');
      const payload = await new Promise<CallbackPayload>((resolve, reject) => {
        let over = false;
        this.cancelSignIn = () => {
          over = true;
          reject(new Error('cancelled'));
        };
        unlisten = deps.listen(CALLBACK_EVENT, (p) => {
          // Receivers of earlier sign-ins may still answer; only this port counts.
          if (isObject(p) && p.port === port) {
            over = true;
            resolve(p as unknown as CallbackPayload);
          }
        });
        unlisten
          .then(() =>
            over
              ? undefined
              : deps.openUrl(url).catch(() => {
                  throw new Error(NO_BROWSER_SIGN_IN);
                }),
          )
          .catch((err: unknown) => {
            over = true;
            reject(err);
          });
      });

      if (payload.error !== undefined) {
        throw new Error(payload.error === 'access_denied' ? 'cancelled' : String(payload.error));
      }
      if (typeof payload.code !== 'string' || payload.state !== state) throw new Error(MISMATCH);

      const { reply, status } = await this.post('/api/token', {
        grant_type: 'authorization_code',
        code: payload.code,
        code_verifier: verifier,
        redirect_uri: redirectUri,
        app: appId,
      }).catch((err: unknown) => {
        // Not the sync's offline note: nothing was signed in, so nothing will sync later.
        throw err instanceof OfflineError ? new Error(SERVICE_UNREACHABLE) : err;
      });
      const grant = readGrant(reply, status);
      const old = this.secret;
      const keep = old !== null && old.userId === grant.user.id;
      await this.store(
        makeSecret({
          refreshToken: grant.refresh_token,
          displayName: grant.user.displayName,
          userId: grant.user.id,
          vaultKey: keep ? old.vaultKey : undefined,
          vaultId: keep ? old.vaultId : undefined,
        }),
      );
      this.access = { token: grant.access_token, exp: this.now() + grant.expires_in * 1000 };
      this.signedIn();
      await this.runSync().catch(() => {});
    } catch (err) {
      const message = messageOf(err);
      this.set({ ...before, message: message === 'cancelled' ? undefined : message });
      throw err;
    } finally {
      this.cancelSignIn = null;
      if (unlisten) (unlisten as Promise<() => void>).then((stop) => stop()).catch(() => {});
    }
  }

  /** Ends a waiting sign-in as cancelled; its native receiver runs on until its own deadline. */
  cancel(): void {
    this.cancelSignIn?.();
  }

  async signOut(): Promise<void> {
    await this.ready;
    const token = this.access?.token;
    this.access = null;
    this.secret = null;
    this.clearTimer();
    if (this.deps && this.config) {
      try {
        await this.deps.invoke('ov_account_delete_secret', { appId: this.config.appId });
      } catch {
        // signed out locally in any case
      }
    }
    this.set({ status: 'signed-out' });
    if (token !== undefined) {
      try {
        await this.post('/api/logout', undefined, token);
      } catch {
        // every outcome ignored
      }
    }
  }

  // ---- tokens and requests ----

  async accessToken(): Promise<string> {
    await this.ready;
    return this.token();
  }

  private token(): Promise<string> {
    if (this.access && this.access.exp - 60_000 > this.now()) return Promise.resolve(this.access.token);
    // Every caller during a refresh shares it, so the rotated refresh token is stored once.
    this.refreshing ??= this.refresh().finally(() => {
      this.refreshing = null;
    });
    return this.refreshing;
  }

  private async refresh(): Promise<string> {
    const secret = this.secret;
    if (!secret) throw new Error('Signed out');
    try {
      const { reply, status } = await this.post('/api/token', {
        grant_type: 'refresh_token',
        refresh_token: secret.refreshToken,
      });
      const grant = readGrant(reply, status);
      // A sign-out while the request ran must not bring the secret back.
      if (!this.secret) throw new Error('Signed out');
      await this.store(
        makeSecret({ ...this.secret, refreshToken: grant.refresh_token, displayName: grant.user.displayName }),
      );
      this.access = { token: grant.access_token, exp: this.now() + grant.expires_in * 1000 };
      return grant.access_token;
    } catch (err) {
      if (err instanceof HttpError && err.status === 400 && this.secret) {
        this.secret = null;
        this.access = null;
        this.clearTimer();
        try {
          await this.need().invoke('ov_account_delete_secret', { appId: this.cfg().appId });
        } catch {
          // signed out here either way
        }
        this.set({ status: 'signed-out', message: SIGNED_OUT_REMOTELY });
      }
      throw err;
    }
  }

  /** Fetches origin + path; a request that cannot be made is `OfflineError`; 401 drops the cached token. */
  async call(path: string, init: RequestInit = {}): Promise<Response> {
    let res: Response;
    try {
      res = await this.need().fetch(this.origin() + path, init);
    } catch {
      throw new OfflineError();
    }
    if (res.status === 401) this.access = null;
    return res;
  }

  /** POSTs compact JSON; fails with the reply's `error` or "Request failed (<status>)". */
  async post(path: string, body?: unknown, bearer?: string): Promise<{ reply: unknown; status: number }> {
    const headers: Record<string, string> = {};
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (bearer !== undefined) headers.authorization = `Bearer ${bearer}`;
    const res = await this.call(path, {
      method: 'POST',
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await readJson(res);
    if (res.status < 200 || res.status > 299) {
      const msg =
        isObject(reply) && typeof reply.error === 'string' ? reply.error : `Request failed (${res.status})`;
      throw new HttpError(msg, res.status);
    }
    return { reply, status: res.status };
  }

  /** Keeps the secret in memory and in the keyring; a keyring failure reaches the caller. */
  async store(secret: AccountSecret): Promise<void> {
    const clean = makeSecret(secret);
    this.secret = clean;
    await this.need().invoke('ov_account_set_secret', { appId: this.cfg().appId, value: JSON.stringify(clean) });
  }

  // ---- the vault ----

  private authed(token: string, method = 'GET', body?: unknown): RequestInit {
    const headers: Record<string, string> = { authorization: `Bearer ${token}` };
    if (body !== undefined) headers['content-type'] = 'application/json';
    return { method, headers, body: body === undefined ? undefined : JSON.stringify(body) };
  }

  async getVault(token: string): Promise<VaultRecord | null> {
    const res = await this.call('/api/vault', this.authed(token));
    if (!res.ok) throw new Error(`Sync failed (${res.status})`);
    const reply = await readJson(res);
    const vault = isObject(reply) ? reply.vault : undefined;
    return isObject(vault) ? (vault as unknown as VaultRecord) : null;
  }

  async setupPassphrase(passphrase: string): Promise<void> {
    await this.ready;
    const secret = this.secret;
    if (!secret) throw new Error('Sign in first.');
    if (passphrase.length < 8) throw new PassphraseError('Use at least 8 characters.');
    const token = await this.token();
    const salt = randomBase64Url(16);
    const key = await deriveVaultKey(passphrase, salt, NEW_VAULT_ITERATIONS);
    const check = await sealText(key, CHECK_TEXT, `check|${secret.userId}`);
    const res = await this.call(
      '/api/vault',
      this.authed(token, 'PUT', { salt, kdf: { name: 'PBKDF2-SHA256', iterations: NEW_VAULT_ITERATIONS }, check }),
    );
    if (res.status === 409) {
      this.signedIn({ vault: 'locked' });
      throw new Error('Encrypted sync was already set up from another computer. Enter that sync passphrase.');
    }
    if (!res.ok) throw new Error(`Setup failed (${res.status})`);
    const reply = await readJson(res);
    if (!this.secret) throw new Error('Sign in first.');
    await this.store({ ...this.secret, vaultKey: toBase64Url(key), vaultId: isObject(reply) ? reply.id : undefined });
    this.signedIn({ vault: 'ready', message: undefined });
    await this.runSync().catch(() => {});
  }

  async unlock(passphrase: string): Promise<void> {
    await this.ready;
    const secret = this.secret;
    if (!secret) throw new Error('Sign in first.');
    const vault = await this.getVault(await this.token());
    if (!vault) {
      this.signedIn({ vault: 'setup' });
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
    if (!this.secret) throw new Error('Sign in first.');
    await this.store({ ...this.secret, vaultKey: toBase64Url(key), vaultId: vault.id });
    this.signedIn({ vault: 'ready', message: undefined });
    await this.runSync().catch(() => {});
  }

  /** Drops the key here; asks the service whether a vault still exists. */
  async forgetKey(message: string): Promise<void> {
    if (!this.secret) return;
    const { vaultKey: _k, vaultId: _i, ...rest } = this.secret;
    await this.store(rest);
    let vault: VaultState = 'locked';
    try {
      vault = (await this.getVault(await this.token())) ? 'locked' : 'setup';
    } catch {
      // cannot tell: assume the vault is still there
    }
    if (!this.secret) return;
    this.signedIn({ vault, message: vault === 'setup' ? RESET_NEW : message });
  }

  // ---- sync ----

  async syncNow(): Promise<void> {
    await this.ready;
    return this.runSync();
  }

  private async runSync(): Promise<void> {
    if (!this.secret) return;
    try {
      await this.syncOnce();
    } catch (err) {
      if (err instanceof OfflineError && this.secret) this.set({ ...this.state, offline: true });
      throw err;
    }
  }

  private async syncOnce(): Promise<void> {
    const { appId, keys } = this.cfg();
    let token = await this.token();
    const secret = this.secret;
    if (!secret) return;
    if (!secret.vaultKey) {
      const vault = await this.getVault(token);
      this.signedIn({ vault: vault ? 'locked' : 'setup', offline: false });
      return;
    }
    const path = `/api/settings/${appId}`;
    let res = await this.call(path, this.authed(token));
    if (res.status === 401) {
      token = await this.token();
      res = await this.call(path, this.authed(token));
    }
    if (!res.ok) throw new Error(`Sync failed (${res.status})`);
    const reply = await readJson(res);
    const data = isObject(reply) ? reply.data : undefined;
    const key = fromBase64Url(secret.vaultKey);
    const ad = `${secret.userId}|${appId}`;

    let remote: RemoteSettings | null = null;
    if (isObject(data)) {
      if (data.vid !== secret.vaultId) {
        await this.forgetKey(RESET_AGAIN);
        return;
      }
      try {
        const plain: unknown = JSON.parse(await openSealed(key, data as unknown as SealedText, ad));
        if (!isObject(plain) || !isObject(plain.prefs) || typeof plain.changedAt !== 'number') {
          throw new Error('not a settings record');
        }
        remote = plain as unknown as RemoteSettings;
      } catch {
        await this.forgetKey(UNDECRYPTABLE);
        return;
      }
    }

    const local = this.collect();
    const meta = this.meta();
    if (remote && remote.changedAt > meta.localChangedAt && !sameJson(remote.prefs, local)) {
      this.applying = true;
      try {
        const storage = this.need().storage;
        for (const [k, v] of Object.entries(remote.prefs)) {
          if (keys.includes(k) && typeof v === 'string') storage.setItem(k, v);
        }
        this.cfg().onApplied(remote.prefs);
      } finally {
        this.applying = false;
      }
      this.saveMeta({ localChangedAt: remote.changedAt, lastSync: this.now() });
    } else if (!remote || !sameJson(remote.prefs, local)) {
      const changedAt = meta.localChangedAt || this.now();
      const sealed = await sealText(key, JSON.stringify({ prefs: local, changedAt }), ad);
      const put = await this.call(
        path,
        this.authed(token, 'PUT', { data: { v: 1, vid: secret.vaultId, iv: sealed.iv, ct: sealed.ct } }),
      );
      if (put.status === 409) {
        await this.forgetKey(RESET_AGAIN);
        return;
      }
      if (!put.ok) throw new Error(`Sync failed (${put.status})`);
      this.saveMeta({ localChangedAt: changedAt, lastSync: this.now() });
    } else {
      this.saveMeta({ ...meta, lastSync: this.now() });
    }
    if (!this.secret) return;
    this.signedIn({ offline: false, vault: 'ready' });
  }

  /** Records a local change and schedules one sync 1.5 s after the last of a burst. */
  notifyLocalChange(): void {
    if (this.applying || !this.config) return;
    this.saveMeta({ ...this.meta(), localChangedAt: this.now() });
    if (this.state.status !== 'signed-in') return;
    this.clearTimer();
    this.pushTimer = setTimeout(() => {
      this.pushTimer = null;
      this.syncNow().catch(() => {});
    }, PUSH_DELAY_MS);
  }

  private clearTimer(): void {
    if (this.pushTimer !== null) clearTimeout(this.pushTimer);
    this.pushTimer = null;
  }

  /** The configured keys that have a value in local storage, in the configured order. */
  collect(): Record<string, string> {
    const { keys } = this.cfg();
    const storage = this.need().storage;
    const prefs: Record<string, string> = {};
    for (const k of keys) {
      const v = storage.getItem(k);
      if (v !== null) prefs[k] = v;
    }
    return prefs;
  }

  private metaKey(): string {
    return `maplewick.account.${this.cfg().appId}`;
  }

  meta(): SyncMeta {
    try {
      const v: unknown = JSON.parse(this.need().storage.getItem(this.metaKey()) ?? 'null');
      if (!isObject(v)) return { localChangedAt: 0, lastSync: 0 };
      const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
      return { localChangedAt: num(v.localChangedAt), lastSync: num(v.lastSync) };
    } catch {
      return { localChangedAt: 0, lastSync: 0 };
    }
  }

  saveMeta(record: SyncMeta): void {
    try {
      this.need().storage.setItem(
        this.metaKey(),
        JSON.stringify({ localChangedAt: record.localChangedAt, lastSync: record.lastSync }),
      );
    } catch {
      // a failed write is ignored
    }
  }
}

/** The reply as JSON; an unreadable body counts as an empty object. */
async function readJson(res: Response): Promise<unknown> {
  try {
    return await res.json();
  } catch {
    return {};
  }
}

/** The one client of the page. */
export const accountClient = new AccountSyncClient();
