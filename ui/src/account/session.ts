// Sign-in through the system browser (authorization code with PKCE and a loopback
// redirect), the access token and its refresh, and sign-out. The refresh token lives only
// in the keyring, through the native secret commands. Runs on the page's one thread.
import { randomBase64Url, sha256Base64Url } from './base64url';
import { errorText } from '../shared/errorText';
import type { AccountCore } from './core';
import { HttpError, OfflineError, isObject } from './request';
import { makeSecret } from './secret';

export const CALLBACK_EVENT = 'ov-account-callback';
export const SIGNED_OUT_REMOTELY = 'This app was signed out from your Maplewick account.';
export const MISMATCH = 'The sign-in response did not match. Try again.';
export const NO_BROWSER_SIGN_IN = 'No web browser could be opened to sign in. You are not signed in.';
export const SERVICE_UNREACHABLE = 'The Maplewick account service could not be reached. You are not signed in.';

/** A sign-in ended by the user: here, or by declining in the browser. */
export class SignInCancelled extends Error {
  constructor() {
    super('cancelled');
    this.name = 'SignInCancelled';
  }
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

interface CallbackPayload {
  code?: string;
  error?: string;
  port: number;
  state?: string;
}

/** What the session asks of the sync: a run after signing in, a stop when signed out. */
export interface SyncControl {
  run(): Promise<void>;
  stop(): void;
}

export class Session {
  private refreshing: Promise<string> | null = null;
  private cancelSignIn: (() => void) | null = null;

  constructor(
    private readonly core: AccountCore,
    private readonly sync: SyncControl,
  ) {}

  async signIn(): Promise<void> {
    const core = this.core;
    if (core.state.status === 'signing-in') return;
    const before = core.state;
    let unlisten: Promise<() => void> | null = null;
    // A cancel before the wait starts is kept until then.
    let cancelledEarly = false;
    this.cancelSignIn = () => {
      cancelledEarly = true;
    };
    core.set({ ...before, status: 'signing-in', message: undefined });
    try {
      const deps = core.need();
      const { appId } = core.cfg();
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
      const url = `${core.origin()}/app/authorize?${query.toString()}`;

      if (cancelledEarly) throw new SignInCancelled();
      const payload = await new Promise<CallbackPayload>((resolve, reject) => {
        let over = false;
        this.cancelSignIn = () => {
          over = true;
          reject(new SignInCancelled());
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
        throw payload.error === 'access_denied' ? new SignInCancelled() : new Error(String(payload.error));
      }
      if (typeof payload.code !== 'string' || payload.state !== state) throw new Error(MISMATCH);

      const { reply, status } = await core.requests
        .post('/api/token', {
          grant_type: 'authorization_code',
          code: payload.code,
          code_verifier: verifier,
          redirect_uri: redirectUri,
          app: appId,
        })
        .catch((err: unknown) => {
          // Not the sync's offline note: nothing was signed in, so nothing will sync later.
          throw err instanceof OfflineError ? new Error(SERVICE_UNREACHABLE) : err;
        });
      const grant = readGrant(reply, status);
      const old = core.secret;
      const keep = old !== null && old.userId === grant.user.id;
      await core.store(
        makeSecret({
          refreshToken: grant.refresh_token,
          displayName: grant.user.displayName,
          userId: grant.user.id,
          vaultKey: keep ? old.vaultKey : undefined,
          vaultId: keep ? old.vaultId : undefined,
        }),
      );
      core.access = { token: grant.access_token, exp: core.now() + grant.expires_in * 1000 };
      core.signedIn();
      await this.sync.run().catch(() => {});
    } catch (err) {
      core.set({ ...before, message: err instanceof SignInCancelled ? undefined : errorText(err) });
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
    const core = this.core;
    const token = core.access?.token;
    core.access = null;
    core.secret = null;
    this.sync.stop();
    await core.eraseStored();
    core.set({ status: 'signed-out' });
    if (token !== undefined) {
      try {
        await core.requests.post('/api/logout', undefined, token);
      } catch {
        // every outcome ignored
      }
    }
  }

  /** A current access token, refreshed when it is within a minute of expiring. */
  token(): Promise<string> {
    const access = this.core.access;
    if (access && access.exp - 60_000 > this.core.now()) return Promise.resolve(access.token);
    // Every caller during a refresh shares it, so the rotated refresh token is stored once.
    this.refreshing ??= this.refresh().finally(() => {
      this.refreshing = null;
    });
    return this.refreshing;
  }

  private async refresh(): Promise<string> {
    const core = this.core;
    const secret = core.secret;
    if (!secret) throw new Error('Signed out');
    try {
      const { reply, status } = await core.requests.post('/api/token', {
        grant_type: 'refresh_token',
        refresh_token: secret.refreshToken,
      });
      const grant = readGrant(reply, status);
      // A sign-out while the request ran must not bring the secret back.
      if (!core.secret) throw new Error('Signed out');
      await core.store(
        makeSecret({ ...core.secret, refreshToken: grant.refresh_token, displayName: grant.user.displayName }),
      );
      core.access = { token: grant.access_token, exp: core.now() + grant.expires_in * 1000 };
      return grant.access_token;
    } catch (err) {
      if (err instanceof HttpError && err.status === 400 && core.secret) {
        core.secret = null;
        core.access = null;
        this.sync.stop();
        await core.eraseStored();
        core.set({ status: 'signed-out', message: SIGNED_OUT_REMOTELY });
      }
      throw err;
    }
  }
}
