import { useLayoutEffect, useState, type RefObject } from 'react';

/**
 * How the header lays out its row, from the most room to the least: "roomy" with its
 * full spacing; "snug" and "tight" with less; "lean", where the icon alone stands for
 * the wordmark; "glyph", where the model chip shows a glyph for its words (they stay its
 * accessible name and are in its tooltip); and "rows", where the controls take a second
 * row. The first that fits wins, measured with the fonts the system really has: with the
 * usual fonts the header keeps one row from the window's smallest width up, whatever the
 * chip says; "rows" only keeps every control on screen with fonts far wider than usual.
 */
export type HeaderFit = 'roomy' | 'snug' | 'tight' | 'lean' | 'glyph' | 'rows';

const LEVELS: readonly HeaderFit[] = ['roomy', 'snug', 'tight', 'lean', 'glyph', 'rows'];

/** `content` changes whenever the header's items change width (the model chip's text). */
export function useHeaderFit(ref: RefObject<HTMLElement | null>, content: unknown): HeaderFit {
  const [fit, setFit] = useState<HeaderFit>('roomy');
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let live = true;
    const measure = () => {
      if (!live) return;
      let chosen: HeaderFit = 'rows';
      for (const level of LEVELS) {
        el.dataset.fit = level;
        if (el.scrollWidth <= el.clientWidth) {
          chosen = level;
          break;
        }
      }
      el.dataset.fit = chosen;
      setFit(chosen);
    };
    measure();
    window.addEventListener('resize', measure);
    // The header's own width can settle after the window's resize event; an observer
    // sees every change once layout is done. Its own fit changes only its height.
    let lastWidth = el.clientWidth;
    const observer =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (el.clientWidth === lastWidth) return;
            lastWidth = el.clientWidth;
            measure();
          });
    observer?.observe(el);
    void document.fonts?.ready.then(measure);
    return () => {
      live = false;
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [ref, content]);
  return fit;
}
