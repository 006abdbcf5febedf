// Commands. Loaded on first use, inside the app only.
import { errorText } from '../../shared/errorText';
import { internals } from '../internals';

/** Runs a command; a failure rejects with its error text (the program's own string). */
export async function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await internals().invoke(cmd, args);
  } catch (err) {
    throw errorText(err);
  }
}
