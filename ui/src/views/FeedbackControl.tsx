import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Band, ReadingResult } from '../reading';
import { errorText } from '../shared/errorText';
import { bandWords } from './bands';
import { saveSample } from './samplesClient';
import { singleClick } from './useGuard';

const BANDS: Band[] = ['low', 'mixed', 'high'];
const SAVED_NOTE_MS = 2000;

export interface FeedbackControlProps {
  text: string;
  result: ReadingResult | null;
  source: string;
  compact?: boolean;
  startOpen?: boolean;
}

/** "This was wrong": saves the text with its reading and the band the user says is right. */
export function FeedbackControl({ text, result, source, compact = false, startOpen = false }: FeedbackControlProps) {
  const [state, setState] = useState<'closed' | 'open' | 'saved'>(startOpen ? 'open' : 'closed');
  const saving = useRef(false);
  const [busy, setBusy] = useState(false);
  // Why the last save failed, shown in the picker until the next try.
  const [failure, setFailure] = useState<string | null>(null);
  // Each state draws other controls; when the focus was in the control, it stays there
  // (on the new state's first control) instead of falling back to the page's start.
  const box = useRef<HTMLSpanElement>(null);
  const keepFocus = useRef(false);
  const move = (next: 'closed' | 'open' | 'saved') => {
    const at = document.activeElement;
    keepFocus.current = !!box.current && box.current.contains(at);
    setState(next);
  };

  useEffect(() => {
    if (state !== 'saved') return;
    const t = setTimeout(() => move('closed'), SAVED_NOTE_MS);
    return () => clearTimeout(t);
  }, [state]);

  useLayoutEffect(() => {
    if (!keepFocus.current) return;
    keepFocus.current = false;
    box.current?.querySelector<HTMLElement>('button:not(:disabled), .wrong-saved')?.focus();
  }, [state]);

  if (!result || text === '') return null;
  const c = compact ? ' compact' : '';

  const pick = async (band: Band) => {
    if (saving.current) return; // one save per choice, however fast the clicks
    saving.current = true;
    setBusy(true);
    setFailure(null);
    try {
      await saveSample(text, result, band, source);
      move('saved');
    } catch (e) {
      // The picker stays open, with the program's word on why.
      setFailure(errorText(e, 'Could not save this sample.'));
    } finally {
      saving.current = false;
      setBusy(false);
    }
  };

  let body;
  if (state === 'saved') {
    body = (
      <div className={`wrong-saved${c}`} role="status" tabIndex={-1}>
        Saved, thanks
      </div>
    );
  } else if (state === 'closed') {
    body = (
      <button
        type="button"
        className={`wrong-btn${c}`}
        onClick={() => {
          setFailure(null);
          move('open');
        }}
      >
        This was wrong
      </button>
    );
  } else {
    body = (
      <div className={`wrong-pick${c}`}>
        {!compact && <span className="small">Should have been:</span>}
        {BANDS.map((b) => (
          <button
            key={b}
            type="button"
            className={`pick pick-${b}${c}`}
            // Not disabled while saving: a disabled button would drop the focus.
            disabled={b === result.band}
            aria-disabled={busy || undefined}
            onClick={(e) => singleClick(() => void pick(b))(e)}
          >
            {bandWords[b]}
          </button>
        ))}
        <button type="button" className={`pick-x${c}`} aria-label="Cancel" onClick={() => move('closed')}>
          ×
        </button>
        {failure && (
          <p className={`wrong-err${c}`} role="alert">
            {failure}
          </p>
        )}
      </div>
    );
  }
  return (
    <span className="wrong-box" ref={box}>
      {body}
    </span>
  );
}
