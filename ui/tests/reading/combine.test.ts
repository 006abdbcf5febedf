import { describe, expect, it } from 'vitest';
import {
  ScoreCombiner,
  capBand,
  maskedStyleCheck,
  predictability,
  scoreTyped,
  styleScore,
  usableScoreResult,
} from '../../src/reading/combine';
import { JOB_AD_CAP_NOTE, cutPointsByType } from '../../src/reading/contentType';
import { StyleCheck } from '../../src/reading/style';
import { PhraseMask } from '../../src/reading/text';
import type { ReadingResult, ScoreResult, TokenScore } from '../../src/reading/types';

/** count contiguous tokens over [start, end), all with the same ll. */
function tokens(start: number, end: number, count: number, ll: number | ((i: number) => number)): TokenScore[] {
  const out: TokenScore[] = [];
  for (let i = 0; i < count; i++) {
    const s = start + Math.floor(((end - start) * i) / count);
    const e = start + Math.floor(((end - start) * (i + 1)) / count);
    out.push({ s, e, ll: typeof ll === 'number' ? ll : ll(i) });
  }
  return out;
}

function result(ll: number, toks: TokenScore[], bino: number | null = null, n = toks.length): ScoreResult {
  return { ll, fd: 0.5, n, ms: 12, tokens: toks, bino };
}

const PLAIN =
  'I walked the dog after lunch and it rained on us both. ' +
  'My neighbour waved from her porch, holding a mug of tea. ' +
  'We talked about the fence for a while and then I went home.';

const other = cutPointsByType('other');

describe('arithmetic', () => {
  it.each<[number, number]>([
    [-3.2, 0],
    [-4, 0],
    [-2.7, 0.5],
    [-2.2, 1],
    [-1, 1],
  ])('predictability(%d) with the default cut points is %d', (ll, p) => {
    expect(predictability(ll, other)).toBeCloseTo(p, 12);
  });

  it('a job ad reaches full predictability only at -1.9', () => {
    const job = cutPointsByType('job_description');
    expect(predictability(-1.9, job)).toBeCloseTo(1, 12);
    expect(predictability(-2.3, job)).toBeCloseTo(0.5, 12);
  });

  it.each<[number, number]>([
    [0.1, 0],
    [0.25, 0.5],
    [0.4, 1],
    [0.9, 1],
    [0, 0],
  ])('styleScore(%d) is %d', (raw, st) => {
    expect(styleScore(raw)).toBeCloseTo(st, 12);
  });

  it.each([
    ['high', 'mixed', 'mixed'],
    ['mixed', 'mixed', 'mixed'],
    ['low', 'mixed', 'low'],
    ['high', undefined, 'high'],
    ['high', 'low', 'low'],
  ] as const)('capBand(%s, %s) is %s', (band, cap, expected) => {
    expect(capBand(band, cap)).toBe(expected);
  });
});

