// The sync's own record in local storage: when settings last changed here and when they
// last synced. Reads and writes never throw; runs on the page's one thread.
import { isObject } from './request';

/** Where the record is kept: the page's local storage, or a test's stand-in. */
export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface SyncMeta {
  localChangedAt: number;
  lastSync: number;
}

export class SyncMetaStore {
  /** Both may throw when the client is not started; that reads as no record. */
  constructor(
    private readonly storage: () => StorageLike,
    private readonly appId: () => string,
  ) {}

  private key(): string {
    return `maplewick.account.${this.appId()}`;
  }

  read(): SyncMeta {
    try {
      const v: unknown = JSON.parse(this.storage().getItem(this.key()) ?? 'null');
      if (!isObject(v)) return { localChangedAt: 0, lastSync: 0 };
      const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
      return { localChangedAt: num(v.localChangedAt), lastSync: num(v.lastSync) };
    } catch {
      return { localChangedAt: 0, lastSync: 0 };
    }
  }

  save(record: SyncMeta): void {
    try {
      this.storage().setItem(
        this.key(),
        JSON.stringify({ localChangedAt: record.localChangedAt, lastSync: record.lastSync }),
      );
    } catch {
      // a failed write is ignored
    }
  }
}
