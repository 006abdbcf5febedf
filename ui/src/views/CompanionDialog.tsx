import { useEffect, useState } from 'react';
import { inApp, invokeCommand } from '../bridge';
import { CloseLine, Modal } from './Modal';

/** Why the extension channel is off: the port it could not listen on, the system's reason, and whether the port is in use. */
interface ChannelOff {
  port: number;
  error: string | null;
  portTaken: boolean;
}

/** The `ext_info` reply's channel state: off only when it says so; a reply without `listening` reads as on. */
function channelOff(reply: Record<string, unknown>): ChannelOff | null {
  if (reply.listening !== false) return null;
  return {
    port: typeof reply.port === 'number' ? reply.port : 47613,
    error: typeof reply.error === 'string' && reply.error !== '' ? reply.error : null,
    portTaken: reply.port_taken === true,
  };
}

function ChannelOffNote({ off }: { off: ChannelOff }) {
  return (
    <div className="channel-off" role="alert">
      <p>
        <b>The extension channel is off.</b> The extension cannot reach Orvella, so there is no pairing code to show.
      </p>
      <p className="small">
        {`Orvella could not listen on port ${off.port}${off.error ? `: ${off.error}` : ''}. `}
        {off.portTaken
          ? `Another program is using port ${off.port}. Close it, then quit Orvella and start it again.`
          : 'Quit Orvella and start it again to try once more.'}
      </p>
    </div>
  );
}

/**
 * Why the pairing code could not be kept for the next start, when the reply says so: null when it was kept
 * (or the reply has no `saved`).
 */
function unsavedReason(reply: Record<string, unknown>): string | null {
  if (reply.saved !== false) return null;
  return typeof reply.save_error === 'string' ? reply.save_error : '';
}

function UnsavedNote({ reason }: { reason: string }) {
  return (
    <div className="channel-off" role="alert">
      <p>
        <b>This pairing code lasts only until Orvella quits.</b> Orvella could not save it
        {reason ? ` (${reason})` : ''}, so it gets a new code at every start and the extension stops working until you
        paste the new one.
      </p>
      <p className="small">Make sure Orvella can write to its data folder, then quit Orvella and start it again.</p>
    </div>
  );
}

/** "Chrome companion": how to install the extension, and the pairing code to paste into it. */
export function CompanionDialog({ onClose }: { onClose: () => void }) {
  const [token, setToken] = useState<string | null>(null);
  const [off, setOff] = useState<ChannelOff | null>(null);
  const [unsaved, setUnsaved] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    let live = true;
    invokeCommand('ext_info').then(
      (reply) => {
        if (!live || !reply || typeof reply !== 'object') return;
        const info = reply as Record<string, unknown>;
        const down = channelOff(info);
        if (down) setOff(down);
        else if (typeof info.token === 'string') {
          setToken(info.token);
          setUnsaved(unsavedReason(info));
        }
      },
      () => {}, // the code box keeps its placeholder
    );
    return () => {
      live = false;
    };
  }, []);

  const copy = async () => {
    if (token === null) return;
    try {
      await navigator.clipboard.writeText(token);
    } catch {
      // a refused clipboard still reads "Copied"
    }
    setCopied(true);
  };

  return (
    <Modal className="about-dialog ext-dialog" label="Chrome companion" onClose={onClose} onEscape={null}>
      <h2>Chrome companion</h2>
      <p className="small">
        Lets Orvella read Gmail, Outlook on the web, LinkedIn and other pages in Chrome. Text goes only to this computer
        (127.0.0.1), never to the internet.
      </p>
      {off ? (
        <ChannelOffNote off={off} />
      ) : (
        <>
          <ol className="small">
            <li>
              Open <code>chrome://extensions</code> and turn on Developer mode.
            </li>
            <li>
              Click Load unpacked and pick the <code>Orvella Chrome Extension</code> folder.
            </li>
            <li>Open the extension's options and paste this pairing code:</li>
          </ol>
          <div className="token-row">
            <code className="token">{token ?? (inApp() ? '…' : '(shown in the app)')}</code>
            <button type="button" className="btn" disabled={token === null} onClick={() => void copy()}>
              {copied ? 'Copied' : 'Copy'}
            </button>
          </div>
          {unsaved !== null && <UnsavedNote reason={unsaved} />}
        </>
      )}
      <CloseLine onClose={onClose} />
    </Modal>
  );
}
