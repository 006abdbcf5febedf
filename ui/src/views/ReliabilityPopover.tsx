import { useEffect, useRef } from 'react';

export function ReliabilityPopover({ onClose }: { onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="why-pop" role="dialog" aria-label="How reliable is this?" ref={ref}>
      <b>How reliable is this?</b>
      <ul>
        <li>
          <b>A heads-up, not proof.</b> Orvella looks at how predictable and how templated the wording is, not at
          where the text came from. Treat a flag as a reason to look closer, never as a verdict.
        </li>
        <li>
          <b>People get flagged too.</b> Plain, formal or templated writing, and famous quoted passages, can look
          generated. Non-native writing can too.
        </li>
        <li>
          <b>Generated text can slip by.</b> Text that a person edited or reworded often reads Low.
        </li>
      </ul>
      <button type="button" className="link-btn" onClick={onClose}>
        Got it
      </button>
    </div>
  );
}
