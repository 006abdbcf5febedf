import { useEffect, type ReactNode } from 'react';

export interface ModalProps {
  className: string;
  label: string;
  onClose: () => void;
  closeOnEscape: boolean;
  children: ReactNode;
}

/** A modal panel over the dimmed full-window backdrop; a click on the backdrop closes it. */
export function Modal({ className, label, onClose, closeOnEscape, children }: ModalProps) {
  useEffect(() => {
    if (!closeOnEscape) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [closeOnEscape, onClose]);
  return (
    <div
      className="about-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className={className} role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}
