// The page's six sample operations: the program's samples store inside the app, a list in
// this page's memory outside it (the demo), with the same shapes.
import { inApp, invokeCommand } from '../bridge';
import type { Band, ReadingResult, Sample, SampleSummary } from '../reading';

let memory: Sample[] = [];

/** One line, single blanks, at most 80 UTF-16 units and then an ellipsis. */
export function previewOf(text: string): string {
  const flat = text
    .split(/\s+/u)
    .filter((p) => p)
    .join(' ');
  return flat.length > 80 ? `${flat.slice(0, 80)}…` : flat;
}

export async function saveSample(
  text: string,
  result: ReadingResult,
  correction: Band,
  source: string,
): Promise<string> {
  const sample = {
    source,
    reading: result.band,
    correction,
    text,
    scorer: result.scorer,
    flags: result.flags.map(({ index, start, end, level, reasons }) => ({ index, start, end, level, reasons })),
  };
  if (inApp()) {
    const id = await invokeCommand<string>('feedback_save', { sample });
    return typeof id === 'string' ? id : '';
  }
  const ts = Date.now();
  const id = `mem-${ts}`;
  memory.push({ id, ts, ...sample });
  return id;
}

export async function listSamples(): Promise<SampleSummary[]> {
  if (inApp()) {
    const list = await invokeCommand<SampleSummary[]>('feedback_list');
    return Array.isArray(list) ? list : [];
  }
  return [...memory]
    .sort((a, b) => b.ts - a.ts)
    .map(({ id, ts, source, reading, correction, text }) => ({
      id,
      ts,
      source,
      reading,
      correction,
      preview: previewOf(text),
    }));
}

export async function getSample(id: string): Promise<Sample | null> {
  if (inApp()) return (await invokeCommand<Sample | null>('feedback_get', { id })) ?? null;
  return memory.find((s) => s.id === id) ?? null;
}

export async function deleteSample(id: string): Promise<void> {
  if (inApp()) {
    await invokeCommand('feedback_delete', { id });
    return;
  }
  const at = memory.findIndex((s) => s.id === id);
  if (at >= 0) memory.splice(at, 1);
}

export async function deleteAllSamples(): Promise<void> {
  if (inApp()) {
    await invokeCommand('feedback_delete_all');
    return;
  }
  memory = [];
}

export async function revealSamples(): Promise<void> {
  if (inApp()) await invokeCommand('feedback_reveal').catch(() => {});
}

/** The demo's seeding: appends each entry with the id "demo-<position>". */
export function seedDemo(samples: readonly Omit<Sample, 'id'>[]): void {
  samples.forEach((s, i) => memory.push({ ...s, id: `demo-${i}` }));
}
