// The system browser. Loaded on first use, inside the app only.
import { internals } from '../internals';

export function openUrl(url: string): Promise<void> {
  return internals().openUrl(url);
}
