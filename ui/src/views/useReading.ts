// The main view's reading: live or manual mode, what is shown (text, source and its
// reading), the highlighted and opened flag. Runs on the page's one thread; a reading
// that finishes after a newer one was asked for is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { emitTo, inApp, invokeCommand } from '../bridge';
import { splitWords, trim, type ReadingContext, type ReadingResult } from '../reading';
import { LocalModelScorer } from './localModelScorer';
import { contextOf, dialetLine, frontTextSource, type FrontText } from './frontText';

export type Mode = 'live' | 'manual';

/** Text, source and reading change together so a saved correction keeps them matched. */
export interface Shown {
  text: string;
  sourceLabel: string;
  feedbackSource: string;
  /** The floating view's context line for this reading. */
  line: string;
  result: ReadingResult | null;
}

/** A reading being worked out: how many words it reads (shown until it is done). */
export interface Pending {
  words: number;
}

/** The browser demo's text, scored at once; `why` opens the second flag's explanation. */
export interface ReadingDemo {
  text: string;
  why: boolean;
}

const PENDING_SHOWN_AFTER_MS = 150;

function ignore(p: Promise<unknown>) {
  p.catch(() => {});
}

export function useReading(demo?: ReadingDemo) {
  const [mode, setMode] = useState<Mode>(demo ? 'manual' : 'live');
  const [shown, setShown] = useState<Shown>({
    text: '',
    sourceLabel: '',
    feedbackSource: demo ? 'Sample (fake)' : '',
    line: '',
    result: null,
  });
  const [frontText, setFrontText] = useState<FrontText | null>(null);
  const [activeFlag, setActiveFlag] = useState<number | null>(null);
  const [popoverFlag, setPopoverFlag] = useState<number | null>(null);
  // The newest reading asked for, while it is worked out: a model reading can take many
  // seconds, and the page says it is on its way.
  const [pending, setPending] = useState<Pending | null>(null);
  // The newest reading asked for wins; a slower, older one is dropped when it finishes.
  const latest = useRef(0);
  const started = useRef(false);

  const scoreAndShow = useCallback(
    async (
      text: string,
      label: string,
      feedbackSource: string,
      line: string,
      mirror: boolean,
      context: ReadingContext | null,
    ) => {
      const ticket = ++latest.current;
      // Said only when the reading takes a while, so a quick one does not flicker.
      const words = splitWords(text).length;
      const later = setTimeout(() => {
        if (ticket === latest.current) setPending({ words });
      }, PENDING_SHOWN_AFTER_MS);
      const result = await LocalModelScorer.score(text, context);
      clearTimeout(later);
      if (ticket !== latest.current) return null;
      setPending(null);
      setShown({ text, sourceLabel: label, feedbackSource, line, result });
      setActiveFlag(null);
      ignore(invokeCommand('set_band', { band: result.band }));
      if (mirror && inApp()) ignore(emitTo('dialet', 'manual-score', { result, source: label, text }));
      return result;
    },
    [],
  );

  // The demo is scored once for the page's life, strict mode's second mount included.
  useEffect(() => {
    if (started.current || !demo) return;
    started.current = true;
    void scoreAndShow(demo.text, 'Sample text (fake)', 'Sample (fake)', 'Sample (fake)', false, null).then((r) => {
      if (r && demo.why && r.flags.some((f) => f.index === 1)) setPopoverFlag(1);
    });
  }, [demo, scoreAndShow]);

  useEffect(() => {
    if (mode !== 'live' || !frontText) return;
    const { text, source } = frontTextSource(frontText);
    void scoreAndShow(text, source, frontText.app, dialetLine(frontText), false, contextOf(frontText));
  }, [mode, frontText, scoreAndShow]);

  /** Leaves live reading and scores the text; blank text changes nothing. */
  const startManual = useCallback(
    async (text: string, label: string) => {
      if (trim(text) === '') return;
      setMode('manual');
      ignore(invokeCommand('set_live', { on: false }));
      await scoreAndShow(text, label, label, label, true, null);
    },
    [scoreAndShow],
  );

  /** Back to live reading: the last front text is scored again. */
  const goLive = useCallback(() => {
    setMode('live');
    ignore(invokeCommand('set_live', { on: true }));
  }, []);

  const goManual = useCallback(() => setMode('manual'), []);

  return {
    mode,
    shown,
    pending,
    activeFlag,
    setActiveFlag,
    popoverFlag,
    setPopoverFlag,
    /** Takes a "front-text" payload; it is scored now in live mode, else on the way back. */
    takeFrontText: setFrontText,
    startManual,
    goLive,
    goManual,
  };
}
