import { useEffect, useState, type ReactNode } from 'react';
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

function Checking({ what }: { what: string }) {
  return (
    <p className="muted small" role="status">
      Checking {what}…
    </p>
  );
}

/** In "error", whether the part's files are all there (at their full size) though they cannot be used. */
function unusableFiles(part: ModelFileStatus): boolean {
  return part.state === 'error' && part.total > 0 && part.downloaded >= part.total;
}

/** A download button, with the removal link at the row's end when there is one. */
function WithRemoval({ removal, children }: { removal: ReactNode; children: ReactNode }) {
  if (!removal) return children;
  return (
    <div className="model-ready">
      {children}
      {removal}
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

// Where a failed command's message shows: beside the fast model's controls or the careful pair's.
const CAREFUL_COMMANDS = new Set(['lm_download_careful', 'lm_set_careful', 'lm_remove_careful']);
const SWITCHES = new Set(['lm_set_enabled', 'lm_set_careful']);

function Failure({ text }: { text: string }) {
  return (
    <p className="err small" role="alert">
      {text}
    </p>
  );
}

/** "Local model check": download, switch on, remove the fast model and the careful pair. */
export function ModelDialog({ status, request, onClose }: ModelDialogProps) {
  const [confirming, setConfirming] = useState(false);
  // The last failed command of this dialog and what it said, until the next action.
  const [failure, setFailure] = useState<{ careful: boolean; text: string } | null>(null);
  const { run, busy } = useGuard();
  const act = (cmd: string, args?: Record<string, unknown>) =>
    run(cmd, async () => {
      setFailure(null);
      const error = await request(cmd, args);
      if (error === null) return;
      // A switch that could not be saved still holds in the program until it quits.
      const text = SWITCHES.has(cmd) ? `${error} The change lasts only until Orvella quits.` : error;
      setFailure({ careful: CAREFUL_COMMANDS.has(cmd), text });
    });
  const cancel = () => void request('lm_cancel');
  // Read afresh on opening: a file put in place since is then checked, and said to be.
  useEffect(() => {
    void request('lm_status');
  }, [request]);
  const careful = status?.careful;
  const fastFailure = failure && !failure.careful ? <Failure text={failure.text} /> : null;
  const carefulFailure = failure?.careful ? <Failure text={failure.text} /> : null;

  const facts = status ? (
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
          <td>One download from {MODEL_HUB_HOST}, only when you press Download. Your text is never sent anywhere.</td>
        </tr>
      </tbody>
    </table>
  ) : (
    <p className="muted">Model controls are available in the desktop app.</p>
  );

  const removeFast =
    status &&
    (confirming ? (
      <span className="small">
        Delete the {formatMB(status.bytes)} model file?{' '}
        <button
          type="button"
          className="link-btn"
          disabled={busy.has('lm_remove')}
          onClick={singleClick(() => {
            setConfirming(false);
            void act('lm_remove');
          })}
        >
          Delete
        </button>
        {' · '}
        <button type="button" className="link-btn" onClick={() => setConfirming(false)}>
          Keep
        </button>
      </span>
    ) : (
      <button type="button" className="link-btn" onClick={() => setConfirming(true)}>
        Remove model…
      </button>
    ));

  const removeCareful = (
    <button
      type="button"
      className="link-btn"
      disabled={busy.has('lm_remove_careful')}
      onClick={singleClick(() => void act('lm_remove_careful'))}
    >
      Remove
    </button>
  );

  return (
    <Modal className="about-dialog model-dialog" label="Local model check" onClose={onClose} onEscape={onClose}>
      <h2>Local model check</h2>
      <p className="small">
        A small open language model runs on this computer and measures how predictable the wording is. Generated text is
        usually very predictable to a model; people's writing less so. It leads the reading when on; the style check
        fills in when it's off.
      </p>
      {facts}

      {status?.state === 'downloading' && <Progress part={status} onCancel={cancel} />}
      {status?.state === 'checking' && <Checking what="the model file" />}
      {(status?.state === 'absent' || status?.state === 'error') && (
        <div>
          {status.error && <p className="err small">{status.error}</p>}
          <WithRemoval removal={unusableFiles(status) && removeFast}>
            <button
              type="button"
              className="btn"
              disabled={busy.has('lm_download')}
              onClick={singleClick(() => void act('lm_download'))}
            >
              Download model ({formatMB(status.bytes)})
            </button>
          </WithRemoval>
        </div>
      )}
      {status?.state === 'ready' && (
        <div className="model-ready">
          <Switch
            label="Use the local model"
            checked={status.enabled}
            disabled={busy.has('lm_set_enabled')}
            onToggle={() => act('lm_set_enabled', { on: !status.enabled })}
          />
          {removeFast}
        </div>
      )}

      {fastFailure}

      {status?.state === 'ready' && careful && (
        <div className="careful">
          <h3>Careful check (optional, slower)</h3>
          <p className="small">
            Adds a second pair of models ({careful.name}, {careful.license}, {formatMB(careful.bytes)}). In our tests it
            cut false alarms on real people's writing roughly in half but missed a few more generated samples, and it
            makes each check slower: on an 8-core x86 virtual machine (AMD EPYC), 500 words took about 15 seconds
            instead of 2.7. One-time download from {MODEL_HUB_HOST}.
          </p>
          {careful.state === 'downloading' && <Progress part={careful} onCancel={cancel} />}
          {careful.state === 'checking' && <Checking what="the careful check's files" />}
          {(careful.state === 'absent' || careful.state === 'error') && (
            <div>
              {careful.error && <p className="err small">{careful.error}</p>}
              <WithRemoval removal={unusableFiles(careful) && removeCareful}>
                <button
                  type="button"
                  className="btn"
                  disabled={busy.has('lm_download_careful')}
                  onClick={singleClick(() => void act('lm_download_careful'))}
                >
                  Download careful check ({formatMB(careful.bytes)})
                </button>
              </WithRemoval>
            </div>
          )}
          {careful.state === 'ready' && (
            <div className="model-ready">
              <Switch
                label="Use the careful check"
                checked={careful.enabled}
                disabled={busy.has('lm_set_careful')}
                onToggle={() => act('lm_set_careful', { on: !careful.enabled })}
              />
              {removeCareful}
            </div>
          )}
          {carefulFailure}
        </div>
      )}

      <CloseLine onClose={onClose} />
    </Modal>
  );
}
