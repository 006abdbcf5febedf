import { createFocusTrap, type FocusTrap } from 'focus-trap';
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';

/** The open dialogs' focus traps, the topmost last; only the topmost one listens to keys. */
const openDialogs: FocusTrap[] = [];

/** Whether a dialog is open (its keys, Escape included, belong to it). */
export function dialogOpen(): boolean {
  return openDialogs.length > 0;
}

/**
 * The keyboard side of a modal dialog: it takes the focus when it opens (a control that
 * already has it, else its first control, else the panel), keeps Tab and Shift+Tab
 * inside while it is the topmost dialog, hands Escape to `onEscape` (null: Escape does
 * nothing) and gives the focus back to the control that had it when it closes.
 */
export function useDialogFocus(panel: RefObject<HTMLElement | null>, onEscape: (() => void) | null): void {
  // Read while rendering, before a field of the dialog takes the focus for itself.
  const [opener] = useState(() => (typeof document === 'undefined' ? null : document.activeElement));
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const el = panel.current;
    if (!el) return;
    const trap = createFocusTrap(el, {
      trapStack: openDialogs,
      fallbackFocus: el,
      delayInitialFocus: false,
      delayReturnFocus: false,
      // A press on the backdrop reaches it, and closes the dialog there.
      allowOutsideClick: true,
      escapeDeactivates: (e) => {
        if (!e.isComposing) {
          e.preventDefault();
          escape.current?.();
        }
        return false; // the dialog closes by its own state, which ends the trap
      },
      setReturnFocus: () =>
        opener instanceof HTMLElement && opener !== document.body && opener.isConnected ? opener : false,
      // Dialogs show or hide parts by rendering them or not, never by display:none.
      tabbableOptions: { displayCheck: 'none' },
    });
    trap.activate();
    return () => {
      trap.deactivate();
    };
    // One trap for the dialog's life; the latest onEscape is read through the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export interface ModalProps {
  className: string;
  label: string;
  onClose: () => void;
  /** What Escape does while this dialog is the topmost; null: nothing. */
  onEscape: (() => void) | null;
  children: ReactNode;
}

/** A modal panel over the dimmed full-window backdrop; a click on the backdrop closes it. */
export function Modal({ className, label, onClose, onEscape, children }: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, onEscape);
  return (
    <div
      className="about-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className={className} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} ref={panel}>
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
