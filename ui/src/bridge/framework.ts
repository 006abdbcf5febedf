// The framework's operations over the internals object. One chunk, fetched on first
// use and only inside the app, so a plain browser never loads it.
import { errorText } from '../shared/errorText';
import { internals } from './internals';

/** Runs a command; a failure rejects with its error text (the program's own string). */
export async function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await internals().invoke(cmd, args);
  } catch (err) {
    throw errorText(err);
  }
}

/** Registers a handler; the function it returns removes it once, however often it is called. */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
  const bridge = internals();
  const id = bridge.listen(event, (payload) => handler(payload));
  let live = true;
  return () => {
    if (!live) return;
    live = false;
    bridge.unlisten(id);
  };
}

export function emitTo(label: string, event: string, payload: unknown): Promise<void> {
  return internals().emitTo(label, event, payload);
}

export function openUrl(url: string): Promise<void> {
  return internals().openUrl(url);
}

export function startDragging(): Promise<void> {
  return internals().startDragging();
}