describe('ScoreCombiner', () => {
  const style = StyleCheck(PLAIN);

  it('ignores a result of 23 scored tokens and uses one of 24', () => {
    const r23 = ScoreCombiner(PLAIN, style, result(-0.5, tokens(0, 100, 23, -0.5)), other, []);
    expect(r23).toEqual(style);
    const r24 = ScoreCombiner(PLAIN, style, result(-0.5, tokens(0, 100, 24, -0.5)), other, []);
    expect(r24.scorer).toBe('local-model+heuristic-v3');
    expect(r24.signals.map((s) => s.id)).toEqual(['lm', ...style.signals.map((s) => s.id)]);
    expect(r24.signals[0]).toEqual({
      id: 'lm',
      label: 'Predictability (local model)',
      weight: 2.5,
      lean: 1,
      note: 'The local model found the wording very predictable, as generated text usually is.',
    });
    // Counts stay the style check's.
    expect([r24.wordCount, r24.sentenceCount, r24.confidence]).toEqual([
      style.wordCount,
      style.sentenceCount,
      style.confidence,
    ]);
  });

  it('scores p = 0.5 and st = 0.5 as 0.5, "mixed"', () => {
    const half: ReadingResult = { ...style, raw: 0.25 };
    const r = ScoreCombiner(PLAIN, half, result(-2.7, tokens(0, 100, 24, -2.7)), other, []);
    expect(r.raw).toBeCloseTo(0.5, 12);
    expect(r.band).toBe('mixed');
    expect(r.summary).toBe('Mixed signals between the local model and the style check.');
    expect(r.signals[0]!.note).toBe('Somewhat predictable wording for the local model.');
  });

  it.each<[string, number | null, number, string, string]>([
    ['no careful value', null, 0, 'local-model+heuristic-v3', ''],
    ['a ratio at the shift adds nothing', -0.84, 0, 'local-model+careful+heuristic-v3', 'less'],
    ['a ratio of -0.5 adds 0.34', -0.5, 0.34, 'local-model+careful+heuristic-v3', 'also'],
    ['a ratio of -1.5 pulls below 0', -1.5, -0.66, 'local-model+careful+heuristic-v3', 'less'],
  ])('the careful ratio: %s', (_name, bino, added, scorer, noteKind) => {
    const r = ScoreCombiner(PLAIN, style, result(-5, tokens(0, 100, 24, -5), bino), other, []);
    const base = 0.35 * styleScore(style.raw);
    expect(r.raw).toBeCloseTo(base + added, 12);
    expect(r.scorer).toBe(scorer);
    const careful = r.signals.find((s) => s.id === 'bino');
    if (bino === null) {
      expect(careful).toBeUndefined();
    } else {
      expect(r.signals[1]).toBe(careful);
      expect(careful).toMatchObject({ label: 'Careful check (two models)', weight: 1.5 });
      expect(careful!.lean).toBeCloseTo(Math.min(1, Math.max(0, 0.5 + 2 * added)), 12);
      expect(careful!.note).toBe(
        noteKind === 'also'
          ? 'A second pair of models also found it typical of generated text.'
          : 'A second pair of models found it less typical of generated text.',
      );
    }
  });

  it.each<[string, unknown]>([
    ['a null mean', { ...result(-0.5, tokens(0, 100, 30, -0.5)), ll: null }],
    ['a missing mean', { n: 30, tokens: tokens(0, 100, 30, -0.5), bino: null }],
    [
      'a null token value',
      result(
        -0.5,
        tokens(0, 100, 30, (i) => (i === 3 ? (null as unknown as number) : -0.5)),
      ),
    ],
    ['an offset past the text', result(-0.5, [...tokens(0, 100, 29, -0.5), { s: 100, e: PLAIN.length + 1, ll: -0.5 }])],
    ['a negative offset', result(-0.5, [{ s: -1, e: 2, ll: -0.5 }, ...tokens(2, 100, 29, -0.5)])],
    ['a reversed token', result(-0.5, [{ s: 5, e: 2, ll: -0.5 }, ...tokens(5, 100, 29, -0.5)])],
    ['a string ratio', { ...result(-0.5, tokens(0, 100, 30, -0.5)), bino: '0.3' }],
    ['no tokens list', { ll: -0.5, n: 30, bino: null }],
    ['a fractional count', { ...result(-0.5, tokens(0, 100, 30, -0.5)), n: 24.5 }],
    ['null', null],
    ['a string', 'too short'],
  ])('falls back to the style reading on %s', (_name, model) => {
    expect(usableScoreResult(model, PLAIN.length)).toBeNull();
    expect(ScoreCombiner(PLAIN, style, model as ScoreResult, other, [])).toEqual(style);
  });

  it('keeps a null fd or ms, which the reading never reads', () => {
    const model = { ...result(-0.5, tokens(0, 100, 24, -0.5)), fd: null, ms: null };
    expect(usableScoreResult(model, PLAIN.length)).not.toBeNull();
  });
});

