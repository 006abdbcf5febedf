import { describe, expect, test } from 'vitest';
import { scoreTyped, splitWords } from '../../src/reading';
import { demoSamples, pickDemoText } from '../../src/demo/demoStart';
import * as texts from '../../src/demo/demoTexts';
import { HOSP } from '../../src/demo/hospCorpus';

const words = (t: string) => splitWords(t).length;

describe('demo texts', () => {
  test.each([
    ['HUMAN_SAMPLE', 145],
    ['AI_SAMPLE', 141],
    ['SHORT_SAMPLE', 8],
    ['RESUME_SAMPLE', 62],
    ['FORMAL_EMAIL_SAMPLE', 149],
    ['FORMAL_RESUME_SAMPLE', 121],
    ['PUBLIC_DOMAIN_SAMPLE', 127],
    ['AI_EMAIL_SAMPLE', 113],
  ] as const)('%s has %i words', (name, n) => {
    expect(words(texts[name])).toBe(n);
  });

  test('readings behave as the demo needs', () => {
    const human = scoreTyped(texts.HUMAN_SAMPLE, null, null);
    expect(human.band).toBe('low');
    expect(texts.HUMAN_SAMPLE.split('\n\n')).toHaveLength(5); // four paragraphs and the name
    const ai = scoreTyped(texts.AI_SAMPLE, null, null);
    expect(ai.band).toBe('high');
    expect(ai.flags.some((f) => f.index === 1)).toBe(true); // the `why` key opens under it
    expect(texts.AI_SAMPLE.split('\n\n')).toHaveLength(3);
    const resume = scoreTyped(texts.RESUME_SAMPLE, null, null);
    expect([resume.confidence, resume.contentType.type]).toEqual(['low', 'resume']);
    expect(scoreTyped(texts.FORMAL_RESUME_SAMPLE, null, null).contentType.type).toBe('resume');
    expect(texts.SHORT_SAMPLE).not.toContain('\n');
    expect(texts.AI_EMAIL_SAMPLE.startsWith('Subject: ')).toBe(true);
  });

  test.each([
    ['human', texts.HUMAN_SAMPLE],
    ['resume', texts.RESUME_SAMPLE],
    ['x', texts.AI_SAMPLE],
    ['Human', texts.AI_SAMPLE],
    ['hosp', HOSP.find((r) => r.id === 't-ai-cover-resort')?.text],
  ])('demo=%s picks its text', async (key, text) => {
    expect(await pickDemoText(key)).toBe(text);
  });

  test('seeded samples, oldest first, 9 and 21 minutes apart', () => {
    const base = Date.UTC(2026, 10, 30, 2, 10); // 21:10 at UTC-5
    expect(
      demoSamples().map(({ id, ts, source, reading, correction, flags, scorer }) => [
        id,
        ts - base,
        source,
        reading,
        correction,
        flags,
        scorer,
      ]),
    ).toEqual([
      ['demo-0', 0, 'Mail', 'high', 'low', [], 'heuristic-v1'],
      ['demo-1', 9 * 60_000, 'Gmail', 'mixed', 'high', [], 'heuristic-v1'],
      ['demo-2', 21 * 60_000, 'Preview', 'high', 'mixed', [], 'heuristic-v1'],
    ]);
    expect(demoSamples().map((s) => s.text)).toEqual([
      texts.FORMAL_EMAIL_SAMPLE,
      texts.AI_EMAIL_SAMPLE,
      texts.FORMAL_RESUME_SAMPLE,
    ]);
  });
});

describe('hospitality corpus', () => {
  const count = (f: (r: (typeof HOSP)[number]) => boolean) => HOSP.filter(f).length;

  test('its make-up', () => {
    expect(HOSP).toHaveLength(50);
    expect(new Set(HOSP.map((r) => r.id)).size).toBe(50);
    expect([count((r) => r.split === 'tune'), count((r) => r.split === 'holdout')]).toEqual([24, 26]);
    expect([count((r) => r.truth === 'ai'), count((r) => r.truth === 'human'), count((r) => !!r.edited)]).toEqual([
      28, 22, 6,
    ]);
    expect(count((r) => !!r.edited && r.truth !== 'ai')).toBe(0);
    expect(count((r) => r.hint !== undefined)).toBe(23);
    const byType: Record<string, number> = {};
    for (const r of HOSP) byType[r.type] = (byType[r.type] ?? 0) + 1;
    expect(byType).toEqual({
      resume: 13,
      email_recruiter: 9,
      cover_letter: 5,
      email_client: 5,
      linkedin: 5,
      recruiting_template: 5,
      email_candidate: 4,
      job_description: 4,
    });
  });

  test('each id names its split and origin', () => {
    for (const r of HOSP) {
      const [split, origin, ...topic] = r.id.split('-');
      expect(split).toBe(r.split === 'tune' ? 't' : 'h');
      expect(origin).toBe(r.edited ? 'ed' : r.truth === 'human' ? 'hu' : 'ai');
      expect(topic.length).toBeGreaterThan(0);
    }
  });

  test('the resort cover letter is a generated cover letter of 141 words', () => {
    const r = HOSP.find((x) => x.id === 't-ai-cover-resort');
    expect([r?.truth, r?.type, words(r?.text ?? '')]).toEqual(['ai', 'cover_letter', 141]);
  });

  test('every record reads as its labelled type under its hint', () => {
    const off = HOSP.filter((r) => scoreTyped(r.text, r.hint ?? null, null).contentType.type !== r.type);
    expect(off.map((r) => r.id)).toEqual([]);
  });
});
