import { useCallback, useEffect, useRef, useState, type DragEvent } from 'react';
import { AccountPanel } from '../account/AccountPanel';
import { useAccountSync } from '../account/glue';
import { emitTo, inApp, invokeCommand, listenEvent, unlistenAll } from '../bridge';
import { LocalModelScorer } from '../reading/combine';
import { trim } from '../reading/text';
import type { ReadingContext, ReadingResult } from '../reading/types';
import { AboutDialog, Wordmark } from './AboutDialog';
import { CompanionDialog } from './CompanionDialog';
import { dropText, FILE_DROP_EVENT, fromDataTransfer, fromFileDropEvent, type Drop } from './drop';
import { FeedbackControl } from './FeedbackControl';
import { FlagList } from './FlagList';
import { FlaggedText } from './FlaggedText';
import { asFrontText, contextOf, frontTextSource, type FrontText } from './frontText';
import { ModelDialog } from './ModelDialog';
import { ReadingPanel } from './ReadingPanel';
import { useHeaderFit } from './useHeaderFit';
import { SamplesDialog } from './SamplesDialog';
import { useModelStatus } from './useModelStatus';
import { singleClick } from './useGuard';
import './views.css';

/** What the browser demo starts the main view with. */
export interface MainDemo {
  text: string;
  why: boolean;
  samples: boolean;
  wrong: boolean;
  model: boolean;
}

type Mode = 'live' | 'manual';
type DialogName = 'about' | 'account' | 'model' | 'companion' | 'samples';

export { isTextFile } from './drop';

const NO_KEYS: readonly string[] = [];
const NO_WATCHED: readonly unknown[] = [];
const nothingApplied = () => {};

function ignore(p: Promise<unknown>) {
  p.catch(() => {});
}