describe('kept tokens outside the masked phrases', () => {
  // "proven track record" is a masked phrase.
  const text = `${'word '.repeat(40)}proven track record ${'more '.repeat(40)}`.trim();
  const at = text.indexOf('proven');
  const spans: Array<[number, number]> = [[at, at + 'proven track record'.length]];
  const style = StyleCheck(text);
  const masked = (kept: number) => [
    ...tokens(0, at, kept, -3.2), // p = 0 when their mean counts
    ...tokens(at, at + 19, 10, -0.01),
  ];

  it.each<[string, number, Array<[number, number]>, number]>([
    ['24 kept tokens: their own mean', 24, spans, 0],
    ['23 kept tokens: the model mean', 23, spans, 1],
    ['no span: the model mean', 24, [], 1],
  ])('%s', (_name, kept, spanList, p) => {
    const r = ScoreCombiner(text, style, result(-1, masked(kept)), other, spanList);
    expect(r.signals[0]!.lean).toBeCloseTo(p, 12);
  });

  it.each<[string, TokenScore, boolean]>([
    ['a token ending where the span starts', { s: at - 2, e: at, ll: 0 }, true],
    ['a token starting where the span ends', { s: at + 19, e: at + 21, ll: 0 }, true],
    ['a token across the start', { s: at - 1, e: at + 1, ll: 0 }, false],
    ['an empty token inside', { s: at + 3, e: at + 3, ll: 0 }, false],
    ['an empty token at the start', { s: at, e: at, ll: 0 }, true],
  ])('%s', (_name, probe, kept) => {
    // 23 tokens well away from the span plus the probe: 24 kept only when the probe is kept.
    const model = result(-1, [...tokens(0, at - 10, 23, -3.2), probe]);
    const r = ScoreCombiner(text, style, model, other, spans);
    const keptMean = (23 * -3.2 + 0) / 24;
    expect(r.signals[0]!.lean).toBeCloseTo(kept ? predictability(keptMean, other) : 1, 12);
  });
});

describe('model flags', () => {
  const s0 = 'Alpha beta gamma delta epsilon zeta eta theta.';
  const s1 = 'We delve into the data today.';
  const rest = 'Then the rest of it follows here at a calm and steady pace.';
  const text = `${s0} ${s1} ${rest}`;
  const s1At = text.indexOf(s1);
  const restAt = text.indexOf(rest);
  const style = StyleCheck(text);

  const model = (first: TokenScore[], second: TokenScore[] = tokens(s1At, s1At + s1.length, 4, -3)) =>
    result(-0.5, [...first, ...second, ...tokens(restAt, text.length, 20, -3)]);
  const eight = (last: number) => tokens(0, s0.length, 8, (i) => (i === 7 ? last : 0));

  it('flags a sentence of 8 tokens whose mean is exactly -1.4', () => {
    // 7 × 0 and -11.2 sum exactly; dividing by 8 gives the double nearest -1.4.
    expect((0 * 7 + -11.2) / 8).toBe(-1.4);
    const r = ScoreCombiner(text, style, model(eight(-11.2)), other, []);
    expect(r.band).toBe('high');
    expect(r.flags[0]).toEqual({
      index: 0,
      start: 0,
      end: s0.length,
      text: s0,
      level: 'watch',
      reasons: ['Very predictable to the local model'],
    });
  });

  it.each<[string, TokenScore[]]>([
    ['just below -1.4', eight(-11.200000000000001)],
    ['only 7 tokens', tokens(0, s0.length, 7, 0)],
  ])('does not flag %s', (_name, first) => {
    const r = ScoreCombiner(text, style, model(first), other, []);
    expect(r.flags.map((f) => f.index)).toEqual([1]);
  });

  it('makes a style flag strong and sorts by start', () => {
    const r = ScoreCombiner(text, style, model(eight(0), tokens(s1At, s1At + s1.length, 8, -0.2)), other, []);
    expect(style.flags).toEqual([
      expect.objectContaining({ index: 1, level: 'watch', reasons: ['Template phrase: \u201cdelve into\u201d'] }),
    ]);
    expect(r.flags.map((f) => [f.index, f.level, f.reasons.length])).toEqual([
      [0, 'watch', 1],
      [1, 'strong', 2],
    ]);
    expect(r.flags[1]!.reasons).toEqual([
      'Template phrase: \u201cdelve into\u201d',
      'Very predictable to the local model',
    ]);
    // The style result keeps its own flags untouched.
    expect(style.flags[0]!.reasons).toHaveLength(1);
  });

  it('adds no model flags when the band is "low"', () => {
    // The careful ratio pulls the score below 0.
    const low = result(-5, [...eight(0), ...tokens(restAt, text.length, 20, -5)], -1.5);
    const r = ScoreCombiner(text, style, low, other, []);
    expect(r.band).toBe('low');
    expect(r.flags).toEqual(style.flags);
    expect(r.summary).toBe('Reads like a person wrote it.');
  });

  it('counts a token by its midpoint, both sentence ends included', () => {
    // Tokens spanning the gap after s0 have midpoints beyond its end and do not count.
    const straddling = [...tokens(0, s0.length - 1, 7, 0), { s: s0.length - 1, e: s0.length + 1, ll: 0 }];
    const r = ScoreCombiner(text, style, model(straddling), other, []);
    expect(r.flags.map((f) => f.index)).toEqual([0, 1]);
    const past = [...tokens(0, s0.length - 1, 7, 0), { s: s0.length - 1, e: s0.length + 2, ll: 0 }];
    expect(ScoreCombiner(text, style, model(past), other, []).flags.map((f) => f.index)).toEqual([1]);
  });

  it('gives CRLF texts flags that hold exactly their sentences', () => {
    const crlf = `${s0}\r\n${s1}\r\n${rest}`;
    const r = scoreTyped(crlf, null, result(-0.5, tokens(0, crlf.length, 40, -0.3)));
    expect(r.flags.length).toBeGreaterThanOrEqual(3);
    for (const f of r.flags) expect(crlf.slice(f.start, f.end)).toBe(f.text);
  });
});

