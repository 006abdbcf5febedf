import { useMemo } from 'react';
import type { SentenceFlag } from '../reading';
import { flagSegments } from './segments';

export interface FlaggedTextProps {
  text: string;
  flags: readonly SentenceFlag[];
  activeFlag: number | null;
  setActiveFlag: (index: number | null) => void;
}

/** The shown text with its flagged sentences marked. */
export function FlaggedText({ text, flags, activeFlag, setActiveFlag }: FlaggedTextProps) {
  const body = useMemo(
    () =>
      flagSegments(text, flags).map((seg) =>
        seg.kind === 'plain' ? (
          <span key={`p${seg.start}`}>{seg.text}</span>
        ) : (
          <mark
            key={`m${seg.start}`}
            className={`hl ${seg.flag.level}${activeFlag === seg.flag.index ? ' on' : ''}`}
            title={seg.flag.reasons.join('\n')}
            data-index={seg.flag.index}
            onMouseEnter={() => setActiveFlag(seg.flag.index)}
            onMouseLeave={() => setActiveFlag(null)}
          >
            {seg.text}
          </mark>
        ),
      ),
    [text, flags, activeFlag, setActiveFlag],
  );
  return <div className="doc-text">{body}</div>;
}
