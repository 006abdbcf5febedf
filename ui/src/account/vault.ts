// The vault's cryptography: the key from a sync passphrase, and sealed texts.
import { fromBase64Url, toBase64Url } from './base64url';

/** Iteration count for new vaults; unlocking uses whatever count the vault holds. */
export const NEW_VAULT_ITERATIONS = 600_000;

/**
 * Sealed with "check|" + userId to prove a passphrase right. Every client of the
 * account service must use this same text, or it cannot open other clients' vaults.
 */
export const CHECK_TEXT = 'account-vault-check:v1:sealed';

export interface SealedText {
  iv: string;
  ct: string;
}

/** A passphrase that is refused or does not open the vault. */
export class PassphraseError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'PassphraseError';
  }
}

const utf8 = (text: string) => new TextEncoder().encode(text);

/** 32 key bytes: PBKDF2-HMAC-SHA-256 over the NFKC form of the passphrase. */
export async function deriveVaultKey(
  passphrase: string,
  salt: string,
  iterations: number,
): Promise<Uint8Array<ArrayBuffer>> {
  const base = await crypto.subtle.importKey('raw', utf8(passphrase.normalize('NFKC')), 'PBKDF2', false, [
    'deriveBits',
  ]);
  const bits = await crypto.subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: fromBase64Url(salt), iterations },
    base,
    256,
  );
  return new Uint8Array(bits);
}

function aesKey(key: Uint8Array<ArrayBuffer>, use: 'encrypt' | 'decrypt'): Promise<CryptoKey> {
  return crypto.subtle.importKey('raw', key, 'AES-GCM', false, [use]);
}

/** AES-GCM with a fresh 12-byte IV; the 16-byte tag rides at the end of `ct`. */
export async function sealText(
  key: Uint8Array<ArrayBuffer>,
  text: string,
  additionalData: string,
): Promise<SealedText> {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const ct = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv, additionalData: utf8(additionalData), tagLength: 128 },
    await aesKey(key, 'encrypt'),
    utf8(text),
  );
  return { iv: toBase64Url(iv), ct: toBase64Url(new Uint8Array(ct)) };
}

/** Fails on a wrong key, wrong additional data, altered data or text that is not UTF-8. */
export async function openSealed(
  key: Uint8Array<ArrayBuffer>,
  record: SealedText,
  additionalData: string,
): Promise<string> {
  const plain = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: fromBase64Url(record.iv), additionalData: utf8(additionalData), tagLength: 128 },
    await aesKey(key, 'decrypt'),
    fromBase64Url(record.ct),
  );
  return new TextDecoder('utf-8', { fatal: true }).decode(plain);
}
