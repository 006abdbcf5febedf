// Commands. Loaded on first use, inside the app only.
import { internals } from '../internals';

/** The error text of a failed command; the program rejects with a plain string. */
function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export async function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await internals().invoke(cmd, args);
  } catch (err) {
    throw errorText(err);
  }
}
