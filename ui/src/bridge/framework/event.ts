// Events: listen, and emit to the windows with a given label. Loaded on first use, inside the app only.
import { internals } from '../internals';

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
