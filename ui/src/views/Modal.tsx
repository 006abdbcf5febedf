import { useRef, type ReactNode } from 'react';
import { useDialogFocus } from '../shared/dialogFocus';

export { dialogOpen } from '../shared/dialogFocus';

export interface ModalProps {
  className: string;
  label: string;
  onClose: () => void;
  /** What Escape does while this dialog is the topmost; null: nothing. */
  onEscape: (() => void) | null;
  /** While its content is still coming. */
  busy?: boolean;
  children: ReactNode;
}

/** A modal panel over the dimmed full-window backdrop; a click on the backdrop closes it. */
export function Modal({ className, label, onClose, onEscape, busy, children }: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, onEscape);
  return (
    <div
      className="about-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        className={className}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-busy={busy || undefined}
        tabIndex={-1}
        ref={panel}
      >
        {children}
      </div>
    </div>
  );
}

/** A dialog's own "Close" button, on a line of its own at the end. */
export function CloseLine({ onClose }: { onClose: () => void }) {
  return (
    <p>
      <button type="button" className="btn" onClick={onClose}>
        Close
      </button>
    </p>
  );
}
