import { describe, expect, test } from 'vitest';
import type { SentenceFlag } from '../../src/reading';
import { clipQuote, flagSegments } from '../../src/views/segments';
import { downloadPercent, formatMB } from '../../src/views/format';

const flag = (index: number, start: number, end: number): SentenceFlag => ({
  index,
  start,
  end,
  text: '',
  level: 'watch',
  reasons: ['r'],
});

// Marks as [index, text] and plain runs as strings, so a case reads like the text it draws.
function draw(text: string, flags: SentenceFlag[]) {
  return flagSegments(text, flags).map((s) => (s.kind === 'plain' ? s.text : [s.flag.index, s.text]));
}

const TEXT = 'abcdefghij' + 'klmnopqrst' + 'uvwxyz0123' + 'tail';

describe('flagSegments', () => {
  test.each<[string, string, SentenceFlag[], unknown[]]>([
    ['no flags', 'plain text', [], ['plain text']],
    ['empty text', '', [flag(0, 0, 4)], []],
    [
      'overlap: the later-starting flag is skipped whole, its rest stays plain text',
      TEXT,
      [flag(0, 0, 10), flag(1, 5, 20), flag(2, 20, 30)],
      [[0, 'abcdefghij'], 'klmnopqrst', [2, 'uvwxyz0123'], 'tail'],
    ],
    [
      'unsorted flags are drawn by start',
      TEXT,
      [flag(7, 20, 30), flag(3, 0, 10)],
      [[3, 'abcdefghij'], 'klmnopqrst', [7, 'uvwxyz0123'], 'tail'],
    ],
    [
      'equal starts keep the first one',
      TEXT,
      [flag(4, 2, 6), flag(5, 2, 12)],
      ['ab', [4, 'cdef'], 'ghijklmnopqrstuvwxyz0123tail'],
    ],
    ['an end past the text is cut at its end', 'short text', [flag(0, 6, 99)], ['short ', [0, 'text']]],
    ['a start past the text draws no mark', 'short', [flag(0, 9, 12)], ['short']],
    [
      'a flag nested inside a mark is skipped',
      TEXT,
      [flag(0, 0, 20), flag(1, 3, 8), flag(2, 25, 30)],
      [[0, 'abcdefghijklmnopqrst'], 'uvwxy', [2, 'z0123'], 'tail'],
    ],
    ['CRLF text keeps its units', 'One.\r\nTwo.', [flag(1, 6, 10)], ['One.\r\n', [1, 'Two.']]],
  ])('%s', (_name, text, flags, drawn) => {
    expect(draw(text, flags)).toEqual(drawn);
  });

  test('does not reorder the caller’s flags', () => {
    const flags = [flag(1, 5, 9), flag(0, 0, 3)];
    flagSegments('0123456789', flags);
    expect(flags.map((f) => f.index)).toEqual([1, 0]);
  });
});

describe('clipQuote', () => {
  test.each([
    [110, 'x'.repeat(110)],
    [111, `${'x'.repeat(110)}…`],
    [0, ''],
  ])('%i units', (n, shown) => {
    expect(clipQuote('x'.repeat(n))).toBe(shown);
  });

  test('counts UTF-16 units', () => {
    const emoji = '😀'.repeat(56); // 112 units
    expect(clipQuote(emoji)).toBe(`${emoji.slice(0, 110)}…`);
  });
});

describe('model numbers', () => {
  test.each([
    [675710816, '676 MB'],
    [2736918112, '2737 MB'],
    [1_499_999, '1 MB'],
    [1_500_000, '2 MB'],
    [0, '0 MB'],
  ])('%i bytes show as %s', (bytes, shown) => {
    expect(formatMB(bytes)).toBe(shown);
  });

  test.each([
    [500, 1000, 50],
    [0, 0, 0],
    [10, 0, 0],
    [10, undefined, 0],
    [1200, 1000, 100],
    [1, 3, 33],
    [2, 3, 67],
    [675710816, 675710816, 100],
  ])('%s of %s is %i%%', (done, total, pct) => {
    expect(downloadPercent(done, total)).toBe(pct);
  });
});
