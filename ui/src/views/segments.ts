import type { SentenceFlag } from '../reading';

export type Segment =
  { kind: 'plain'; text: string; start: number } | { kind: 'mark'; text: string; start: number; flag: SentenceFlag };

/**
 * Cuts the text into plain runs and flagged marks. Flags are taken by start (stable);
 * one that starts inside an earlier mark is skipped whole, and ends past the text are cut.
 */
export function flagSegments(text: string, flags: readonly SentenceFlag[]): Segment[] {
  const sorted = flags.map((f, i) => ({ f, i })).sort((a, b) => a.f.start - b.f.start || a.i - b.i);
  const out: Segment[] = [];
  let cursor = 0;
  for (const { f } of sorted) {
    if (!(f.start >= cursor)) continue; // overlaps a mark already drawn (or is not a number)
    const start = Math.min(f.start, text.length);
    const end = Math.min(Math.max(f.end, start), text.length);
    if (end <= start) continue; // nothing of it lies inside the text
    if (start > cursor) out.push({ kind: 'plain', text: text.slice(cursor, start), start: cursor });
    out.push({ kind: 'mark', text: text.slice(start, end), start, flag: f });
    cursor = end;
  }
  if (cursor < text.length) out.push({ kind: 'plain', text: text.slice(cursor), start: cursor });
  return out;
}

/** A flag's sentence as quoted in the list: at most `max` UTF-16 units, then an ellipsis. */
export function clipQuote(text: string, max = 110): string {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}
