// Text preparation: words, sentences, phrase counts, word variety, phrase
// blanking and mail cleaning. Every position is in UTF-16 code units of the
// text passed in, where "\r\n" counts two.

import { maskedPhrases } from './lists';
import type { MaskedText, PhraseCount, Sentence, Span } from './types';

export { maskedPhrases };

// One reading normalises the same long texts several times; copying a long text
// is the costly part, so the last two results are kept.
const normalised: Array<[string, string]> = [];

/** Replaces every "\r\n" pair and every lone "\r" by "\n". */
export function normalise(text: string): string {
  if (text.indexOf('\r') === -1) return text;
  for (const [input, output] of normalised) if (input === text) return output;
  const output = text.replace(/\r\n?/g, '\n');
  normalised.unshift([text, output]);
  normalised.length = Math.min(normalised.length, 2);
  return output;
}

// JavaScript's trim and \s cover exactly the Unicode white space we mean.
export function trim(text: string): string {
  return text.trim();
}

export function isBlank(line: string): boolean {
  return line.trim() === '';
}

const NON_ASCII = /[^\x00-\x7f]/;

// Lower-case forms of BMP characters outside ASCII, or the character itself
// where its lower-case form has another length.
const lowerUnit = new Map<number, number>([[0x2019, 0x27]]);

function lowerOf(code: number): number {
  let lower = lowerUnit.get(code);
  if (lower === undefined) {
    const l = String.fromCharCode(code).toLowerCase();
    lower = l.length === 1 ? l.charCodeAt(0) : code;
    lowerUnit.set(code, lower);
  }
  return lower;
}

const CHUNK = 8192;

// Lower-cases a long text piece by piece (never between the halves of a surrogate
// pair): one call over a very long two-byte text is many times slower per unit.
function lowerInChunks(text: string): string {
  if (text.length <= CHUNK) return text.toLowerCase();
  const parts: string[] = [];
  for (let i = 0; i < text.length;) {
    let end = Math.min(text.length, i + CHUNK);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end++;
    parts.push(text.slice(i, end).toLowerCase());
    i = end;
  }
  return parts.join('');
}

/**
 * The text lower-cased, with U+2019 as an apostrophe. Lower-cased per code point,
 * and a character whose lower-case form has another length stays as it is (U+0130
 * would become two units), so positions in it are positions in the text.
 */
export function matchingForm(text: string): string {
  if (!NON_ASCII.test(text)) return lowerInChunks(text);
  // Lower-casing the whole text agrees with doing it per code point unless a
  // character grows (only U+0130 does) or the final-sigma rule applies (U+03A3).
  const whole = lowerInChunks(text);
  if (whole.length === text.length && text.indexOf('\u03a3') === -1) {
    return whole.indexOf('\u2019') === -1 ? whole : whole.replaceAll('\u2019', "'");
  }
  const n = text.length;
  const out = new Uint16Array(n);
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) {
      out[i] = c >= 0x41 && c <= 0x5a ? c + 32 : c;
    } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        const pair = text.slice(i, i + 2);
        const l = pair.toLowerCase();
        const keep = l.length !== 2;
        out[i] = keep ? c : l.charCodeAt(0);
        out[i + 1] = keep ? d : l.charCodeAt(1);
        i++;
      } else {
        out[i] = c;
      }
    } else {
      out[i] = lowerOf(c);
    }
  }
  const parts: string[] = [];
  for (let i = 0; i < n; i += CHUNK) {
    parts.push(String.fromCharCode.apply(null, out.subarray(i, i + CHUNK) as unknown as number[]));
  }
  return parts.join('');
}

