// The keyboard side of the page's modal dialogs, for the views' dialogs and the
// account panel alike.
import { createFocusTrap, type FocusTrap } from 'focus-trap';
import { useEffect, useState, type RefObject } from 'react';
import { useLatest } from './useLatest';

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
  const escape = useLatest(onEscape);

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
