// The account secret kept in the keyring: its fields, in the stored order, and reading
// it back. Pure functions; the keyring itself is reached through the native commands.
import { isObject } from './request';

export interface AccountSecret {
  refreshToken: string;
  displayName: string;
  userId: string;
  vaultKey?: string;
  vaultId?: unknown;
}

/** The secret with its keys in the stored order; vault fields only when present. */
export function makeSecret(s: AccountSecret): AccountSecret {
  const out: AccountSecret = { refreshToken: s.refreshToken, displayName: s.displayName, userId: s.userId };
  if (s.vaultKey !== undefined) {
    out.vaultKey = s.vaultKey;
    out.vaultId = s.vaultId;
  }
  return out;
}

export function parseSecret(text: string): AccountSecret {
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
