// The encrypted settings sync: one run reads the service's sealed settings, applies the
// newer side's values (remote to local storage, or local pushed up), and records when;
// local changes schedule a run after a burst. Runs on the page's one thread.
import { fromBase64Url } from './base64url';
import type { AccountCore } from './core';
import { OfflineError, isObject, readJson, requestInit } from './request';
import { openSealed, sealText, type SealedText } from './vault';
import type { VaultAccess } from './vaultAccess';

const RESET_AGAIN = 'Encrypted sync was reset. Enter your sync passphrase again.';
const UNDECRYPTABLE = 'Your synced settings could not be decrypted. Enter your sync passphrase again.';
const PUSH_DELAY_MS = 1500;

interface RemoteSettings {
  prefs: Record<string, unknown>;
  changedAt: number;
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export class Sync {
  private applying = false;
  private pushTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly core: AccountCore,
    private readonly token: () => Promise<string>,
    private readonly vault: VaultAccess,
    /** The scheduled run after local changes: the client's own "sync now". */
    private readonly syncNow: () => Promise<void>,
  ) {}

  /** One run while signed in; a run that cannot reach the service marks the state offline. */
  async run(): Promise<void> {
    if (!this.core.secret) return;
    try {
      await this.once();
    } catch (err) {
      if (err instanceof OfflineError && this.core.secret) this.core.set({ ...this.core.state, offline: true });
      throw err;
    }
  }

  private async once(): Promise<void> {
    const core = this.core;
    const { appId, keys } = core.cfg();
    let token = await this.token();
    const secret = core.secret;
    if (!secret) return;
    if (!secret.vaultKey) {
      const vault = await this.vault.get(token);
      core.signedIn({ vault: vault ? 'locked' : 'setup', offline: false });
      return;
    }
    const path = `/api/settings/${appId}`;
    let res = await core.requests.call(path, requestInit('GET', undefined, token));
    if (res.status === 401) {
      token = await this.token();
      res = await core.requests.call(path, requestInit('GET', undefined, token));
    }
    if (!res.ok) throw new Error(`Sync failed (${res.status})`);
    const reply = await readJson(res);
    const data = isObject(reply) ? reply.data : undefined;
    const key = fromBase64Url(secret.vaultKey);
    const ad = `${secret.userId}|${appId}`;

    let remote: RemoteSettings | null = null;
    if (isObject(data)) {
      if (data.vid !== secret.vaultId) {
        await this.vault.forgetKey(RESET_AGAIN);
        return;
      }
      try {
        const plain: unknown = JSON.parse(await openSealed(key, data as unknown as SealedText, ad));
        if (!isObject(plain) || !isObject(plain.prefs) || typeof plain.changedAt !== 'number') {
          throw new Error('not a settings record');
        }
        remote = plain as unknown as RemoteSettings;
      } catch {
        await this.vault.forgetKey(UNDECRYPTABLE);
        return;
      }
    }

    const local = this.collect();
    const meta = core.meta.read();
    if (remote && remote.changedAt > meta.localChangedAt && !sameJson(remote.prefs, local)) {
      this.applying = true;
      try {
        const storage = core.need().storage;
        for (const [k, v] of Object.entries(remote.prefs)) {
          if (keys.includes(k) && typeof v === 'string') storage.setItem(k, v);
        }
        core.cfg().onApplied(remote.prefs);
      } finally {
        this.applying = false;
      }
      core.meta.save({ localChangedAt: remote.changedAt, lastSync: core.now() });
    } else if (!remote || !sameJson(remote.prefs, local)) {
      const changedAt = meta.localChangedAt || core.now();
      const sealed = await sealText(key, JSON.stringify({ prefs: local, changedAt }), ad);
      const put = await core.requests.call(
        path,
        requestInit('PUT', { data: { v: 1, vid: secret.vaultId, iv: sealed.iv, ct: sealed.ct } }, token),
      );
      if (put.status === 409) {
        await this.vault.forgetKey(RESET_AGAIN);
        return;
      }
      if (!put.ok) throw new Error(`Sync failed (${put.status})`);
      core.meta.save({ localChangedAt: changedAt, lastSync: core.now() });
    } else {
      core.meta.save({ ...meta, lastSync: core.now() });
    }
    if (!core.secret) return;
    core.signedIn({ offline: false, vault: 'ready' });
  }

  /** Records a local change and schedules one run 1.5 s after the last of a burst. */
  notifyLocalChange(): void {
    const core = this.core;
    if (this.applying || !core.config) return;
    core.meta.save({ ...core.meta.read(), localChangedAt: core.now() });
    if (core.state.status !== 'signed-in') return;
    this.stop();
    this.pushTimer = setTimeout(() => {
      this.pushTimer = null;
      this.syncNow().catch(() => {});
    }, PUSH_DELAY_MS);
  }

  /** Drops a scheduled run. */
  stop(): void {
    if (this.pushTimer !== null) clearTimeout(this.pushTimer);
    this.pushTimer = null;
  }

  /** The configured keys that have a value in local storage, in the configured order. */
  private collect(): Record<string, string> {
    const { keys } = this.core.cfg();
    const storage = this.core.need().storage;
    const prefs: Record<string, string> = {};
    for (const k of keys) {
      const v = storage.getItem(k);
      if (v !== null) prefs[k] = v;
    }
    return prefs;
  }
}
