// The main window: its header, the accessibility banner, the paste box, the reading
// beside its text, and the dialogs. Runs on the page's one thread.
import { useCallback, useEffect, useRef, useState, type DragEvent } from 'react';
import { useLatest } from '../shared/useLatest';
import { AccountPanel } from '../account/AccountPanel';
import { useAccountSync } from '../account/glue';
import { emitTo, invokeCommand } from '../bridge';
import { trim } from '../reading';
import { AboutDialog } from './AboutDialog';
import { CompanionDialog } from './CompanionDialog';
import { dropText, fromDataTransfer, type Drop } from './drop';
import { FeedbackControl } from './FeedbackControl';
import { FlagList } from './FlagList';
import { MAIN_READING_EVENT, type MainReading } from './mirror';
import { FlaggedText } from './FlaggedText';
import { MainHeader, type DialogName } from './MainHeader';
import { ModelDialog } from './ModelDialog';
import { ReadingPanel } from './ReadingPanel';
import { SamplesDialog } from './SamplesDialog';
import { useModelStatus } from './useModelStatus';
import { singleClick, useGuard } from './useGuard';
import { useNativeEvents } from './useNativeEvents';
import { useReading } from './useReading';
import './views.css';

/** What the browser demo starts the main view with. */
export interface MainDemo {
  text: string;
  why: boolean;
  samples: boolean;
  wrong: boolean;
  model: boolean;
}

const NO_KEYS: readonly string[] = [];
const NO_WATCHED: readonly unknown[] = [];
const nothingApplied = () => {};

export function MainView({ demo }: { demo?: MainDemo }) {
  const reading = useReading(demo);
  const { mode, shown, activeFlag, setActiveFlag, popoverFlag, setPopoverFlag, startManual, goLive } = reading;
  const shownNow = useLatest(shown);
  const [pasteText, setPasteText] = useState('');
  const [dialogs, setDialogs] = useState<Record<DialogName, boolean>>({
    about: false,
    account: false,
    model: !!demo?.model,
    companion: false,
    samples: !!demo?.samples,
  });
  const [axHelp, setAxHelp] = useState(false);
  const guard = useGuard();
  const { status: modelStatus, request: modelRequest } = useModelStatus(!!demo?.model);
  const modelOn = modelStatus?.state === 'ready' && modelStatus.enabled === true;
  // Switched on but unusable (a damaged file, a load that failed): the header says so.
  const modelFailed = modelStatus?.state === 'error' && modelStatus.enabled === true;
  useAccountSync('orvella', NO_KEYS, NO_WATCHED, nothingApplied);

  const open = useCallback((d: DialogName) => setDialogs((s) => ({ ...s, [d]: true })), []);
  const close = useCallback((d: DialogName) => setDialogs((s) => ({ ...s, [d]: false })), []);
  const closeAccount = useCallback(() => close('account'), [close]);

  // Why the last drop was not read, shown where its text would have been until the
  // next drop or reading (it belongs to the reading it was said over).
  const [refusal, setRefusal] = useState<{ said: string; over: typeof shown } | null>(null);
  const refused = refusal?.over === shown ? refusal.said : null;

  async function takeDrop(drop: Drop) {
    setRefusal(null);
    const got = await dropText(drop);
    if (got && 'refused' in got) setRefusal({ said: got.refused, over: shownNow.current });
    if (!got || !('text' in got) || trim(got.text) === '') return;
    // The box holds what was scored, not an earlier paste.
    setPasteText(got.text);
    await startManual(got.text, got.label);
  }

  const { axTrusted } = useNativeEvents({
    onFrontText: reading.takeFrontText,
    onOpenSamples: () => open('samples'),
    onFileDrop: (drop) => void takeDrop(drop),
    onDialetOpened: () => {
      if (!shown.result) return;
      const now: MainReading = {
        result: shown.result,
        line: shown.line,
        source: shown.feedbackSource,
        text: shown.text,
      };
      emitTo('dialet', MAIN_READING_EVENT, now).catch(() => {});
    },
  });

  // A double click scores once.
  const scorePaste = () => guard.run('score', () => startManual(pasteText, 'Pasted text'));

  // Without a settings program to start, the banner says how to turn the switch on.
  const openAxSettings = () => {
    invokeCommand('open_ax_settings').then(
      () => setAxHelp(false),
      () => setAxHelp(true),
    );
  };

  // "Paste / drop" puts the focus in the box, ready for Ctrl+V.
  const pasteBox = useRef<HTMLTextAreaElement>(null);
  const [pasteFocus, setPasteFocus] = useState(0);
  useEffect(() => {
    if (pasteFocus > 0) pasteBox.current?.focus();
  }, [pasteFocus]);
  const toManual = () => {
    reading.goManual();
    setPasteFocus((n) => n + 1);
  };

  const backToLive = () => {
    goLive();
    setPasteText('');
  };

  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    void takeDrop(fromDataTransfer(e.dataTransfer));
  };

  const { text, sourceLabel, result } = shown;
  const flags = result?.flags ?? [];
  const n = flags.length;

  return (
    <div className="app" onDragOver={(e) => e.preventDefault()} onDragEnter={(e) => e.preventDefault()} onDrop={onDrop}>
      <MainHeader
        mode={mode}
        modelOn={modelOn}
        modelFailed={modelFailed}
        onOpen={open}
        onLive={backToLive}
        onManual={toManual}
      />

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
            ref={pasteBox}
            aria-label="Text to score"
            placeholder="Paste text here, or drop a .txt file anywhere in this window…"
            value={pasteText}
            onChange={(e) => setPasteText(e.target.value)}
          />
          <div className="paste-actions">
            <button
              type="button"
              className="btn"
              disabled={trim(pasteText) === ''}
              // Busy, not disabled: a disabled button would drop the focus Enter gave it.
              aria-disabled={guard.busy.has('score') || undefined}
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
            pendingWords={reading.pending?.words ?? null}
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
          {refused && (
            <div className="drop-refused" role="alert">
              {refused}
            </div>
          )}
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
