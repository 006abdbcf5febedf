import { useEffect, useRef, useState, type ReactNode } from 'react';
import { CloseLine, Modal } from './Modal';
import { downloadPercent, formatMB } from './format';
import type { LmStatus, ModelFileStatus } from './modelStatus';
import { MODEL_HUB_HOST } from './settings';
import { singleClick, useGuard } from './useGuard';

export interface ModelDialogProps {
  status: LmStatus | null;
  /** Answers the command's error text when it failed, else null. */
  request: (cmd: string, args?: Record<string, unknown>) => Promise<string | null>;
  onClose: () => void;
}

function Progress({ part, onCancel }: { part: ModelFileStatus; onCancel: () => void }) {
  const pct = downloadPercent(part.downloaded, part.total);
  return (
    <div className="dl">
      <div className="dl-bar" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
        <div style={{ width: `${pct}%` }} />
      </div>
      <span className="muted small">
        {formatMB(part.downloaded)} of {formatMB(part.total)} · {pct}%
      </span>
      <button type="button" className="btn" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

function Switch(props: { label: string; checked: boolean; disabled: boolean; onToggle: () => void }) {
  return (
    <label className="switch">
      <input
        type="checkbox"
        role="switch"
        checked={props.checked}
        // Busy, not disabled: a disabled switch would drop the focus Space gave it.
        aria-disabled={props.disabled || undefined}
        // Controlled: the switch moves only when a new status arrives.
        onChange={() => {}}
        onClick={(e) => {
          if (props.disabled) e.preventDefault();
          else if (e.detail <= 1) props.onToggle();
        }}
      />
      <span>{props.label}</span>
    </label>
  );
}

/** What tells the fast model's controls from the careful pair's; everything else is the same. */
interface PartKind {
  download: string;
  setEnabled: string;
  remove: string;
  downloadLabel: string;
  switchLabel: string;
  /** What "Checking …" names. */
  files: string;
  /** The fast model's removal asks first; the careful pair's goes at once. */
  confirmRemoval: boolean;
}

const FAST: PartKind = {
  download: 'lm_download',
  setEnabled: 'lm_set_enabled',
  remove: 'lm_remove',
  downloadLabel: 'Download model',
  switchLabel: 'Use the local model',
  files: 'the model file',
  confirmRemoval: true,
};

const CAREFUL: PartKind = {
  download: 'lm_download_careful',
  setEnabled: 'lm_set_careful',
  remove: 'lm_remove_careful',
  downloadLabel: 'Download careful check',
  switchLabel: 'Use the careful check',
  files: "the careful check's files",
  confirmRemoval: false,
};

type Act = (kind: PartKind, cmd: string, args?: Record<string, unknown>) => Promise<void>;

function Failure({ text }: { text: string }) {
  return (
    <p className="err small" role="alert">
      {text}
    </p>
  );
}

/** One part's controls, by its state: progress, the check, the download, or the switch; and its removal. */
function PartControls(props: {
  kind: PartKind;
  part: ModelFileStatus;
  act: Act;
  busy: ReadonlySet<string>;
  onCancel: () => void;
}) {
  const { kind, part, act, busy } = props;
  const [confirming, setConfirming] = useState(false);
  const run = (cmd: string, args?: Record<string, unknown>) => void act(kind, cmd, args);
  // The question takes the place of the button that asked it, so the focus follows: to
  // "Keep" (Enter again must not delete, nor land on the download beside it), and back
  // to "Remove model…" when the file is kept.
  const keepRef = useRef<HTMLButtonElement>(null);
  const askRef = useRef<HTMLButtonElement>(null);
  const asked = useRef(false);
  useEffect(() => {
    if (confirming) keepRef.current?.focus();
    else if (asked.current) askRef.current?.focus();
    asked.current = confirming;
  }, [confirming]);

  let removal: ReactNode;
  if (!kind.confirmRemoval) {
    removal = (
      <button
        type="button"
        className="link-btn"
        disabled={busy.has(kind.remove)}
        onClick={singleClick(() => run(kind.remove))}
      >
        Remove
      </button>
    );
  } else if (confirming) {
    removal = (
      <span className="small">
        Delete the {formatMB(part.bytes)} model file?{' '}
        <button
          type="button"
          className="link-btn"
          disabled={busy.has(kind.remove)}
          onClick={singleClick(() => {
            setConfirming(false);
            run(kind.remove);
          })}
        >
          Delete
        </button>
        {' · '}
        <button ref={keepRef} type="button" className="link-btn" onClick={() => setConfirming(false)}>
          Keep
        </button>
      </span>
    );
  } else {
    removal = (
      <button ref={askRef} type="button" className="link-btn" onClick={() => setConfirming(true)}>
        Remove model…
      </button>
    );
  }

  switch (part.state) {
    case 'downloading':
      return <Progress part={part} onCancel={props.onCancel} />;
    case 'checking':
      return (
        <p className="muted small" role="status">
          Checking {kind.files}…
        </p>
      );
    case 'ready':
      return (
        <div className="model-ready">
          <Switch
            label={kind.switchLabel}
            checked={part.enabled}
            disabled={busy.has(kind.setEnabled)}
            onToggle={() => run(kind.setEnabled, { on: !part.enabled })}
          />
          {removal}
        </div>
      );
    case 'absent':
    case 'error': {
      const download = (
        <button
          type="button"
          className="btn"
          disabled={busy.has(kind.download)}
          onClick={singleClick(() => run(kind.download))}
        >
          {kind.downloadLabel} ({formatMB(part.bytes)})
        </button>
      );
      // In "error" with all of its bytes there: files that cannot be used, which can go.
      const unusableFiles = part.state === 'error' && part.total > 0 && part.downloaded >= part.total;
      return (
        <div>
          {part.error && <p className="err small">{part.error}</p>}
          {unusableFiles ? (
            <div className="model-ready">
              {download}
              {removal}
            </div>
          ) : (
            download
          )}
        </div>
      );
    }
  }
}

/** "Local model check": download, switch on, remove the fast model and the careful pair. */
export function ModelDialog({ status, request, onClose }: ModelDialogProps) {
  // The last failed command of this dialog, beside the part it was for, until the next action.
  const [failure, setFailure] = useState<{ kind: PartKind; text: string } | null>(null);
  const { run, busy } = useGuard();
  const act: Act = (kind, cmd, args) =>
    run(cmd, async () => {
      setFailure(null);
      const error = await request(cmd, args);
      if (error === null) return;
      // A switch that could not be saved still holds in the program until it quits.
      const text = cmd === kind.setEnabled ? `${error} The change lasts only until Orvella quits.` : error;
      setFailure({ kind, text });
    });
  const cancel = () => void request('lm_cancel');
  // Read afresh on opening: a file put in place since is then checked, and said to be.
  useEffect(() => {
    void request('lm_status');
  }, [request]);
  const careful = status?.careful;
  const failureOf = (kind: PartKind) => (failure?.kind === kind ? <Failure text={failure.text} /> : null);

  return (
    <Modal className="about-dialog model-dialog" label="Local model check" onClose={onClose} onEscape={onClose}>
      <h2>Local model check</h2>
      <p className="small">
        A small open language model runs on this computer and measures how predictable the wording is. Generated text is
        usually very predictable to a model; people's writing less so. It leads the reading when on; the style check
        fills in when it's off.
      </p>
      {status ? (
        <table className="model-facts small">
          <tbody>
            <tr>
              <td className="muted">Model</td>
              <td>{status.name}</td>
            </tr>
            <tr>
              <td className="muted">License</td>
              <td>{status.license} (free, open weights)</td>
            </tr>
            <tr>
              <td className="muted">Size</td>
              <td>{formatMB(status.bytes)} on disk, about 1 GB of memory while on</td>
            </tr>
            <tr>
              <td className="muted">Network</td>
              <td>
                One download from {MODEL_HUB_HOST}, only when you press Download. Your text is never sent anywhere.
              </td>
            </tr>
          </tbody>
        </table>
      ) : (
        <p className="muted">Model controls are available in the desktop app.</p>
      )}

      {status && <PartControls kind={FAST} part={status} act={act} busy={busy} onCancel={cancel} />}
      {failureOf(FAST)}

      {status?.state === 'ready' && careful && (
        <div className="careful">
          <h3>Careful check (optional, slower)</h3>
          <p className="small">
            Adds a second pair of models ({careful.name}, {careful.license}, {formatMB(careful.bytes)}). In our tests it
            cut false alarms on real people's writing roughly in half but missed a few more generated samples, and it
            makes each check slower: on an 8-core x86 virtual machine (AMD EPYC), 500 words took about 15 seconds
            instead of 2.7. One-time download from {MODEL_HUB_HOST}.
          </p>
          <PartControls kind={CAREFUL} part={careful} act={act} busy={busy} onCancel={cancel} />
          {failureOf(CAREFUL)}
        </div>
      )}

      <CloseLine onClose={onClose} />
    </Modal>
  );
}
