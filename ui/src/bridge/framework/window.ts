// Window moves. Loaded on first use, inside the app only.
import { internals } from '../internals';

export function startDragging(): Promise<void> {
  return internals().startDragging();
}
