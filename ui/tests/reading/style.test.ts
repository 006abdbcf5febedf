import { describe, expect, it } from 'vitest';
import { StyleCheck, formCounts, isResumeLayout, styleBand } from '../../src/reading/style';
import { casualWords, hedgePhrases, mailCvCliches, stockPhrases } from '../../src/reading/lists';
import { countPhrases, matchingForm, phraseCounter } from '../../src/reading/text';
import type { ReadingResult } from '../../src/reading/types';

const signal = (r: ReadingResult, id: string) => r.signals.find((s) => s.id === id)!;

const GENERATED =
  "In today's fast-paced world, it is important to note that we must delve into innovative strategies. " +
  'Moreover, a holistic approach will unlock the full potential of your team. ' +
  'Furthermore, seamless collaboration fosters meaningful growth and success. ' +
  'Ultimately, these key insights ensure valuable experiences for every stakeholder.';

const RESUME = [
  'Professional Summary',
  'Results-driven manager with a proven track record.',
  'Experience',
  '- Front desk lead, 2019 \u2013 2022',
  '- Night auditor, 2017-2019',
  'Education',
  'BS in Hospitality',
  'Skills',
].join('\n');

describe('StyleCheck of the empty text', () => {
  const r = StyleCheck('');
  it('has the exact neutral reading', () => {
    expect(r).toMatchObject({
      scorer: 'heuristic-v2',
      band: 'low',
      confidence: 'low',
      wordCount: 0,
      sentenceCount: 0,
      flags: [],
      looksLikeResume: false,
      summary: 'Reads like a person wrote it.',
    });
    expect(r.signals.map((s) => [s.id, s.label, s.weight, s.lean])).toEqual([
      ['burst', 'Sentence rhythm', 0.7, (0.62 - 0.5) / 0.4],
      ['stock', 'Stock phrasing', 2.2, 0],
      ['buzz', 'Generic upbeat wording', 1.6, 0],
      ['trans', 'Formal transitions', 0.8, 0],
      ['hedge', 'Hedging', 0.5, 0],
      ['pattern', 'Template structure', 1.3, 0],
      ['lex', 'Word variety', 0.3, 0],
      ['texture', 'Personal texture', 1.4, 0.5],
      ['punct', 'Punctuation habits', 0.5, 0],
    ]);
    expect(signal(r, 'burst').lean).toBeCloseTo(0.3, 15);
    expect(r.raw).toBeCloseTo((0.3 * 0.7 + 0.5 * 1.4) / 9.3, 15);
    expect(r.raw).toBeCloseTo(0.0978, 4);
    expect(r.signals.map((s) => s.note)).toEqual([
      'Sentence lengths vary a moderate amount.',
      'No common template phrases found.',
      'Wording is mostly concrete.',
      'Few formal connectors.',
      'Little hedging.',
      'Little templated structure.',
      'Vocabulary is everyday and repeats naturally.',
      'Few casual asides or fragments.',
      'Plain punctuation.',
    ]);
  });
});

describe('styleBand', () => {
  it.each<[number, number, string]>([
    [0.19, 0.9, 'low'],
    [0.2, 0.25, 'mixed'],
    [0.2, 0.2499, 'low'],
    [0.29, 1, 'mixed'],
    [0.3, 0.5, 'high'],
    [0.3, 0.49, 'mixed'],
    [0.33, 0.2, 'low'], // lowered twice
    [0.9, 0, 'low'],
  ])('raw %d, gate %d', (raw, gate, band) => {
    expect(styleBand(raw, gate)).toBe(band);
  });
});

