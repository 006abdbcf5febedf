import { describe, expect, it } from 'vitest';
import {
  MailCleaner,
  PhraseMask,
  countPhrases,
  matchingForm,
  maskedPhrases,
  phraseCounter,
  splitSentences,
  splitWords,
  wordVariety,
} from '../../src/reading/text';
import { casualWords, hedgePhrases, mailCvCliches, stockPhrases } from '../../src/reading/lists';

const stretches = (text: string) => splitSentences(text).map((s) => [s.text, s.start, s.end]);

describe('splitWords', () => {
  it.each([
    ['It\u2019s a 3rd-rate caf\u00e9', ["it's", 'a', 'rd-rate', 'caf']],
    ['', []],
    ['123 !!! \u00e9t\u00e9', ['t']],
    ["DON'T Stop-Now", ["don't", 'stop-now']],
    ['a\ud83d\ude00b', ['a', 'b']],
  ])('%j', (text, words) => {
    expect(splitWords(text)).toEqual(words);
  });
});

describe('splitSentences', () => {
  it.each<[string, Array<[string, number, number]>]>([
    [
      'Hi.There',
      [
        ['Hi.', 0, 3],
        ['There', 3, 8],
      ],
    ],
    ['..!!.', []],
    [
      'He said (stop.) Then left',
      [
        ['He said (stop.)', 0, 15],
        ['Then left', 16, 25],
      ],
    ],
    [
      'One.\r\nTwo.',
      [
        ['One.', 0, 4],
        ['Two.', 6, 10],
      ],
    ],
    [
      'The rate rose 3.5 percent.',
      [
        ['The rate rose 3.', 0, 16],
        ['5 percent.', 16, 26],
      ],
    ],
    [
      'first line\nsecond line',
      [
        ['first line', 0, 10],
        ['second line', 11, 22],
      ],
    ],
    ['2024. Then more', [['Then more', 6, 15]]],
    [
      '\u201cStop.\u201d Go',
      [
        ['\u201cStop.', 0, 6],
        ['\u201d Go', 6, 10],
      ],
    ],
    ['  padded out!!\u201d ', [['padded out!!', 2, 14]]],
    [
      'a\r\n\r\nb c.\rd',
      [
        ['a', 0, 1],
        ['b c.', 5, 9],
        ['d', 10, 11],
      ],
    ],
    [
      '\ud83d\ude00 Smile now. \ud83d\ude00 again',
      [
        ['\ud83d\ude00 Smile now.', 0, 13],
        ['\ud83d\ude00 again', 14, 22],
      ],
    ],
    [
      "Said 'yes.' Then",
      [
        ["Said 'yes.'", 0, 11],
        ['Then', 12, 16],
      ],
    ],
  ])('%j', (text, expected) => {
    expect(stretches(text)).toEqual(expected);
  });

  it('keeps the words of each sentence', () => {
    expect(splitSentences('Hello there, Bob. 42!')).toEqual([
      { text: 'Hello there, Bob.', start: 0, end: 17, words: ['hello', 'there', 'bob'] },
    ]);
  });
});

describe('countPhrases', () => {
  it.each<[string, string[], number, string[]]>([
    ['ultimately, yes', ['ultimately,'], 1, ['ultimately,']],
    ['ultimately,yes', ['ultimately,'], 0, []],
    ['the 2may', ['may'], 1, ['may']],
    ['dismay and mayor', ['may'], 0, []],
    ['may-may may', ['may'], 3, ['may']],
    ['embark on it', ['embark', 'embark on'], 2, ['embark', 'embark on']],
    ['elevate your day', ['elevate your', 'x', 'elevate your'], 2, ['elevate your', 'elevate your']],
    ['aaaa', ['aa'], 0, []],
    ['', ['may'], 0, []],
    ["it's-time it's", ["it's"], 2, ["it's"]],
    ['xmay may', ['may'], 1, ['may']],
  ])('%j in %j', (text, phrases, total, found) => {
    expect(countPhrases(text, phrases)).toEqual({ total, found });
  });
});

