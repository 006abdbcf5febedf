// A fake bridge around a real client and the real loopback test account service:
// the keyring is a map, the callback receiver an event the "browser" fires after
// following the authorize page's redirect.
import { AccountSyncClient, type AccountDeps } from '../../src/account/client';
import { startAccountService, type AccountService } from '../../../tests/account_service/server.mjs';

export { startAccountService, type AccountService };

export class MemoryStorage {
  map = new Map<string, string>();
  getItem(k: string): string | null {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string): void {
    this.map.set(k, v);
  }
}

export interface Harness {
  client: AccountSyncClient;
  deps: AccountDeps;
  keyring: Map<string, string>;
  storage: MemoryStorage;
  calls: { cmd: string; args: Record<string, unknown> }[];
  opened: string[];
  /** What the browser does with the authorize address; by default follows the redirect. */
  browser: (url: string) => Promise<void>;
  /** Fires "ov-account-callback" to every listener. */
  emit(payload: unknown): void;
  listeners: Set<(p: unknown) => void>;
  clock: { now: number | null };
  /** Makes a native command fail with the given text. */
  failing: Map<string, string>;
  /** The port the next ov_account_listen replies. */
  nextPort: number;
  fetchLog: string[];
  offline: boolean;
}

export function makeHarness(): Harness {
  const h = {} as Harness;
  h.keyring = new Map();
  h.storage = new MemoryStorage();
  h.calls = [];
  h.opened = [];
  h.listeners = new Set();
  h.clock = { now: null };
  h.failing = new Map();
  h.nextPort = 41000;
  h.fetchLog = [];
  h.offline = false;
  h.emit = (payload) => {
    for (const l of [...h.listeners]) l(payload);
  };
  h.browser = async (url) => {
    const res = await fetch(url, { redirect: 'manual' });
    const target = new URL(res.headers.get('location') ?? '');
    const payload: Record<string, unknown> = { port: Number(target.port) };
    for (const k of ['code', 'error', 'state']) {
      const v = target.searchParams.get(k);
      if (v !== null) payload[k] = v;
    }
    h.emit(payload);
  };
  h.deps = {
    invoke: async (cmd, args = {}) => {
      h.calls.push({ cmd, args });
      const failure = h.failing.get(cmd);
      if (failure !== undefined) throw failure;
      const appId = args.appId as string;
      switch (cmd) {
        case 'ov_account_listen':
          return h.nextPort++;
        case 'ov_account_device_name':
          return 'Test Laptop';
        case 'ov_account_get_secret':
          return h.keyring.get(appId) ?? null;
        case 'ov_account_set_secret':
          h.keyring.set(appId, args.value as string);
          return null;
        case 'ov_account_delete_secret':
          h.keyring.delete(appId);
          return null;
        default:
          throw `unknown command ${cmd}`;
      }
    },
    listen: async (_event, cb) => {
      h.listeners.add(cb);
      return () => h.listeners.delete(cb);
    },
    openUrl: async (url) => {
      h.opened.push(url);
      // The browser answers later, as a real one would.
      setTimeout(() => void h.browser(url), 0);
    },
    fetch: async (url, init) => {
      h.fetchLog.push(`${init?.method ?? 'GET'} ${new URL(url).pathname}`);
      if (h.offline) throw new TypeError('fetch failed');
      return fetch(url, init);
    },
    storage: h.storage,
    now: () => h.clock.now ?? Date.now(),
  };
  h.client = new AccountSyncClient();
  return h;
}

export function start(h: Harness, service: AccountService, keys: string[] = [], onApplied = () => {}) {
  return h.client.init({ appId: 'orvella', keys, onApplied, origin: service.origin }, h.deps);
}

export function secretOf(h: Harness): Record<string, unknown> | null {
  const text = h.keyring.get('orvella');
  return text === undefined ? null : (JSON.parse(text) as Record<string, unknown>);
}

/** Signs in through the service and waits for the first sync. */
export async function signedIn(h: Harness, service: AccountService, keys: string[] = []) {
  await start(h, service, keys);
  await h.client.signIn();
}

export const settle = () => new Promise((r) => setTimeout(r, 0));