describe('StyleCheck readings', () => {
  it('reads a generated text as high, naming its two strongest signals', () => {
    const r = StyleCheck(GENERATED);
    expect(r.band).toBe('high');
    expect(r.summary).toBe('Reads generated, mostly from stock phrasing and generic upbeat wording.');
    expect(signal(r, 'stock').note).toBe(
      "Uses common template phrases (\u201cdelve into\u201d, \u201cin today's fast-paced\u201d, " +
        '\u201cit is important to note\u201d, \u201cunlock the full potential\u201d).',
    );
    expect(signal(r, 'trans').note).toBe('2 sentence(s) open with a formal connector like \u201cMoreover\u201d.');
    expect(signal(r, 'burst').note).toBe('Sentence lengths are very even.');
  });

  it('never reads high with every phrasing lean at 0', () => {
    const r = StyleCheck('Red blue green.');
    expect(['stock', 'buzz', 'pattern', 'trans'].map((id) => signal(r, id).lean)).toEqual([0, 0, 0, 0]);
    expect(r.band).toBe('low');
    // A few distinct words: full variety; one short non-greeting sentence: a fragment.
    expect(signal(r, 'lex').lean).toBe(1);
    expect(signal(r, 'texture').lean).toBe(0);
  });

  it('does not count a greeting as a fragment', () => {
    expect(signal(StyleCheck('Hi there Bob.'), 'texture').lean).toBe(0.5);
  });

  it('counts "elevate your" twice and can name it twice', () => {
    const r = StyleCheck('Elevate your mornings with us.');
    expect(signal(r, 'stock').note).toBe(
      'Uses common template phrases (\u201celevate your\u201d, \u201celevate your\u201d).',
    );
    // P = 2 over 5 words.
    expect(signal(r, 'stock').lean).toBe(1);
    expect(signal(StyleCheck(`Elevate your mornings. ${'plain words here '.repeat(30)}`), 'stock').lean).toBeCloseTo(
      (100 * 2) / 93 / 2.2,
      12,
    );
  });

  it.each<[string, number]>([
    ['Overall it works out fine.', 1],
    ['Overalls are blue and fine.', 1],
    ['Over all it works out fine.', 0],
    ['In addition, it works fine.', 1],
    ['Thusly we go on and on.', 1],
  ])('formal connector lean of %j', (text, lean) => {
    expect(signal(StyleCheck(text), 'trans').lean).toBe(lean);
  });

  it.each<[string, boolean]>([
    ['We were there 2019\u20132022 and more.', false],
    ['We were there 2019 \u2013 present and more.', false],
    ['We were there 2019-current and more.', false],
    ['It worked\u2014again and more.', true],
    ['It worked \u2014 again and more.', true],
    ['It worked \u2013 again and more.', true],
    ['Note: details follow here.', true],
    ['Note: Details follow here.', false],
  ])('punctuation pivot in %j: %s', (text, counts) => {
    expect(signal(StyleCheck(text), 'punct').lean > 0).toBe(counts);
  });

  it('reads a resume layout: damped weights, cliches named but not counted', () => {
    expect(isResumeLayout(RESUME)).toBe(true);
    const r = StyleCheck(RESUME);
    expect(r.looksLikeResume).toBe(true);
    expect(r.signals.map((s) => s.weight)).toEqual([0.7 * 0.4, 2.2, 1.6 * 0.4, 0.8, 0.5, 1.3, 0.3, 1.4 * 0.4, 0.5]);
    expect(signal(r, 'stock').lean).toBe(0);
    expect(signal(r, 'stock').note).toBe(
      'Uses common template phrases (\u201cproven track record\u201d, \u201cresults-driven\u201d).',
    );
    expect(signal(r, 'punct').lean).toBe(0);
    // Without the layout the same cliches do count, at half weight.
    expect(signal(StyleCheck('Results-driven manager with a proven track record.'), 'stock').lean).toBeGreaterThan(0);
  });

  it.each<[string, boolean]>([
    ['Summary\nExperience\nEducation\nSkills', false], // four cues but no year range or bullet
    ['Summary\nExperience\nEducation\n2019 - 2021', true],
    ['Summary\nSkills\n\u2022 Cooking\nResponsible for the line', true],
    ['Experience\n2019 - present', false],
  ])('isResumeLayout %j', (text, expected) => {
    expect(isResumeLayout(text)).toBe(expected);
  });

  it.each<[number, string]>([
    [79, 'low'],
    [80, 'medium'],
    [249, 'medium'],
    [250, 'good'],
  ])('%d words give confidence %s', (n, confidence) => {
    expect(StyleCheck('word '.repeat(n)).confidence).toBe(confidence);
  });
});

describe('sentence flags', () => {
  const text = [
    'We delve into the data today.',
    'Our vision \u2014 genuine, vibrant energy \u2014 inspired everyone here.',
    'Moreover, we delve into it.',
    'A plain closing line.',
  ].join('\r\n');
  const r = StyleCheck(text);

  it('flags by template phrase or two reasons, strong with both', () => {
    expect(r.flags.map((f) => [f.index, f.level, f.reasons])).toEqual([
      [0, 'watch', ['Template phrase: \u201cdelve into\u201d']],
      [1, 'watch', ['Dramatic dash', 'Packed with upbeat filler words']],
      [2, 'strong', ['Template phrase: \u201cdelve into\u201d', 'Opens with a formal connector']],
    ]);
  });

  it('gives stretches that hold exactly their sentences in a CRLF text', () => {
    for (const f of r.flags) expect(text.slice(f.start, f.end)).toBe(f.text);
    expect(r.flags[2]!.start).toBe(text.indexOf('Moreover'));
  });

  it('names the first template phrase in list order, not text order', () => {
    const flags = StyleCheck('It is a testament to how we delve into things.').flags;
    expect(flags[0]!.reasons[0]).toBe('Template phrase: \u201cdelve into\u201d');
  });

  it('marks stacked hedges and tidy lists of three', () => {
    const flags = StyleCheck('It may often help with eggs, milk and bread.').flags;
    expect(flags[0]!.reasons).toEqual(['Tidy list of three', 'Stacked hedges']);
  });
});

