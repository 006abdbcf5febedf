import { useEffect, useRef, useState } from 'react';
import { dragRegion as DRAG, listenEvent, unlistenAll } from '../bridge';
import { LocalModelScorer } from '../reading/combine';
import type { ReadingResult } from '../reading/types';
import { bandWords } from './bands';
import { DialMeter } from './DialMeter';
import { FeedbackControl } from './FeedbackControl';
import { asFrontText, contextOf, frontTextSource } from './frontText';
import './views.css';

/** The payload of "manual-score", from the main view. */
export interface ManualScore {
  result: ReadingResult;
  source: string;
  text: string;
}

export interface DialetDemo {
  text: string;
  result: ReadingResult;
}

function isManualScore(v: unknown): v is ManualScore {
  if (!v || typeof v !== 'object') return false;
  const m = v as Partial<ManualScore>;
  return typeof m.source === 'string' && typeof m.text === 'string' && !!m.result && typeof m.result === 'object';
}

/** The floating window's compact meter. */
export function DialetView({ demo }: { demo?: DialetDemo }) {
  const [line, setLine] = useState(demo ? 'Sample (fake)' : '');
  const [shown, setShown] = useState<{ text: string; feedbackSource: string; result: ReadingResult | null }>({
    text: demo?.text ?? '',
    feedbackSource: demo ? 'Sample (fake)' : '',
    result: demo?.result ?? null,
  });
  // Whatever was shown last wins: a scoring that finishes after a newer front text or a
  // manual reading is dropped.
  const latest = useRef(0);

  useEffect(() => {
    document.body.classList.add('dialet-body');
    const offs = [
      listenEvent('front-text', (v) => {
        const ft = asFrontText(v);
        if (!ft) return;
        const { text } = frontTextSource(ft);
        setLine(ft.kind === 'selection' ? 'Selection' : ft.app);
        const ticket = ++latest.current;
        void LocalModelScorer.score(text, contextOf(ft)).then((result) => {
          if (ticket === latest.current) setShown({ text, feedbackSource: ft.app, result });
        });
      }),
      listenEvent('manual-score', (v) => {
        if (!isManualScore(v)) return;
        ++latest.current;
        setLine(v.source);
        setShown({ text: v.text, feedbackSource: v.source, result: v.result });
      }),
    ];
    return () => unlistenAll(offs);
  }, []);

  const { result } = shown;
  const sub = result?.confidence === 'low' ? 'Low confidence' : line || 'No text yet';
  return (
    <div className="dialet" {...DRAG}>
      <div className="dialet-row" {...DRAG}>
        <DialMeter band={result?.band ?? null} confidence={result?.confidence ?? null} size={120} />
        <div className="dialet-text" {...DRAG}>
          <div className={`band-word band-${result ? result.band : 'none'}`}>
            {result ? bandWords[result.band] : 'Waiting'}
          </div>
          <div className="mini">{sub}</div>
          {result?.contentType && <div className="mini ctype-mini">{result.contentType.label}</div>}
        </div>
      </div>
      <FeedbackControl key={shown.text} text={shown.text} result={result} source={shown.feedbackSource} compact />
    </div>
  );
}
