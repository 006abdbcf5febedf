import type { ReactNode } from 'react';
import type { ReadingResult } from '../reading';
import { DialMeter } from './DialMeter';
import { bandDescriptions, bandWords } from './bands';

function confidenceText(r: ReadingResult): string {
  if (r.confidence === 'low') return `Low confidence: only ${r.wordCount} words`;
  if (r.confidence === 'medium') return `Medium confidence · ${r.wordCount} words`;
  return `${r.wordCount} words`;
}

function dotClass(lean: number): string {
  if (lean > 0.66) return 'dot hi';
  if (lean > 0.33) return 'dot mid';
  return 'dot lo';
}

export interface ReadingPanelProps {
  result: ReadingResult | null;
  mode: 'live' | 'manual';
  /** The word count of a reading being worked out, or null. */
  pendingWords?: number | null;
  /** The correction control, placed under the confidence pill. */
  feedback?: ReactNode;
}

/** The verdict column: meter, band, confidence, content type, summary, reasons, disclaimer. */
export function ReadingPanel({ result, mode, pendingWords = null, feedback }: ReadingPanelProps) {
  const empty = mode === 'live' ? 'Switch to a window with some text.' : 'Paste or drop text to score it.';
  const reading = pendingWords !== null;
  return (
    <>
      <DialMeter band={result?.band ?? null} confidence={result?.confidence ?? null} size={180} />
      {/* A live region: screen readers hear that a reading is on its way, then its band. */}
      <div className="verdict" role="status" aria-live="polite" aria-atomic="true">
        {reading ? (
          <>
            <div className="band band-none band-reading">Reading…</div>
            <div className="muted band-desc">{`${pendingWords} word${pendingWords === 1 ? '' : 's'}`}</div>
          </>
        ) : (
          <>
            <div className={`band band-${result ? result.band : 'none'}`}>
              {result ? bandWords[result.band] : 'Waiting for text'}
            </div>
            <div className="muted band-desc">{result ? bandDescriptions[result.band] : empty}</div>
          </>
        )}
      </div>
      {result && (
        <>
          <div className={`conf conf-${result.confidence}`}>{confidenceText(result)}</div>
          {result.modelNote && <p className="model-note small">{result.modelNote}</p>}
          {feedback}
          {result.contentType && (
            <div
              className="ctype"
              title="Cut points are tuned per kind of text. Detected from the app or site plus cues in the text."
            >
              Reads as: <b>{result.contentType.label}</b>
              {result.contentType.hospitality && ' · hospitality'}
              {result.contentType.note && (
                <>
                  {' '}
                  <span className="muted small">{result.contentType.note}</span>
                </>
              )}
            </div>
          )}
          <p className="summary">{result.summary}</p>
          {result.looksLikeResume && (
            <p className="resume-note">
              <b>Resume detected.</b> Heads-up only, not a hiring filter. Plain resume wording can look generated.
            </p>
          )}
          <ul className="signals">
            {result.signals.map((s) => (
              <li key={s.id}>
                <span className={dotClass(s.lean)} aria-hidden="true" />
                <div>
                  <b>{s.label}</b>
                  <div className="muted small">{s.note}</div>
                </div>
              </li>
            ))}
          </ul>
        </>
      )}
      <p className="disclaimer muted">
        Orvella gives a rough style read, not proof. It can be wrong both ways. Plain or formal writing can look
        generated. Don't use it as the only reason for any decision about a person.
      </p>
    </>
  );
}
