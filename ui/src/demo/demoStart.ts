// The browser demo's data: which text a demo key shows, and the seeded saved samples.
import type { Band, Sample } from '../reading';
import {
  AI_EMAIL_SAMPLE,
  AI_SAMPLE,
  FORMAL_EMAIL_SAMPLE,
  FORMAL_RESUME_SAMPLE,
  HUMAN_SAMPLE,
  RESUME_SAMPLE,
} from './demoTexts';

/** The text a `demo` value shows; the corpus is fetched only for "hosp". */
export async function pickDemoText(key: string): Promise<string> {
  switch (key) {
    case 'hosp': {
      const { HOSP } = await import('./hospCorpus');
      return HOSP.find((r) => r.id === 't-ai-cover-resort')?.text ?? AI_SAMPLE;
    }
    case 'human':
      return HUMAN_SAMPLE;
    case 'resume':
      return RESUME_SAMPLE;
    default:
      return AI_SAMPLE;
  }
}

const T = Date.parse('2026-11-29T21:10:00-05:00');
const MIN = 60_000;

/** The three samples the `samples` key seeds, oldest first; ids follow their place. */
export function demoSamples(): Sample[] {
  const seed = (i: number, ts: number, source: string, reading: Band, correction: Band, text: string): Sample => ({
    id: `demo-${i}`,
    ts,
    source,
    reading,
    correction,
    text,
    flags: [],
    scorer: 'heuristic-v1',
  });
  return [
    seed(0, T, 'Mail', 'high', 'low', FORMAL_EMAIL_SAMPLE),
    seed(1, T + 9 * MIN, 'Gmail', 'mixed', 'high', AI_EMAIL_SAMPLE),
    seed(2, T + 21 * MIN, 'Preview', 'high', 'mixed', FORMAL_RESUME_SAMPLE),
  ];
}