export function MainView({ demo }: { demo?: MainDemo }) {
  const [mode, setMode] = useState<Mode>(demo ? 'manual' : 'live');
  const [shown, setShown] = useState<{ text: string; sourceLabel: string; feedbackSource: string; result: ReadingResult | null }>(
    { text: '', sourceLabel: '', feedbackSource: demo ? 'Sample (fake)' : '', result: null },
  );
  const [axTrusted, setAxTrusted] = useState<boolean | null>(() => (inApp() ? null : true));
  const [lastFrontText, setLastFrontText] = useState<FrontText | null>(null);
  const [pasteText, setPasteText] = useState('');
  const [activeFlag, setActiveFlag] = useState<number | null>(null);
  const [popoverFlag, setPopoverFlag] = useState<number | null>(null);
  const [dialogs, setDialogs] = useState<Record<DialogName, boolean>>({
    about: false,
    account: false,
    model: !!demo?.model,
    companion: false,
    samples: !!demo?.samples,
  });
  const [manualBusy, setManualBusy] = useState(false);
  const [axHelp, setAxHelp] = useState(false);
  const { status: modelStatus, request: modelRequest } = useModelStatus(!!demo?.model);
  const modelOn = modelStatus?.state === 'ready' && modelStatus.enabled === true;
  useAccountSync('orvella', NO_KEYS, NO_WATCHED, nothingApplied);
  const header = useRef<HTMLElement>(null);
  const headerFit = useHeaderFit(header, modelOn);

  // The newest reading asked for wins; a slower, older one is dropped when it finishes.
  const latest = useRef(0);
  const manualPending = useRef(false);
  const started = useRef(false);

  const open = (d: DialogName) => setDialogs((s) => ({ ...s, [d]: true }));
  const close = useCallback((d: DialogName) => setDialogs((s) => ({ ...s, [d]: false })), []);
  const closeAccount = useCallback(() => close('account'), [close]);

  const scoreAndShow = useCallback(
    async (text: string, label: string, feedbackSource: string, mirror: boolean, context: ReadingContext | null) => {
      const ticket = ++latest.current;
      const result = await LocalModelScorer.score(text, context);
      if (ticket !== latest.current) return null;
      // Text, source and reading change together so a saved correction keeps them matched.
      setShown({ text, sourceLabel: label, feedbackSource, result });
      setActiveFlag(null);
      ignore(invokeCommand('set_band', { band: result.band }));
      if (mirror && inApp()) ignore(emitTo('dialet', 'manual-score', { result, source: label, text }));
      return result;
    },
    [],
  );

  useEffect(() => {
    if (!started.current) {
      started.current = true;
      invokeCommand('ax_trusted').then(
        (reply) => {
          if (typeof reply === 'boolean') setAxTrusted(reply);
        },
        () => {},
      );
      if (demo) {
        void scoreAndShow(demo.text, 'Sample text (fake)', 'Sample (fake)', false, null).then((r) => {
          if (r && demo.why && r.flags.some((f) => f.index === 1)) setPopoverFlag(1);
        });
      }
    }
    const offs = [
      listenEvent('ax-status', (v) => {
        if (typeof v === 'boolean') setAxTrusted(v);
      }),
      listenEvent('front-text', (v) => {
        const ft = asFrontText(v);
        if (ft) setLastFrontText(ft);
      }),
      listenEvent('open-samples', () => open('samples')),
      listenEvent(FILE_DROP_EVENT, (v) => {
        const drop = fromFileDropEvent(v);
        if (drop) void takeDrop(drop);
      }),
    ];
    return () => unlistenAll(offs);
    // Mount only: the demo and the listeners are set up once for the page's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (mode !== 'live' || !lastFrontText) return;
    const { text, source } = frontTextSource(lastFrontText);
    void scoreAndShow(text, source, lastFrontText.app, false, contextOf(lastFrontText));
  }, [mode, lastFrontText, scoreAndShow]);

  const startManual = useCallback(
    async (text: string, label: string) => {
      if (trim(text) === '') return;
      setMode('manual');
      ignore(invokeCommand('set_live', { on: false }));
      await scoreAndShow(text, label, label, true, null);
    },
    [scoreAndShow],
  );

  const scorePaste = async () => {
    if (manualPending.current) return; // a double click scores once
    manualPending.current = true;
    setManualBusy(true);
    try {
      await startManual(pasteText, 'Pasted text');
    } finally {
      manualPending.current = false;
      setManualBusy(false);
    }
  };

  // Without a settings program to start, the banner says how to turn the switch on.
  const openAxSettings = () => {
    invokeCommand('open_ax_settings').then(
      () => setAxHelp(false),
      () => setAxHelp(true),
    );
  };

  const backToLive = () => {
    setMode('live');
    setPasteText('');
    ignore(invokeCommand('set_live', { on: true }));
  };

  async function takeDrop(drop: Drop) {
    const got = await dropText(drop);
    if (!got || trim(got.text) === '') return;
    // The box holds what was scored, not an earlier paste.
    setPasteText(got.text);
    await startManual(got.text, got.label);
  }

  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    void takeDrop(fromDataTransfer(e.dataTransfer));
  };

  const { text, sourceLabel, result } = shown;
  const flags = result?.flags ?? [];
  const n = flags.length;

  return (
    <div
      className="app"
      onDragOver={(e) => e.preventDefault()}
      onDragEnter={(e) => e.preventDefault()}
      onDrop={onDrop}
    >
      <header className="topbar" data-fit={headerFit} ref={header}>
        <img src="/orvella-icon.png" alt="" width={26} height={26} />
        <span className="wordmark">
          <Wordmark />
        </span>
        <button
          type="button"
          className={`chip btnlike on-device${modelOn ? ' model-on' : ''}`}
          title="Scoring runs on this computer. No text is sent anywhere. Click for the local model."
          onClick={() => open('model')}
        >
          {modelOn ? 'On-device · model' : 'On-device'}
        </button>
        <span className="spacer" />
        <div className="seg" role="group">
          <button type="button" className={mode === 'live' ? 'on' : undefined} onClick={backToLive}>
            Live window
          </button>
          <button type="button" className={mode === 'manual' ? 'on' : undefined} onClick={() => setMode('manual')}>
            Paste / drop
          </button>
        </div>
        <button
          type="button"
          className="btn ghost"
          disabled={!inApp()}
          onClick={() => ignore(invokeCommand('toggle_dialet'))}
        >
          Dialet
        </button>
        <button type="button" className="btn ghost" onClick={() => open('samples')}>
          Samples
        </button>
        <button type="button" className="btn ghost" onClick={() => open('companion')}>
          Chrome
        </button>
        <button type="button" className="btn ghost" title="Optional Maplewick account" onClick={() => open('account')}>
          Account
        </button>
        <button type="button" className="btn ghost" onClick={() => open('about')}>
          About
        </button>
      </header>

      {axTrusted === false && mode === 'live' && (
        <div className="banner" role="status">
          <span>
            <b>Allow Accessibility to read the front window.</b> Orvella only reads text; it never types, clicks or
            sends anything. Turn on assistive technologies in Settings › Accessibility, then come back. You can still
            paste or drop text.
          </span>
          <button type="button" className="btn" onClick={openAxSettings}>
            Open Settings
          </button>
          {axHelp && (
            <div className="banner-help">
              No accessibility settings could be opened on this desktop. Turn on assistive technologies with your
              desktop's own accessibility switch, or set the GSettings key{' '}
              <code>org.gnome.desktop.interface toolkit-accessibility</code> to true, for example with this command:
              <code className="cmd">gsettings set org.gnome.desktop.interface toolkit-accessibility true</code>
            </div>
          )}
        </div>
      )}

      {mode === 'manual' && (
        <div className="paste">
          <textarea
            aria-label="Text to score"
            placeholder="Paste text here, or drop a .txt file anywhere in this window…"
            value={pasteText}
            onChange={(e) => setPasteText(e.target.value)}
          />
          <div className="paste-actions">
            <button
              type="button"
              className="btn"
              disabled={trim(pasteText) === '' || manualBusy}
              onClick={singleClick(() => void scorePaste())}
            >
              Score text
            </button>
            <button type="button" className="btn ghost" onClick={backToLive}>
              Back to live
            </button>
          </div>
        </div>
      )}

      <div className="body">
        <aside className="side">
          <ReadingPanel
            result={result}
            mode={mode}
            feedback={
              <FeedbackControl
                key={text}
                text={text}
                result={result}
                source={shown.feedbackSource}
                startOpen={!!demo?.wrong}
              />
            }
          />
        </aside>
        <main className="doc">
          <div className="doc-head">
            <span className="source">{sourceLabel || 'No source yet'}</span>
            {result && <span className="muted small">{`${n} flagged sentence${n === 1 ? '' : 's'}`}</span>}
          </div>
          {text ? (
            <FlaggedText text={text} flags={flags} activeFlag={activeFlag} setActiveFlag={setActiveFlag} />
          ) : (
            <div className="doc-text muted">Nothing scored yet.</div>
          )}
          {result && (
            <FlagList
              flags={flags}
              activeFlag={activeFlag}
              setActiveFlag={setActiveFlag}
              popoverFlag={popoverFlag}
              setPopoverFlag={setPopoverFlag}
            />
          )}
        </main>
      </div>

      {dialogs.about && <AboutDialog onClose={() => close('about')} />}
      {dialogs.account && (
        <AccountPanel
          appName="Orvella"
          syncs="future Orvella preferences"
          staysLocal="Text you score and saved samples never leave this computer."
          onClose={closeAccount}
        />
      )}
      {dialogs.model && <ModelDialog status={modelStatus} request={modelRequest} onClose={() => close('model')} />}
      {dialogs.companion && <CompanionDialog onClose={() => close('companion')} />}
      {dialogs.samples && <SamplesDialog onClose={() => close('samples')} />}
    </div>
  );
}
