import { inApp, openUrl } from '../bridge';
import { CloseLine, Modal } from './Modal';
import { MAKER_ADDRESS, MAKER_LINE, MAKER_NOTICE, MAKER_SITE, VERSION } from './settings';

export function Wordmark() {
  return (
    <>
      <span className="wm-ov">OV</span> Dialet
    </>
  );
}

export function AboutDialog({ onClose }: { onClose: () => void }) {
  const openSite = () => {
    if (inApp()) {
      openUrl(MAKER_SITE).catch(() => {});
    } else {
      window.open(MAKER_SITE, '_blank', 'noopener,noreferrer');
    }
  };
  return (
    <Modal className="about-dialog" label="About Orvella" onClose={onClose} onEscape={onClose}>
      <img src="/orvella-icon.png" alt="" width={56} height={56} />
      <h2 className="wordmark">
        <Wordmark />
      </h2>
      <p className="muted">Version {VERSION}</p>
      <p>{MAKER_LINE}</p>
      <p className="muted small">{MAKER_NOTICE}</p>
      <p>
        <button type="button" className="link-btn" onClick={openSite}>
          {MAKER_ADDRESS}
        </button>
      </p>
      <CloseLine onClose={onClose} />
    </Modal>
  );
}
