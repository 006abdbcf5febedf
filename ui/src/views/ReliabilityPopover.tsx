import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { dialogOpen } from './Modal';

const MARGIN = 8;

/**
 * The "How reliable is this?" box for the flag whose list item holds it. It is drawn
 * on the document body at a fixed place by that item (below it, or above when there is
 * no room), so the scrolling flag list never cuts it off.
 */
export function ReliabilityPopover({ onClose }: { onClose: () => void }) {
  const mark = useRef<HTMLSpanElement>(null);
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<CSSProperties>({ visibility: 'hidden' });

  useLayoutEffect(() => {
    const item = mark.current?.parentElement;
    const box = ref.current;
    if (!item || !box) return;
    // The flagged sentence stays in sight: its item scrolls only as far as needed.
    item.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    const follow = () => {
      const r = item.getBoundingClientRect();
      const h = box.offsetHeight;
      const below = r.bottom + 4;
      const top = below + h + MARGIN <= window.innerHeight ? below : Math.max(MARGIN, r.top - 4 - h);
      setPlace({ top, left: r.left, width: r.width });
    };
    follow();
    window.addEventListener('resize', follow);
    window.addEventListener('scroll', follow, true);
    return () => {
      window.removeEventListener('resize', follow);
      window.removeEventListener('scroll', follow, true);
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A dialog above the pop-over takes the Escape for itself.
      if (e.key === 'Escape' && !dialogOpen()) onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <>
      <span className="why-anchor" ref={mark} hidden />
      {createPortal(
        <div className="why-pop" role="dialog" aria-label="How reliable is this?" ref={ref} style={place}>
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
        </div>,
        document.body,
      )}
    </>
  );
}
