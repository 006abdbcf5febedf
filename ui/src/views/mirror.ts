// How a floating window that opens late gets the reading the main view already shows:
// it asks once its listeners are in place, and the main view answers with that reading.
import type { ReadingResult } from '../reading';

/** From the floating view to "main", once it listens: no payload. */
export const DIALET_OPENED_EVENT = 'dialet-opened';
/** The main view's answer, to "dialet". */
export const MAIN_READING_EVENT = 'main-reading';

/** The reading shown in the main view, as the floating view shows it. */
export interface MainReading {
  result: ReadingResult;
  /** The context line under the band. */
  line: string;
  /** The source saved with a correction. */
  source: string;
  text: string;
}

export function isMainReading(v: unknown): v is MainReading {
  if (!v || typeof v !== 'object') return false;
  const m = v as Partial<MainReading>;
  return (
    typeof m.line === 'string' &&
    typeof m.source === 'string' &&
    typeof m.text === 'string' &&
    !!m.result &&
    typeof m.result === 'object'
  );
}
