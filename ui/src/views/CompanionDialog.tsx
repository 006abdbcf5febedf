import { useEffect, useState } from 'react';
import { inApp, invokeCommand } from '../bridge';
import { Modal } from './Modal';

/** "Chrome companion": how to install the extension, and the pairing code to paste into it. */
export function CompanionDialog({ onClose }: { onClose: () => void }) {
  const [token, setToken] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    let live = true;
    invokeCommand('ext_info').then(
      (reply) => {
        const t = reply && typeof reply === 'object' ? (reply as { token?: unknown }).token : undefined;
        if (live && typeof t === 'string') setToken(t);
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
    <Modal className="about-dialog ext-dialog" label="Chrome companion" onClose={onClose} closeOnEscape={false}>
      <h2>Chrome companion</h2>
      <p className="small">
        Lets Orvella read Gmail, Outlook on the web, LinkedIn and other pages in Chrome. Text goes only to this
        computer (127.0.0.1), never to the internet.
      </p>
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
      <p>
        <button type="button" className="btn" onClick={onClose}>
          Close
        </button>
      </p>
    </Modal>
  );
}