describe('wordVariety', () => {
  const distinct = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`);
  it.each<[string, string[], number]>([
    ['no words', [], 0],
    ['all distinct', ['a', 'b', 'c'], 1],
    ['half repeated', ['a', 'a', 'b', 'b'], 0.5],
    // 51 words: one window, words 0..49; the repeat sits in word 50 and is not seen.
    ['51 words', [...distinct(50), 'w0'], 1],
    // 55 words: windows 0..49 and 5..54; the second holds w5 twice.
    ['55 words', [...distinct(54), 'w5'], (1 + 49 / 50) / 2],
  ])('%s', (_name, words, expected) => {
    expect(wordVariety(words)).toBeCloseTo(expected, 12);
  });
});

describe('matchingForm', () => {
  it.each([
    ['It\u2019S', "it's"],
    // U+0130 lower-cases to two units; it stays so positions do not move.
    ['\u0130stanbul ADR', '\u0130stanbul adr'],
    ['\u00c9T\u00c9', '\u00e9t\u00e9'],
    ['\ud801\udc00x', '\ud801\udc28x'],
    ['\ud800 lone', '\ud800 lone'],
    ['\u212a', 'k'],
  ])('%j', (text, form) => {
    expect(matchingForm(text)).toBe(form);
    expect(matchingForm(text)).toHaveLength(text.length);
  });
});

describe('PhraseMask', () => {
  it.each<[string, Array<[number, number]>]>([
    ['Our guest services team', [[4, 18]]],
    ['This covers it', [[5, 11]]],
    ['team players', []],
    ['covers2', []],
    [
      'F&B and Food & Beverage',
      [
        [0, 3],
        [8, 23],
      ],
    ],
    ['\u0130 met our ADR goals', [[10, 13]]],
    ['\u0130\u0130\u0130 revpar', [[4, 10]]],
    ['\ud83d\ude00 comp set', [[3, 11]]],
    ['guest experiences', [[0, 17]]],
    ['line one\r\nproven track record\r\n', [[10, 29]]],
    [
      'REVPAR and Adr',
      [
        [0, 6],
        [11, 14],
      ],
    ],
    ['\u0131adr', [[1, 4]]],
    ['\u212aEY adr \u212a', [[4, 7]]],
    ['CO\u212aVERS covers', [[8, 14]]],
    ['\u212aovers and xcovers', []],
    ['', []],
  ])('%j', (text, spans) => {
    const masked = PhraseMask(text);
    expect(masked.spans).toEqual(spans);
    expect(masked.text).toHaveLength(text.length);
    let expected = text;
    for (const [a, b] of spans) expected = expected.slice(0, a) + ' '.repeat(b - a) + expected.slice(b);
    expect(masked.text).toBe(expected);
  });

  it('reports overlapping spans of different phrases and blanks each unit once', () => {
    const masked = PhraseMask('Our guest service excellence.');
    expect(masked.spans).toEqual([
      [4, 17],
      [10, 28],
    ]);
    expect(masked.text).toBe(`Our ${' '.repeat(24)}.`);
  });

  it('holds the 43 phrases', () => {
    expect(maskedPhrases).toHaveLength(43);
    expect(new Set(maskedPhrases).size).toBe(43);
  });
});

describe('MailCleaner', () => {
  it.each<[string, string, string]>([
    [
      'reply marker at the top cuts nothing',
      'On Monday, they wrote:\nHello there',
      'On Monday, they wrote:\nHello there',
    ],
    ['reply marker further down cuts', 'Sounds good.\nOn Monday, Ann wrote:\nold stuff', 'Sounds good.'],
    ['phone signature first', 'Sent from my iPhone\nrest', ''],
    ['phone signature later', 'See you then.\n\nSent from my iPhone', 'See you then.'],
    ['outlook signature', 'Ok.\nGet Outlook for iOS', 'Ok.'],
    ['forwarded marker', 'FYI\n---------- Forwarded message ----------\nFrom: x', 'FYI'],
    ['original marker', 'Yes.\n-----Original Message-----\nFrom: a', 'Yes.'],
    ['begin forwarded', 'See below\nBegin forwarded message:\nstuff', 'See below'],
    ['from/sent header', 'Reply here\nFrom: Ann <a@b.c>\nSent: Monday\nSubject: x\n', 'Reply here'],
    ['from without sent is kept', 'Reply here\nFrom: Ann\nSubject: x', 'Reply here\nFrom: Ann\nSubject: x'],
    ['underscore rule', 'Top\n________________\nold', 'Top'],
    ['quoted lines dropped anywhere', 'Hi\n> quoted\n  >> deeper\nBye now', 'Hi\nBye now'],
    ['signature separator', 'Body text\n-- \nJane Doe\nAcme', 'Body text'],
    ['signature separator without space', 'Body text\n--\nJane', 'Body text'],
    ['best with two short lines', 'Can we talk?\nBest,\nJane\nAcme Corp', 'Can we talk?\nBest,'],
    ['crlf input', 'Can we talk?\r\nThanks!\r\nJane\r\n', 'Can we talk?\r\nThanks!'.replace(/\r/g, '')],
    ['long line below the sign-off keeps it', `Hi\nThanks,\n${'x'.repeat(70)}`, `Hi\nThanks,\n${'x'.repeat(70)}`],
    ['empty text', '', ''],
  ])('%s', (_name, text, cleaned) => {
    expect(MailCleaner(text)).toBe(cleaned);
  });

  it('leaves a sign-off with more than 8 lines below it, and tries no higher one', () => {
    const disclaimer = Array.from({ length: 9 }, (_, i) => `Disclaimer line ${i + 1}.`);
    const text = ['Regards,', 'Bob said hi', 'Thanks,', 'Jane', ...disclaimer].join('\n');
    expect(MailCleaner(text)).toBe(text);
  });

  it('only looks at the last 12 lines for a sign-off', () => {
    const lines = ['Intro', 'Thanks,', ...Array.from({ length: 11 }, (_, i) => `n${i}`)];
    expect(MailCleaner(lines.join('\n'))).toBe(lines.join('\n'));
  });
});

// A small deterministic generator, so failures reproduce.
function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = [
  'a',
  'Z',
  'word',
  ' ',
  '  ',
  '\t',
  '\n',
  '\r\n',
  '\r',
  '.',
  '!',
  '?',
  '...',
  '"',
  "'",
  ')',
  ']',
  '\u2019',
  '\u201d',
  '-',
  '\u2014',
  '\u00a0',
  '\u2028',
  '\u0130',
  '\u212a',
  '\ud83d\ude00',
  '\ud800',
  'guest service',
  'ADR',
  'covers',
  'F&B',
  'team player',
  'Proven Track Record',
  '3.5',
  '2019',
  'CoVeRs',
  'revPAR',
  '\u0131',
  'p&L',
  'gop',
  'x',
  'revparevpar',
  '9',
  'AAA Five Diamond',
  'Food and Beverage',
  '&',
  'guest',
  ' services',
  'pre-',
  'opening',
];

describe('invariants over seeded random texts', () => {
  const texts: string[] = [];
  const rnd = mulberry32(20261216);
  for (let i = 0; i < 300; i++) {
    const n = Math.floor(rnd() * 60);
    let t = '';
    for (let k = 0; k < n; k++) t += PIECES[Math.floor(rnd() * PIECES.length)];
    texts.push(t);
  }

  it('each sentence is exactly the slice at its positions, in order, with words', () => {
    for (const text of texts) {
      let last = 0;
      for (const s of splitSentences(text)) {
        expect(text.slice(s.start, s.end)).toBe(s.text);
        expect(s.start).toBeGreaterThanOrEqual(last);
        expect(s.text).toBe(s.text.trim());
        expect(s.text).not.toMatch(/[\n\r]/);
        expect(s.words.length).toBeGreaterThan(0);
        last = s.end;
      }
    }
  });

  it('the sentences hold every word of the text, in order', () => {
    for (const text of texts) {
      expect(
        splitSentences(text).flatMap((s) => s.words),
        JSON.stringify(text),
      ).toEqual(splitWords(text));
    }
  });

  it('the masked text keeps length and line breaks, and blanks exactly the spans', () => {
    for (const text of texts) {
      const { text: masked, spans } = PhraseMask(text);
      expect(masked).toHaveLength(text.length);
      const covered = new Uint8Array(text.length);
      for (const [a, b] of spans) covered.fill(1, a, b);
      for (let i = 0; i < text.length; i++) {
        expect(masked[i]).toBe(covered[i] ? ' ' : text[i]);
      }
    }
  });

  it('blanks what a plain search of the matching form finds', () => {
    const alnum = (c: string | undefined) => c !== undefined && /[a-z0-9]/.test(c);
    for (const text of texts) {
      const form = matchingForm(text);
      const spans: Array<[number, number]> = [];
      for (const p of maskedPhrases) {
        for (let at = form.indexOf(p); at !== -1; at = form.indexOf(p, at + p.length)) {
          if (!alnum(form[at - 1]) && !alnum(form[at + p.length])) spans.push([at, at + p.length]);
        }
      }
      expect(PhraseMask(text).spans, JSON.stringify(text)).toEqual(spans);
    }
  });

  it('the matching form keeps the length', () => {
    for (const text of texts) expect(matchingForm(text)).toHaveLength(text.length);
  });
});

describe('matchingForm against a per-code-point reference', () => {
  const reference = (text: string) =>
    Array.from(text, (ch) => {
      if (ch === '\u2019') return "'";
      const lower = ch.toLowerCase();
      return lower.length === ch.length ? lower : ch;
    }).join('');
  const rnd = mulberry32(7);
  const alphabet = [
    'A',
    'z',
    ' ',
    '\u03a3',
    '\u03c3',
    '\u0130',
    '\u00c9',
    '\u2019',
    '\u212a',
    '\ud801\udc00',
    '\ud800',
    '\udc00',
    'SS',
    '\u1e9e',
    '\u0391',
  ];
  it('agrees on seeded random texts', () => {
    for (let i = 0; i < 300; i++) {
      let t = '';
      const n = Math.floor(rnd() * 30);
      for (let k = 0; k < n; k++) t += alphabet[Math.floor(rnd() * alphabet.length)];
      expect(matchingForm(t), JSON.stringify(t)).toBe(reference(t));
    }
  });

  it('keeps a capital sigma as a plain small sigma at a word end', () => {
    expect(matchingForm('\u039f\u0394\u039f\u03a3 x')).toBe('\u03bf\u03b4\u03bf\u03c3 x');
  });
});

describe('phraseCounter', () => {
  const lists: Array<[string, readonly string[]]> = [
    ['stock', stockPhrases],
    ['cliches', mailCvCliches],
    ['hedges', hedgePhrases],
    ['casual', casualWords],
    ['self-overlapping and odd starts', ['aa', 'aba', '-x', "'s", 'x', 'ab ab']],
  ];
  const rnd = mulberry32(99);
  const bits = [
    ' ',
    'a',
    'b',
    'ab',
    'aa',
    '-',
    "'",
    'x',
    '2',
    'A',
    ',',
    '\n',
    'may',
    'ultimately,',
    'embark on',
    'elevate your',
    'lol',
    'dive in',
    'it seems',
    'tends to',
  ];
  const texts = Array.from({ length: 400 }, () => {
    let t = '';
    const n = Math.floor(rnd() * 40);
    for (let k = 0; k < n; k++) t += bits[Math.floor(rnd() * bits.length)];
    return t;
  });

  it.each(lists)('counts the %s list as countPhrases does', (_name, list) => {
    const counter = phraseCounter(list);
    for (const t of texts) expect(counter.count(t), JSON.stringify(t)).toEqual(countPhrases(t, list));
  });
});