const WORD = /[A-Za-z][A-Za-z'’-]*/g;

export function splitWords(text: string): string[] {
  const found = text.match(WORD);
  if (found === null) return [];
  return found.map((w) => {
    const lower = w.toLowerCase();
    return lower.includes('\u2019') ? lower.replaceAll('\u2019', "'") : lower;
  });
}

const SENTENCE_PIECE = /[^.!?\n]+(?:[.!?]+["')\]]*|\n|$)/g;

/**
 * The stretches of a text's sentences, as two lists of numbers (a long text has
 * thousands of sentences, and numbers in a list cost the collector nothing). A
 * sentence's text is the text between its start and end.
 */
export interface SentenceStretches {
  starts: readonly number[];
  ends: readonly number[];
}

const ASCII_LETTER = /[A-Za-z]/;

/** Normalised positions of the "\n" of every "\r\n" pair of a text, in order. */
export function crlfPairs(text: string): number[] {
  const pairs: number[] = [];
  let removed = 0;
  for (let i = text.indexOf('\r\n'); i !== -1; i = text.indexOf('\r\n', i + 2)) {
    pairs.push(i - removed);
    removed++;
  }
  return pairs;
}

/**
 * Walks the sentences of a normalised text whose "\r\n" pairs stood at `pairs`:
 * `visit` gets each sentence's trimmed text, its start in the text before
 * normalising and its start in the normalised text.
 */
export function eachSentenceIn(
  norm: string,
  pairs: readonly number[],
  visit: (sentence: string, start: number, normStart: number) => void,
): void {
  let pairIdx = 0;
  const re = new RegExp(SENTENCE_PIECE.source, 'g');
  let m: RegExpExecArray | null;
  while ((m = re.exec(norm)) !== null) {
    const piece = m[0];
    const sentence = piece.trim();
    // A word begins with an ASCII letter, so a piece without one holds no word.
    if (sentence === '' || !ASCII_LETTER.test(sentence)) continue;
    const start = m.index + (piece.length - piece.trimStart().length);
    while (pairIdx < pairs.length && pairs[pairIdx]! < start) pairIdx++;
    // The sentence holds no line break, so no pair lies inside it.
    visit(sentence, start + pairIdx, start);
  }
}

/** Walks the sentences of a text (see eachSentenceIn). */
export function eachSentence(text: string, visit: (sentence: string, start: number, normStart: number) => void): void {
  const norm = normalise(text);
  eachSentenceIn(norm, norm.length === text.length ? [] : crlfPairs(text), visit);
}

/** Sentences, with each one's start in the normalised text as well. */
export function splitSentencesWithOffsets(text: string): { sentences: Sentence[]; normStarts: number[] } {
  const sentences: Sentence[] = [];
  const normStarts: number[] = [];
  eachSentence(text, (sentence, start, normStart) => {
    sentences.push({ text: sentence, start, end: start + sentence.length, words: splitWords(sentence) });
    normStarts.push(normStart);
  });
  return { sentences, normStarts };
}

export function splitSentences(text: string): Sentence[] {
  return splitSentencesWithOffsets(text).sentences;
}

let lastText: string | undefined;
let lastStretches: SentenceStretches = { starts: [], ends: [] };

/**
 * The sentence stretches of a text: one reading asks for those of the same text
 * more than once, and a long text should be split only once.
 */
export function sentenceStretches(text: string): SentenceStretches {
  if (text !== lastText) {
    const starts: number[] = [];
    const ends: number[] = [];
    eachSentence(text, (sentence, start) => {
      starts.push(start);
      ends.push(start + sentence.length);
    });
    lastStretches = { starts, ends };
    lastText = text;
  }
  return lastStretches;
}

function isLowerAscii(code: number): boolean {
  return code >= 0x61 && code <= 0x7a;
}

/**
 * Occurrences of one phrase with no a-z letter right before or after it. Every
 * place where the phrase was seen, counted or not, goes into `seen` when given.
 */
export function countPhrase(text: string, phrase: string, seen?: number[]): number {
  let count = 0;
  const len = phrase.length;
  let from = 0;
  for (;;) {
    const at = text.indexOf(phrase, from);
    if (at === -1) return count;
    seen?.push(at);
    const before = at > 0 && isLowerAscii(text.charCodeAt(at - 1));
    const after = at + len < text.length && isLowerAscii(text.charCodeAt(at + len));
    if (!before && !after) {
      count++;
      from = at + len;
    } else {
      from = at + 1;
    }
  }
}

/** Callers pass the matching form of a text and a list of lower-case phrases. */
export function countPhrases(text: string, phrases: readonly string[], seen?: number[]): PhraseCount {
  let total = 0;
  const found: string[] = [];
  for (const phrase of phrases) {
    const n = countPhrase(text, phrase, seen);
    if (n > 0) {
      total += n;
      found.push(phrase);
    }
  }
  return { total, found };
}

/** Counts a fixed phrase list; same results as countPhrases with that list. */
export interface PhraseCounter {
  readonly phrases: readonly string[];
  count(text: string, seen?: number[]): PhraseCount;
  /**
   * Adds each phrase's count in `text` to `counts`, and every place seen, moved
   * by `offset`, to `seen`: a long text can be counted piece by piece.
   */
  countInto(text: string, counts: Int32Array, seen?: number[], offset?: number): void;
  result(counts: Int32Array): PhraseCount;
}

/**
 * A counter for a fixed list. When every phrase begins with a-z, an occurrence can
 * only count where a word begins, so one pass over the word starts, trying the
 * phrases that begin with the two units found there, replaces one search of the
 * whole text per phrase. Occurrences that do not count never hide later ones, so
 * taking the counted ones left to right without overlap gives the same totals.
 */
export function phraseCounter(phrases: readonly string[]): PhraseCounter {
  const byStart = new Map<number, number[]>();
  const indexed = phrases.every((p) => p.length >= 2 && isLowerAscii(p.charCodeAt(0)));
  if (indexed) {
    phrases.forEach((p, i) => {
      const key = p.charCodeAt(0) * 0x10000 + p.charCodeAt(1);
      const list = byStart.get(key);
      if (list) list.push(i);
      else byStart.set(key, [i]);
    });
  }
  const countInto = (text: string, counts: Int32Array, seen?: number[], offset = 0): void => {
    if (!indexed) {
      const local: number[] | undefined = seen ? [] : undefined;
      phrases.forEach((p, k) => (counts[k]! += countPhrase(text, p, local)));
      if (seen && local) for (const at of local) seen.push(at + offset);
      return;
    }
    const freeFrom = new Int32Array(phrases.length);
    const n = text.length;
    let prevLower = false;
    for (let i = 0; i + 1 < n; i++) {
      const c = text.charCodeAt(i);
      const lower = isLowerAscii(c);
      if (lower && !prevLower) {
        const candidates = byStart.get(c * 0x10000 + text.charCodeAt(i + 1));
        if (candidates !== undefined) {
          for (const k of candidates) {
            const phrase = phrases[k]!;
            if (!text.startsWith(phrase, i)) continue;
            seen?.push(i + offset);
            const end = i + phrase.length;
            if (i >= freeFrom[k]! && !(end < n && isLowerAscii(text.charCodeAt(end)))) {
              counts[k]!++;
              freeFrom[k] = end;
            }
          }
        }
      }
      prevLower = lower;
    }
  };
  const result = (counts: Int32Array): PhraseCount => {
    let total = 0;
    const found: string[] = [];
    phrases.forEach((p, k) => {
      if (counts[k]! > 0) {
        total += counts[k]!;
        found.push(p);
      }
    });
    return { total, found };
  };
  return {
    phrases,
    countInto,
    result,
    count(text: string, seen?: number[]): PhraseCount {
      const counts = new Int32Array(phrases.length);
      countInto(text, counts, seen);
      return result(counts);
    },
  };
}

const VARIETY_WINDOW = 50;
const VARIETY_STEP = 5;

/** Word variety fed one word at a time, so a long text needs no list of all its words. */
export class VarietyWindow {
  private readonly ids = new Map<string, number>();
  private counts = new Int32Array(64);
  private readonly ring = new Int32Array(VARIETY_WINDOW);
  private seen = 0;
  private distinct = 0;
  private sum = 0;
  private windows = 0;
  private readonly firstWords = new Set<string>();

  push(word: string): void {
    let id = this.ids.get(word);
    if (id === undefined) {
      id = this.ids.size;
      this.ids.set(word, id);
      if (id >= this.counts.length) {
        const grown = new Int32Array(this.counts.length * 2);
        grown.set(this.counts);
        this.counts = grown;
      }
    }
    if (this.seen < VARIETY_WINDOW) this.firstWords.add(word);
    if (this.seen >= VARIETY_WINDOW) {
      // The window slides by one word: the oldest leaves, this one enters.
      const old = this.ring[this.seen % VARIETY_WINDOW]!;
      if (--this.counts[old]! === 0) this.distinct--;
    }
    this.ring[this.seen % VARIETY_WINDOW] = id;
    if (this.counts[id]!++ === 0) this.distinct++;
    this.seen++;
    const start = this.seen - VARIETY_WINDOW;
    if (start >= 0 && start % VARIETY_STEP === 0) {
      this.sum += this.distinct / VARIETY_WINDOW;
      this.windows++;
    }
  }

  value(): number {
    if (this.seen === 0) return 0;
    if (this.seen <= VARIETY_WINDOW) return this.firstWords.size / this.seen;
    return this.sum / this.windows;
  }
}

export function wordVariety(words: readonly string[]): number {
  const window = new VarietyWindow();
  for (const w of words) window.push(w);
  return window.value();
}

function isLowerAlnum(code: number): boolean {
  return isLowerAscii(code) || (code >= 0x30 && code <= 0x39);
}

const KELVIN = '\u212a';

function isAlnumAt(text: string, at: number): boolean {
  const c = text.charCodeAt(at);
  return isLowerAlnum(c) || (c >= 0x41 && c <= 0x5a);
}

/** The ASCII lower case of a unit, or the unit itself. */
function asciiLower(c: number): number {
  return c >= 0x41 && c <= 0x5a ? c + 32 : c;
}

/**
 * Whether an occurrence of a phrase can start inside another occurrence of it
 * after a unit that is not a letter or digit. When none can, an occurrence that
 * lies inside another never counts, so skipping past each occurrence (counted or
 * not) changes nothing and every occurrence with a boundary on both sides counts.
 */
function overlapsAfterBoundary(phrase: string): boolean {
  for (let b = 1; b < phrase.length; b++) {
    const start = phrase.length - b;
    if (phrase.startsWith(phrase.slice(start)) && !isLowerAlnum(phrase.charCodeAt(start - 1))) return true;
  }
  return false;
}

// Masked phrases by their first two units, for one pass over a text's word starts.
const maskedByStart = new Map<number, number[]>();
const MASK_SCAN = maskedPhrases.every(
  (p) => p.length >= 2 && isLowerAscii(p.charCodeAt(0)) && !overlapsAfterBoundary(p),
);
maskedPhrases.forEach((p, i) => {
  const key = p.charCodeAt(0) * 0x10000 + p.charCodeAt(1);
  const list = maskedByStart.get(key);
  if (list) list.push(i);
  else maskedByStart.set(key, [i]);
});

/**
 * The stretches of a text that PhraseMask blanks, in the order found. Only the
 * Kelvin sign lower-cases from outside ASCII into ASCII, so without it the text's
 * own units, ASCII capitals lowered, compare as its matching form would; one pass
 * over the places where a word may begin replaces a search per phrase.
 */
export function maskedSpans(text: string): Span[] {
  if (!MASK_SCAN || text.indexOf(KELVIN) !== -1) return maskedSpansOfForm(matchingForm(text));
  const found: Span[][] = maskedPhrases.map(() => []);
  const n = text.length;
  let prevAlnum = false;
  for (let i = 0; i + 1 < n; i++) {
    const c = asciiLower(text.charCodeAt(i));
    const alnum = isLowerAlnum(c);
    if (alnum && !prevAlnum && isLowerAscii(c)) {
      const candidates = maskedByStart.get(c * 0x10000 + asciiLower(text.charCodeAt(i + 1)));
      if (candidates !== undefined) {
        for (const k of candidates) {
          const phrase = maskedPhrases[k]!;
          const end = i + phrase.length;
          if (end > n || (end < n && isAlnumAt(text, end))) continue;
          let same = true;
          for (let j = 2; j < phrase.length && same; j++) {
            same = asciiLower(text.charCodeAt(i + j)) === phrase.charCodeAt(j);
          }
          if (same) found[k]!.push([i, end]);
        }
      }
    }
    prevAlnum = alnum;
  }
  return found.flat();
}

/** The same search, in a matching form, one phrase at a time. */
function maskedSpansOfForm(form: string): Span[] {
  const spans: Span[] = [];
  for (const phrase of maskedPhrases) {
    const len = phrase.length;
    for (let at = form.indexOf(phrase); at !== -1; at = form.indexOf(phrase, at + len)) {
      // Unlike countPhrases, digits count as letters here.
      const before = at > 0 && isLowerAlnum(form.charCodeAt(at - 1));
      const after = at + len < form.length && isLowerAlnum(form.charCodeAt(at + len));
      if (!before && !after) spans.push([at, at + len]);
    }
  }
  return spans;
}

/**
 * A copy of the text with every unit inside a span turned into a space. `shift`
 * maps a span's positions first (spans never hold a line break).
 */
export function blankSpans(text: string, spans: readonly Span[], shift?: (pos: number) => number): string {
  if (spans.length === 0) return text;
  const sorted = [...spans].sort((a, b) => a[0] - b[0]);
  const parts: string[] = [];
  let pos = 0;
  for (const [a, b] of sorted) {
    const start = shift ? shift(a) : a;
    const end = shift ? shift(b) : b;
    if (end <= pos) continue;
    const from = Math.max(start, pos);
    parts.push(text.slice(pos, from), ' '.repeat(end - from));
    pos = end;
  }
  parts.push(text.slice(pos));
  return parts.join('');
}

/** Blanks the masked phrases; the result keeps the text's length and line breaks. */
export function PhraseMask(text: string): MaskedText {
  const spans = maskedSpans(text);
  return { text: blankSpans(text, spans), spans };
}

/** Where a pattern first matches, or -1; never touches the pattern's lastIndex. */
export function firstMatch(re: RegExp, text: string): number {
  return text.search(re);
}

export const quoteMarkers: readonly RegExp[] = [
  /^\s*On .{4,200}wrote:\s*$/m,
  /^\s*-{2,}\s*(Original|Forwarded) Message\s*-{2,}\s*$/im,
  /^\s*Begin forwarded message:\s*$/im,
  /^\s*From:\s.+\n(\s*(Sent|Date):\s.+\n)/im,
  /^\s*_{8,}\s*$/m,
];

export const mobileSignature =
  /^\s*(sent from my (iphone|ipad|android|phone|mobile)|get outlook for (ios|android)|sent from (mail|outlook) for).*$/im;

const SIGNATURE_SEPARATOR = /^-- ?$/m;

export const signOffLine =
  /^\s*(thanks|thank you|thanks again|many thanks|best|best regards|kind regards|warm regards|regards|sincerely|cheers|respectfully|all the best|talk soon)[,!.]?\s*$/i;

const SIGN_OFF_LOOKBACK = 12;
const SIGN_OFF_MAX_LINES = 8;
const SIGN_OFF_MAX_LINE = 70;

/** Keeps only the newest message of a mail: no quoted history, signature or sign-off block. */
export function MailCleaner(text: string): string {
  let t = normalise(text);

  let cut = -1;
  for (const marker of quoteMarkers) {
    const at = firstMatch(marker, t);
    if (at > 0 && (cut === -1 || at < cut)) cut = at;
  }
  if (cut !== -1) t = t.slice(0, cut);

  if (t.indexOf('>') !== -1) {
    t = t
      .split('\n')
      .filter((line) => !line.trimStart().startsWith('>'))
      .join('\n');
  }

  const mobile = firstMatch(mobileSignature, t);
  if (mobile !== -1) t = t.slice(0, mobile);

  const separator = firstMatch(SIGNATURE_SEPARATOR, t);
  if (separator !== -1) t = t.slice(0, separator);

  // Only the last lines matter; a long text is not split whole.
  const lineStarts: number[] = [];
  for (let at = t.length; lineStarts.length < SIGN_OFF_LOOKBACK && at >= 0;) {
    const nl = at === 0 ? -1 : t.lastIndexOf('\n', at - 1);
    lineStarts.push(nl + 1);
    at = nl;
  }
  // lineStarts runs from the last line upward; a line ends where the next begins.
  const lineAt = (k: number): string => t.slice(lineStarts[k]!, k === 0 ? t.length : lineStarts[k - 1]! - 1);
  for (let k = 0; k < lineStarts.length; k++) {
    if (!signOffLine.test(lineAt(k))) continue;
    const below: string[] = [];
    for (let j = k - 1; j >= 0; j--) if (!isBlank(lineAt(j))) below.push(lineAt(j));
    if (below.length <= SIGN_OFF_MAX_LINES && below.every((line) => line.trim().length < SIGN_OFF_MAX_LINE)) {
      t = k === 0 ? t : t.slice(0, lineStarts[k - 1]! - 1);
    }
    break;
  }

  return t.trim();
}
