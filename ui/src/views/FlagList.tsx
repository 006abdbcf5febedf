import type { SentenceFlag } from '../reading';
import { ReliabilityPopover } from './ReliabilityPopover';
import { clipQuote } from './segments';

export interface FlagListProps {
  flags: readonly SentenceFlag[];
  activeFlag: number | null;
  setActiveFlag: (index: number | null) => void;
  popoverFlag: number | null;
  setPopoverFlag: (index: number | null) => void;
}

/** The flagged sentences under the text, each with its "How reliable is this?" link. */
export function FlagList({ flags, activeFlag, setActiveFlag, popoverFlag, setPopoverFlag }: FlagListProps) {
  if (flags.length === 0) return null;
  return (
    <ol className="flags">
      {flags.map((f) => (
        <li
          key={f.index}
          className={activeFlag === f.index ? 'on' : undefined}
          onMouseEnter={() => setActiveFlag(f.index)}
        >
          <span className={`tag ${f.level}`}>{f.level === 'strong' ? 'Strong' : 'Watch'}</span>
          <span className="flag-text">{`\u201c${clipQuote(f.text)}\u201d`}</span>
          <span className="muted small">{f.reasons.join(' · ')}</span>
          <button
            type="button"
            className="why-link"
            aria-expanded={popoverFlag === f.index}
            onClick={() => setPopoverFlag(popoverFlag === f.index ? null : f.index)}
          >
            How reliable is this?
          </button>
          {popoverFlag === f.index && <ReliabilityPopover onClose={() => setPopoverFlag(null)} />}
        </li>
      ))}
    </ol>
  );
}