describe('scoreTyped', () => {
  const JOB_AD =
    'We are seeking a Sous Chef to join our kitchen.\nRequirements:\n3+ years experience required\n' +
    'Must be able to lift 50 lbs and work weekends.\n' +
    "In today's fast-paced world, it is important to note that we must delve into innovative strategies. " +
    'Moreover, a holistic approach will unlock the full potential of your team. ' +
    'Furthermore, seamless collaboration fosters meaningful growth and success. ' +
    'Ultimately, these key insights ensure valuable experiences for every stakeholder.';

  it('reads the empty text as the style check alone', () => {
    const r = scoreTyped('', null, null);
    expect(r.contentType).toEqual({ type: 'other', label: 'General text', hospitality: false });
    expect(r).toMatchObject({ band: 'low', scorer: 'heuristic-v2', summary: 'Reads like a person wrote it.' });
    const { contentType: _ct, ...rest } = r;
    expect(rest).toEqual(StyleCheck(''));
  });

  it('caps a job ad at "mixed" with its note; its summary follows the final band', () => {
    const r = scoreTyped(JOB_AD, null, result(-0.5, tokens(0, JOB_AD.length, 60, -0.5)));
    expect(r.contentType).toMatchObject({ type: 'job_description', note: JOB_AD_CAP_NOTE });
    expect(r.raw).toBeGreaterThanOrEqual(0.55);
    expect(r.band).toBe('mixed');
    expect(r.summary).toBe('Mixed signals between the local model and the style check.');
  });

  it('caps a job ad without a model result, keeping the style summary', () => {
    const r = scoreTyped(JOB_AD, null, null);
    const style = StyleCheck(JOB_AD);
    expect(style.band).toBe('high');
    expect(r.band).toBe('mixed');
    expect(r.summary).toMatch(/^Reads generated, mostly from .+ and .+\.$/);
    expect(r.contentType!.note).toBe(JOB_AD_CAP_NOTE);
  });

  it('shows no cap note when a job ad reads "low"', () => {
    const r = scoreTyped(JOB_AD, null, result(-6, tokens(0, JOB_AD.length, 60, -6)));
    expect(r.band).toBe('low');
    expect(r.contentType).toEqual({ type: 'job_description', label: 'Job description', hospitality: true });
  });

  it('gives a sentence of masked phrases its own index, keeping the others in place', () => {
    const text = 'We delve into data today. Proven track record. Moreover, we delve into it. Then we rest.';
    const p1 = text.indexOf('Proven');
    const p2 = text.indexOf('Moreover');
    const model = result(-0.5, [
      ...tokens(0, p1 - 1, 8, -3),
      ...tokens(p1, p1 + 20, 8, -0.1),
      ...tokens(p2, text.length, 12, -3),
    ]);
    const r = scoreTyped(text, null, model);
    expect(r.band).not.toBe('low');
    expect(r.flags.map((f) => [f.index, f.text, f.reasons.at(-1)])).toEqual([
      [0, 'We delve into data today.', 'Template phrase: \u201cdelve into\u201d'],
      [1, 'Proven track record.', 'Very predictable to the local model'],
      [2, 'Moreover, we delve into it.', 'Opens with a formal connector'],
    ]);
  });

  it('maps style flags of a masked text back onto the text', () => {
    const text = 'Our guest satisfaction team will delve into it.';
    const r = scoreTyped(text, null, null);
    expect(r.flags).toEqual([expect.objectContaining({ index: 0, start: 0, end: text.length, text })]);
  });

  it('marks a detected resume as a resume layout', () => {
    const r = scoreTyped('Chef 2019 - 2021, cook 2015-2019', null, null);
    expect(r.contentType!.type).toBe('resume');
    expect(r.looksLikeResume).toBe(true);
  });
});

