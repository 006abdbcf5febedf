import { useEffect, useRef, useState } from 'react';
import { dragRegion as DRAG, emitTo, listenEvent, unlistenAll } from '../bridge';
import type { ReadingResult } from '../reading';
import { LocalModelScorer } from './localModelScorer';
import { bandWords } from './bands';
import { DialMeter } from './DialMeter';
import { FeedbackControl } from './FeedbackControl';
import { asFrontText, contextOf, dialetLine, frontTextSource } from './frontText';
import { DIALET_OPENED_EVENT, isMainReading, MAIN_READING_EVENT } from './mirror';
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
  // Whether the main view's reading (or a newer manual one) has been taken.
  const heard = useRef(false);

  useEffect(() => {
    document.body.classList.add('dialet-body');
    const offs = [
      listenEvent('front-text', (v) => {
        const ft = asFrontText(v);
        if (!ft) return;
        const { text } = frontTextSource(ft);
        setLine(dialetLine(ft));
        const ticket = ++latest.current;
        void LocalModelScorer.score(text, contextOf(ft)).then((result) => {
          if (ticket === latest.current) setShown({ text, feedbackSource: ft.app, result });
        });
      }),
      listenEvent('manual-score', (v) => {
        if (!isManualScore(v)) return;
        ++latest.current;
        heard.current = true;
        setLine(v.source);
        setShown({ text: v.text, feedbackSource: v.source, result: v.result });
      }),
      // The main view's reading when this window opened; what comes after it follows
      // as usual. It stands above the front text the program replays to a new window,
      // which the main view may have left for a pasted text.
      listenEvent(MAIN_READING_EVENT, (v) => {
        if (!isMainReading(v) || heard.current) return;
        heard.current = true;
        ++latest.current;
        setLine(v.line);
        setShown({ text: v.text, feedbackSource: v.source, result: v.result });
      }),
    ];
    let gone = false;
    void Promise.all(offs).then(() => {
      if (!gone) emitTo('main', DIALET_OPENED_EVENT, null).catch(() => {});
    });
    return () => {
      gone = true;
      unlistenAll(offs);
    };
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