describe('template structure', () => {
  it.each<[string, string]>([
    ['**Big News**\n## Heading here\n1. **Bold** item', 'bold or numbered headers'],
    ['Great day at work \ud83d\ude80 #launch', 'emoji/hashtag sign-off'],
    ["This is not luck \u2014 it's work and more.", "\u201cnot X \u2014 it's Y\u201d line"],
    ['We sell eggs, milk and bread.', '1 tidy list(s) of three'],
  ])('%j', (text, note) => {
    expect(signal(StyleCheck(text), 'pattern').note).toBe(note);
  });
});

describe('punctuation pivots around number ranges', () => {
  // The counting as written: replace each range's dash, then count the pivots.
  const reference = (text: string) => {
    const t = text.replace(/\r\n?/g, '\n');
    const words = t.match(/[A-Za-z][A-Za-z'\u2019-]*/g)?.length ?? 0;
    const ranged = t.replace(/(\d)\s*[–—-]\s*(?=\d|present|current)/gi, '$1 ');
    const d = ranged.match(/\s—\s|—|\s–\s|:\s(?=[a-z])/g)?.length ?? 0;
    return words === 0 ? 0 : Math.min(1, (100 * d) / words / 1.2);
  };
  const bits = [
    '1',
    '9',
    ' ',
    '  ',
    '\n',
    '\u2014',
    '\u2013',
    '-',
    ':',
    'a',
    'present',
    'Current',
    'x',
    '2019',
    'word ',
    'more words here ',
  ];
  let seed = 5;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;

  it('matches replacing the dashes and counting', () => {
    for (let i = 0; i < 500; i++) {
      let text = 'Plenty of plain words stand here to keep rates small ';
      const n = Math.floor(rnd() * 25);
      for (let k = 0; k < n; k++) text += bits[Math.floor(rnd() * bits.length)];
      const lean = StyleCheck(text).signals.find((s) => s.id === 'punct')!.lean;
      expect(lean, JSON.stringify(text)).toBeCloseTo(reference(text), 12);
    }
  });
});

describe('formCounts', () => {
  const bits = [
    'Delve into ',
    'delves',
    ' into',
    'It\u2019s ',
    "isn't ",
    'NOT ',
    'luck \u2014 ',
    "it's ",
    'may ',
    'MAY',
    '. ',
    '!',
    '?',
    '\n',
    'lol ',
    'y\u2019all ',
    'Ultimately,',
    ' ',
    'x',
    'elevate your ',
    'proven track record ',
    'i hope you\u2019re doing well ',
    '\u0130',
    '\u212a',
  ];
  let seed = 3;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const texts = Array.from({ length: 300 }, () => {
    let t = '';
    const n = Math.floor(rnd() * 60);
    for (let k = 0; k < n; k++) t += bits[Math.floor(rnd() * bits.length)];
    return t;
  });

  it('counts piece by piece what the whole matching form holds', () => {
    for (const t of texts) {
      const m = matchingForm(t);
      const stockSeen: number[] = [];
      const hedgeSeen: number[] = [];
      const expected = {
        stock: countPhrases(m, stockPhrases),
        cliches: countPhrases(m, mailCvCliches),
        hedges: countPhrases(m, hedgePhrases).total,
        casual: countPhrases(m, casualWords).total,
        notXItsY: m.match(/\b(isn't|is not|aren't|not)\b[^.!?]{2,40}[—–-]\s*(it's|it is|they're)/g)?.length ?? 0,
        contractions: m.match(/\b\w+'(s|t|re|ve|ll|d|m)\b/g)?.length ?? 0,
      };
      for (const piece of [3, 16, 1 << 20]) {
        const got = formCounts(t, piece);
        expect({ ...got, stockSeen: undefined, hedgeSeen: undefined }, `${piece} ${JSON.stringify(t)}`).toEqual({
          ...expected,
          stockSeen: undefined,
          hedgeSeen: undefined,
        });
        // Every counted place is among the places seen.
        stockSeen.length = 0;
        hedgeSeen.length = 0;
        phraseCounter(stockPhrases).count(m, stockSeen);
        phraseCounter(hedgePhrases).count(m, hedgeSeen);
        expect(got.stockSeen).toEqual(stockSeen);
        expect(got.hedgeSeen).toEqual(hedgeSeen);
      }
    }
  });
});