describe('maskedStyleCheck', () => {
  // Its style reading is the style check of the masked text, before flags are mapped back.
  it.each([
    ['plain', 'Our guest satisfaction team will delve into it. Moreover, we delve into it.'],
    [
      'crlf',
      'Proven track record.\r\nWe delve into F&B daily \u2014 truly.\r\n\r\nMoreover, covers rose 2019 \u2013 2022.',
    ],
    ['lone cr', 'Front office\rrocks. Team player\r\nhere.'],
    ['no phrase', 'We walked the dog.\r\nIt rained.'],
    ['overlapping spans', 'Our guest service excellence.\r\nGuest services team.'],
  ])('%s', (_name, text) => {
    const detected = { type: 'other' as const, label: 'General text', hospitality: false };
    const { style, spans } = maskedStyleCheck(text, detected);
    const masked = PhraseMask(text);
    expect(spans).toEqual(masked.spans);
    const direct = StyleCheck(masked.text);
    expect({ ...style, flags: [] }).toEqual({ ...direct, flags: [] });
    expect(style.flags.map((f) => [f.start, f.end, f.level, f.reasons])).toEqual(
      direct.flags.map((f) => [f.start, f.end, f.level, f.reasons]),
    );
    for (const f of style.flags) expect(f.text).toBe(text.slice(f.start, f.end));
  });
});

describe('maskedStyleCheck over seeded random texts', () => {
  const bits = [
    'We ',
    'delve into ',
    'guest service',
    's',
    ' excellence',
    'F&B',
    'covers',
    '. ',
    '\r\n',
    '\r',
    '\n',
    'Moreover, ',
    'x',
    '\u2014',
    '2019 - 2020',
    ': a',
    'Team player',
    '!',
  ];
  let seed = 11;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  it('reads as the style check of PhraseMask\u2019s text', () => {
    const detected = { type: 'other' as const, label: 'General text', hospitality: false };
    for (let i = 0; i < 200; i++) {
      let text = '';
      const n = Math.floor(rnd() * 30);
      for (let k = 0; k < n; k++) text += bits[Math.floor(rnd() * bits.length)];
      const { style } = maskedStyleCheck(text, detected);
      const direct = StyleCheck(PhraseMask(text).text);
      expect({ ...style, flags: [] }, JSON.stringify(text)).toEqual({ ...direct, flags: [] });
      expect(style.flags.map((f) => [f.start, f.end, f.reasons])).toEqual(
        direct.flags.map((f) => [f.start, f.end, f.reasons]),
      );
    }
  });
});
