import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { errorText } from '../shared/errorText';
import type { SampleSummary } from '../reading';
import { listSamples } from './samplesClient';

// A list that comes within a tenth of a second needs no word of loading (it would only
// flicker); the word then appears in a live region already there, so it is announced.
const LOADING_AFTER_MS = 100;

export interface SampleList {
  /** The newest list, or null until the first one has come. */
  list: SampleSummary[] | null;
  /** Whether the first list is taking long enough to say so. */
  slow: boolean;
  /** Why the last listing failed, until one succeeds. */
  failure: string | null;
  /** Lists again; only the newest of overlapping loads sets the list, so a slow reply never shows stale rows. */
  reload: () => Promise<void>;
}

/** Lists the samples; only the newest of overlapping loads answers, so a slow reply never shows stale rows. */
async function load(
  loads: RefObject<number>,
  setList: (list: SampleSummary[]) => void,
  setFailure: (why: string | null) => void,
): Promise<void> {
  const ticket = ++loads.current;
  try {
    const next = await listSamples();
    if (ticket !== loads.current) return;
    setList(next);
    setFailure(null);
  } catch (e) {
    if (ticket === loads.current) setFailure(errorText(e));
  }
}

/** The saved samples' list, loaded once at mount and again on `reload`. */
export function useSampleList(): SampleList {
  const [list, setList] = useState<SampleSummary[] | null>(null);
  const [slow, setSlow] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const loads = useRef(0);
  const reload = useCallback(() => load(loads, setList, setFailure), []);

  useEffect(() => {
    void load(loads, setList, setFailure);
    const timer = setTimeout(() => setSlow(true), LOADING_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  return { list, slow, failure, reload };
}

/** What the dialog says when the samples could not be listed: the program's sentence (it names the folder and the
 * cause), or a plain one when it gave none. */
export function listFailureText(why: string): string {
  return why === '' ? 'Could not read the saved samples.' : why;
}
