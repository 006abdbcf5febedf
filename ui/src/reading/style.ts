// The style check: nine signals of generated writing, read without any model.

import { casualWords, formalConnectors, hedgePhrases, mailCvCliches, stockPhrases, upbeatWords } from './lists';
import { VarietyWindow, crlfPairs, eachSentenceIn, matchingForm, normalise, phraseCounter, splitWords } from './text';
import type { Band, Confidence, PhraseCount, ReadingResult, ReadingSignal, SentenceFlag } from './types';

export const STYLE_SCORER = 'heuristic-v2';

export const resumeCues: readonly RegExp[] = [
  /\b(professional\s+)?summary\b/i,
  /\b(work\s+|professional\s+)?experience\b/i,
  /\beducation\b/i,
  /\b(core\s+)?skills\b/i,
  /\bcertifications?\b/i,
  /\b(19|20)\d{2}\s*[-–—]\s*((19|20)\d{2}|present|current)\b/i,
  /\bresponsible for\b/i,
  /^\s*[•\-*▪]\s+\S/m,
  /\b(b\.?s\.?|m\.?s\.?|mba|bachelor|master)'?s?\b/i,
  /\breferences available\b/i,
];
const YEAR_RANGE_CUE = 5;
const BULLET_CUE = 7;

export const listOfThree = /\b[\w-]+(?: [\w-]+)?, [\w-]+(?: [\w-]+)?,? and [\w-]+/i;

export const assistantPhrases: readonly RegExp[] = [
  /^\W*(sure|absolutely|certainly|of course|great question)[!,.]/im,
  /\bhere'?s (a|an|the|everything|what|how|why|some|to)\b/i,
  /\blet me know if (you'd|you would|you have|there's|there is|you need)/i,
  /\b(i )?hope (this|that) helps\b/i,
  /\bwe can't wait\b/i,
  /\blook forward to (hearing|working|the opportunity)/i,
  /\b(always )?happy to help\b/i,
];

const BOTH_AND = /\b(both|not just|not only)\b[^.!?]{3,60}\b(and|but also|but)\b/gi;
const NOT_X_ITS_Y = /\b(isn't|is not|aren't|not)\b[^.!?]{2,40}[—–-]\s*(it's|it is|they're)/g;
const HEADERS = /^\s*(\*\*[^*\n]{3,60}\*\*|#{1,3} .+|\d+\.\s+\*\*)/gm;
const EMOJI = /\p{Extended_Pictographic}/gu;
const HASHTAG = /(^|\s)#[A-Za-z]\w+/g;
const CLOSING_QUESTION = /\?\s*(i'd love to hear|let me know|share)?[^?]*$/i;
const YOU_QUESTION = /\b(you|your)\b[^.!]*\?/i;
const CONTRACTION = /\b\w+'(s|t|re|ve|ll|d|m)\b/g;
const CASUAL_MARK = /!{2,}|\?{2,}|\.{3}|…|:\)|:\(|\bi\b(?=[ ,])/g;
const GREETING_OR_SIGN_OFF = /^\W*(hi|hey|dear|thanks|thank you|best|sincerely|regards|cheers)\b/i;
const ASIDE = /\([^)]{1,25}\?\)|\bI owe you\b|\bnot the end of the world\b/gi;
const NUMBER_RANGE_DASH = /(\d)\s*[–—-]\s*(?=\d|present|current)/gi;
const PIVOT = /\s—\s|—|\s–\s|:\s(?=[a-z])/g;

/** Whether a pattern matches anywhere; search() leaves a /g pattern's lastIndex alone. */
export function matches(re: RegExp, text: string): boolean {
  return text.search(re) !== -1;
}

/** Non-overlapping matches from left to right, for a pattern with the g flag. */
export function countAll(re: RegExp, text: string): number {
  re.lastIndex = 0;
  let n = 0;
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    n++;
    // An empty match would otherwise be found again at the same place.
    if (m[0] === '') re.lastIndex++;
  }
  re.lastIndex = 0;
  return n;
}

/** At least 4 of the 10 resume cues, the year range or the bullet line among them. */
export function isResumeLayout(text: string): boolean {
  let hits = 0;
  let anchor = false;
  resumeCues.forEach((re, i) => {
    if (matches(re, text)) {
      hits++;
      if (i === YEAR_RANGE_CUE || i === BULLET_CUE) anchor = true;
    }
  });
  return hits >= 4 && anchor;
}

function clamp01(x: number): number {
  return Math.min(1, Math.max(0, x));
}

function mean(xs: readonly number[]): number {
  if (xs.length === 0) return 0;
  let s = 0;
  for (const x of xs) s += x;
  return s / xs.length;
}

function stdDev(xs: readonly number[]): number {
  const mu = mean(xs);
  return Math.sqrt(mean(xs.map((x) => (x - mu) * (x - mu))));
}

function startsWithConnector(form: string): boolean {
  return formalConnectors.some((c) => form.startsWith(c));
}

function upbeatCount(words: readonly string[]): number {
  let n = 0;
  for (const w of words) if (upbeatWords.has(w)) n++;
  return n;
}

function quoted(phrase: string): string {
  return `\u201c${phrase}\u201d`;
}

/** The last two lines of the trimmed text, each trimmed, joined by one space. */
function lastTwoLines(t: string): string {
  const body = t.trim();
  const last = body.lastIndexOf('\n');
  if (last === -1) return body;
  const prev = body.lastIndexOf('\n', last - 1);
  return `${body.slice(prev + 1, last).trim()} ${body.slice(last + 1).trim()}`;
}

const NOTHING_FOUND: PhraseCount = { total: 0, found: [] };

// A phrase that holds no sentence break and starts with a letter is found inside a
// sentence exactly where the whole text shows it, so sentences the whole-text pass
// never saw it in need no search of their own.
const inSentencesOnly = (phrases: readonly string[]): boolean => phrases.every((p) => /^[a-z][^.!?\n\r]*$/.test(p));
const STOCK_IN_SENTENCES = inSentencesOnly(stockPhrases);
const HEDGES_IN_SENTENCES = inSentencesOnly(hedgePhrases);

// What the style check needs of each sentence, kept as lists of numbers: a long
// text has thousands of sentences, and neither their words nor their texts are kept.
const CONNECTOR = 1;
const LIST_OF_THREE = 2;
const FRAGMENT = 4;
const LOWER_START = 8;

interface SentenceFacts {
  /** Start in the text passed in. */
  start: number[];
  /** Start in the normalised text. */
  norm: number[];
  length: number[];
  words: number[];
  upbeat: number[];
  marks: number[];
}

/** For each sentence, whether any place seen by the whole-text pass lies inside it. */
function sentencesSeen(seen: number[], facts: SentenceFacts, usable: boolean): boolean[] {
  if (!usable) return facts.norm.map(() => true);
  seen.sort((a, b) => a - b);
  let k = 0;
  return facts.norm.map((start, i) => {
    while (k < seen.length && seen[k]! < start) k++;
    return k < seen.length && seen[k]! < start + facts.length[i]!;
  });
}

const stockCounter = phraseCounter(stockPhrases);
const clicheCounter = phraseCounter(mailCvCliches);
const hedgeCounter = phraseCounter(hedgePhrases);
const casualCounter = phraseCounter(casualWords);

/**
 * How many of the pivots counted in t go away when every number range's dash is
 * replaced by a space. A range starts with a digit and ends before a digit or a
 * word, none of which a pivot can use, so its dash is matched on its own: an em
 * dash always, an en dash when white space stands on both sides of it. Counting
 * these spares a copy of the whole text.
 */
function rangeDashPivots(t: string): number {
  let n = 0;
  NUMBER_RANGE_DASH.lastIndex = 0;
  for (let m = NUMBER_RANGE_DASH.exec(t); m !== null; m = NUMBER_RANGE_DASH.exec(t)) {
    const run = m[0];
    const at = run.search(/[–—-]/);
    if (run[at] === '\u2014') n++;
    else if (run[at] === '\u2013' && at > 1 && at < run.length - 1) n++;
  }
  NUMBER_RANGE_DASH.lastIndex = 0;
  return n;
}

/** What the style check counts in the matching form of a text. */
export interface FormCounts {
  stock: PhraseCount;
  cliches: PhraseCount;
  hedges: number;
  casual: number;
  notXItsY: number;
  contractions: number;
  /** Where stock phrases and hedges were seen, in order. */
  stockSeen: number[];
  hedgeSeen: number[];
}

const FORM_PIECE = 8192;

function isTerminator(c: number): boolean {
  return c === 0x2e || c === 0x21 || c === 0x3f;
}

// No counted phrase holds ".", "!" or "?", and neither can a match of the two
// patterns read in the matching form.
const PIECEWISE = [stockPhrases, mailCvCliches, hedgePhrases, casualWords].every((list) =>
  list.every((p) => !/[.!?]/.test(p)),
);

/**
 * Counts in the matching form of t, lower-casing it piece by piece: nothing
 * counted here holds a ".", "!" or "?", so pieces that end just after one give
 * the counts of the whole, and a long text is never copied whole to count them.
 */
export function formCounts(t: string, piece = FORM_PIECE): FormCounts {
  const stock = new Int32Array(stockPhrases.length);
  const cliches = new Int32Array(mailCvCliches.length);
  const hedges = new Int32Array(hedgePhrases.length);
  const casual = new Int32Array(casualWords.length);
  const stockSeen: number[] = [];
  const hedgeSeen: number[] = [];
  let notXItsY = 0;
  let contractions = 0;
  const n = t.length;
  for (let start = 0; start < n;) {
    let end = n;
    if (PIECEWISE && n - start > piece) {
      // The last terminator within the piece, else the first one after it.
      let cut = start + piece;
      while (cut > start && !isTerminator(t.charCodeAt(cut - 1))) cut--;
      if (cut === start) {
        cut = start + piece;
        while (cut < n && !isTerminator(t.charCodeAt(cut - 1))) cut++;
      }
      end = cut;
    }
    const form = matchingForm(start === 0 && end === n ? t : t.slice(start, end));
    stockCounter.countInto(form, stock, stockSeen, start);
    clicheCounter.countInto(form, cliches);
    hedgeCounter.countInto(form, hedges, hedgeSeen, start);
    casualCounter.countInto(form, casual);
    notXItsY += countAll(NOT_X_ITS_Y, form);
    contractions += countAll(CONTRACTION, form);
    start = end;
  }
  return {
    stock: stockCounter.result(stock),
    cliches: clicheCounter.result(cliches),
    hedges: hedgeCounter.result(hedges).total,
    casual: casualCounter.result(casual).total,
    notXItsY,
    contractions,
    stockSeen,
    hedgeSeen,
  };
}

const RESUME_DAMPING = 0.4;
const DAMPED = new Set(['texture', 'burst', 'buzz']);

export function StyleCheck(text: string): ReadingResult {
  const t = normalise(text);
  return styleOfNormalised(t, t.length === text.length ? [] : crlfPairs(text));
}

/** What one pass over the sentences finds: their facts, and the words of the whole text. */
interface SentencePass {
  facts: SentenceFacts;
  wordCount: number;
  upbeatWords: number;
  variety: number;
}

function readSentences(t: string, pairs: readonly number[]): SentencePass {
  const facts: SentenceFacts = { start: [], norm: [], length: [], words: [], upbeat: [], marks: [] };
  // Words never cross a sentence piece's edge, so the sentences hold every word of t.
  // A long text has many of them: each is counted as it comes and not kept.
  let wordCount = 0;
  let upbeatWords = 0;
  const variety = new VarietyWindow();
  eachSentenceIn(t, pairs, (sentence, start, normStart) => {
    const words = splitWords(sentence);
    wordCount += words.length;
    const up = upbeatCount(words);
    upbeatWords += up;
    for (const w of words) variety.push(w);
    let marks = 0;
    if (startsWithConnector(matchingForm(sentence))) marks |= CONNECTOR;
    if (matches(listOfThree, sentence)) marks |= LIST_OF_THREE;
    if (
      words.length <= 4 &&
      !sentence.includes(':') &&
      !sentence.includes('#') &&
      !matches(GREETING_OR_SIGN_OFF, sentence)
    ) {
      marks |= FRAGMENT;
    }
    if (/^[a-z]/.test(sentence)) marks |= LOWER_START;
    facts.start.push(start);
    facts.norm.push(normStart);
    facts.length.push(sentence.length);
    facts.words.push(words.length);
    facts.upbeat.push(up);
    facts.marks.push(marks);
  });
  return { facts, wordCount, upbeatWords, variety: variety.value() };
}

/** What the signals read: the text, its counts and its sentences. */
interface Measures {
  /** The normalised text. */
  text: string;
  counted: FormCounts;
  pass: SentencePass;
  sentenceCount: number;
  /** Mean length in words of the sentences of at least three words. */
  meanLength: number;
  /** Their coefficient of variation (0.5 when fewer than three). */
  lengthSpread: number;
  resume: boolean;
  /** Occurrences per hundred words. */
  rate(count: number): number;
  /** Sentences that carry `mark`. */
  marked(mark: number): number;
}

function measure(t: string, pairs: readonly number[]): Measures {
  const pass = readSentences(t, pairs);
  const lengths = pass.facts.words.filter((w) => w >= 3);
  const meanLength = mean(lengths);
  return {
    text: t,
    counted: formCounts(t),
    pass,
    sentenceCount: pass.facts.start.length,
    meanLength,
    lengthSpread: lengths.length >= 3 ? stdDev(lengths) / meanLength : 0.5,
    resume: isResumeLayout(t),
    rate: (count) => (pass.wordCount === 0 ? 0 : (100 * count) / pass.wordCount),
    marked: (mark) => pass.facts.marks.filter((x) => (x & mark) !== 0).length,
  };
}

/** One signal: what it is, how much it counts, and how it reads the measures. */
interface SignalSpec {
  id: string;
  label: string;
  weight: number;
  /** The lean before it is clamped to 0..1, and the note shown with it. */
  read(m: Measures): { lean: number; note: string };
}

/** The nine signals, in the order they are shown. */
const SIGNALS: readonly SignalSpec[] = [
  {
    id: 'burst',
    label: 'Sentence rhythm',
    weight: 0.7,
    read: ({ lengthSpread }) => ({
      lean: (0.62 - lengthSpread) / 0.4,
      note:
        lengthSpread < 0.35
          ? 'Sentence lengths are very even.'
          : lengthSpread > 0.6
            ? 'Sentence lengths vary a lot, like typical human writing.'
            : 'Sentence lengths vary a moderate amount.',
    }),
  },
  {
    id: 'stock',
    label: 'Stock phrasing',
    weight: 2.2,
    read: ({ counted: { stock, cliches }, resume, rate }) => {
      // In a résumé the mail and CV clichés are the genre's own words.
      const phrases = resume ? stock.total : stock.total + 0.5 * cliches.total;
      const named = [...stock.found.slice(0, 4), ...cliches.found];
      return {
        lean: rate(phrases) / 2.2,
        note:
          named.length > 0
            ? `Uses common template phrases (${named.map(quoted).join(', ')}).`
            : 'No common template phrases found.',
      };
    },
  },
  {
    id: 'buzz',
    label: 'Generic upbeat wording',
    weight: 1.6,
    read: ({ pass, rate }) => {
      const upbeat = rate(pass.upbeatWords);
      return {
        lean: (upbeat - 2) / 5,
        note:
          upbeat >= 5
            ? 'Leans on broad, upbeat words (success, valuable, ensure, experience).'
            : 'Wording is mostly concrete.',
      };
    },
  },
  {
    id: 'trans',
    label: 'Formal transitions',
    weight: 0.8,
    read: ({ marked, sentenceCount }) => {
      const openers = marked(CONNECTOR);
      const share = sentenceCount === 0 ? 0 : openers / sentenceCount;
      return {
        lean: share / 0.25,
        note:
          openers > 0
            ? `${openers} sentence(s) open with a formal connector like \u201cMoreover\u201d.`
            : 'Few formal connectors.',
      };
    },
  },
  {
    id: 'hedge',
    label: 'Hedging',
    weight: 0.5,
    read: ({ counted: { hedges }, rate }) => ({
      lean: rate(hedges) / 2.5,
      note: hedges > 0 ? 'Leans on soft qualifiers (may, can help, typically).' : 'Little hedging.',
    }),
  },
  {
    id: 'pattern',
    label: 'Template structure',
    weight: 1.3,
    read: ({ text, counted, marked, sentenceCount }) => {
      const assistant = assistantPhrases.filter((re) => matches(re, text)).length;
      const listsOfThree = marked(LIST_OF_THREE);
      const bothAnd = countAll(BOTH_AND, text);
      const notXItsY = counted.notXItsY;
      const headers = countAll(HEADERS, text);
      const emoji = countAll(EMOJI, text);
      const hashtags = countAll(HASHTAG, text);
      const tail = text.length > 300 ? text.slice(text.length - 300) : text;
      const closingQuestion = matches(CLOSING_QUESTION, lastTwoLines(text)) && matches(YOU_QUESTION, tail) ? 1 : 0;
      const lean =
        0.3 * assistant +
        ((sentenceCount === 0 ? 0 : listsOfThree / sentenceCount) / 0.25) * 0.5 +
        0.12 * bothAnd +
        0.35 * notXItsY +
        0.5 * Math.min(1, headers / 3) +
        0.5 * Math.min(1, (emoji + hashtags) / 3) +
        0.2 * closingQuestion;
      const parts: string[] = [];
      if (listsOfThree > 0) parts.push(`${listsOfThree} tidy list(s) of three`);
      if (headers > 0) parts.push('bold or numbered headers');
      if (emoji + hashtags > 0) parts.push('emoji/hashtag sign-off');
      if (notXItsY > 0) parts.push("\u201cnot X \u2014 it's Y\u201d line");
      return { lean, note: parts.length > 0 ? parts.join(', ') : 'Little templated structure.' };
    },
  },
  {
    id: 'lex',
    label: 'Word variety',
    weight: 0.3,
    read: ({ pass: { variety } }) => ({
      lean: (variety - 0.72) / 0.15,
      note: variety > 0.75 ? 'Vocabulary is broad and polished.' : 'Vocabulary is everyday and repeats naturally.',
    }),
  },
  {
    id: 'texture',
    label: 'Personal texture',
    weight: 1.4,
    read: ({ text, counted, marked, rate }) => {
      const texture =
        0.1 * rate(counted.contractions) +
        2 * rate(counted.casual) +
        1.5 * rate(countAll(CASUAL_MARK, text)) +
        1 * rate(marked(FRAGMENT)) +
        1.5 * rate(marked(LOWER_START)) +
        2 * rate(countAll(ASIDE, text));
      return {
        lean: 0.5 - texture / 3,
        note:
          texture > 1.5
            ? 'Has fragments, asides or casual marks people tend to type.'
            : 'Few casual asides or fragments.',
      };
    },
  },
  {
    id: 'punct',
    label: 'Punctuation habits',
    weight: 0.5,
    read: ({ text, rate }) => {
      const pivots = countAll(PIVOT, text) - rangeDashPivots(text);
      return {
        lean: rate(pivots) / 1.2,
        note: pivots > 0 ? 'Uses em dashes or colons as dramatic pivots.' : 'Plain punctuation.',
      };
    },
  },
];

/** The flagged sentences: a template phrase, or two other reasons. */
function sentenceFlags(m: Measures): SentenceFlag[] {
  const { text: t, counted, pass, sentenceCount, lengthSpread, meanLength } = m;
  const facts = pass.facts;
  // A sentence's text is its slice of t; lower-casing is per code point, so its
  // matching form is that of its text.
  const textOf = (i: number): string => t.slice(facts.norm[i], facts.norm[i]! + facts.length[i]!);
  const formOf = (i: number): string => matchingForm(textOf(i));
  const mayHoldStock = sentencesSeen(counted.stockSeen, facts, STOCK_IN_SENTENCES);
  const mayHoldHedge = sentencesSeen(counted.hedgeSeen, facts, HEDGES_IN_SENTENCES);
  const flags: SentenceFlag[] = [];
  // The em dashes are found in one pass alongside the sentences, in order.
  let nextDash = t.indexOf('\u2014');
  for (let index = 0; index < sentenceCount; index++) {
    const words = facts.words[index]!;
    const marks = facts.marks[index]!;
    const reasons: string[] = [];
    const stock = mayHoldStock[index] ? stockCounter.count(formOf(index)) : NOTHING_FOUND;
    const template = stock.found.length > 0;
    if (template) reasons.push(`Template phrase: ${quoted(stock.found[0]!)}`);
    if (marks & CONNECTOR) reasons.push('Opens with a formal connector');
    if (marks & LIST_OF_THREE) reasons.push('Tidy list of three');
    if (mayHoldHedge[index] && hedgeCounter.count(formOf(index)).total >= 2) reasons.push('Stacked hedges');
    if (lengthSpread < 0.35 && words >= 12 && Math.abs(words - meanLength) <= 3) {
      reasons.push('Same length as its neighbours');
    }
    const norm = facts.norm[index]!;
    while (nextDash !== -1 && nextDash < norm) nextDash = t.indexOf('\u2014', nextDash + 1);
    if (nextDash !== -1 && nextDash < norm + facts.length[index]!) reasons.push('Dramatic dash');
    if (facts.upbeat[index]! >= 3) reasons.push('Packed with upbeat filler words');
    if (!template && reasons.length < 2) continue;
    const start = facts.start[index]!;
    flags.push({
      index,
      start,
      end: start + facts.length[index]!,
      text: textOf(index),
      level: template && reasons.length >= 2 ? 'strong' : 'watch',
      reasons,
    });
  }
  return flags;
}

/**
 * The style check of a text given normalised, with the places of the "\r\n"
 * pairs it had, so that sentence and flag positions are those of the text.
 */
export function styleOfNormalised(t: string, pairs: readonly number[]): ReadingResult {
  const m = measure(t, pairs);
  const signals: ReadingSignal[] = SIGNALS.map(({ id, label, weight, read }) => {
    const { lean, note } = read(m);
    // A résumé's layout makes some signals read high by itself.
    const w = m.resume && DAMPED.has(id) ? weight * RESUME_DAMPING : weight;
    return { id, label, weight: w, lean: clamp01(lean), note };
  });

  let weighted = 0;
  let weightSum = 0;
  for (const s of signals) {
    weighted += s.lean * s.weight;
    weightSum += s.weight;
  }
  const raw = weighted / weightSum;

  const lean = (id: string): number => signals.find((s) => s.id === id)!.lean;
  const gate = Math.max(lean('stock'), 0.9 * lean('buzz'), 0.9 * lean('pattern'), lean('trans'));
  const band = styleBand(raw, gate);
  const wordCount = m.pass.wordCount;
  const confidence: Confidence = wordCount < 80 ? 'low' : wordCount < 250 ? 'medium' : 'good';

  return {
    scorer: STYLE_SCORER,
    band,
    confidence,
    wordCount,
    sentenceCount: m.sentenceCount,
    signals,
    flags: sentenceFlags(m),
    looksLikeResume: m.resume,
    summary: styleSummary(band, signals),
    raw,
  };
}

/** The band of a raw style value, lowered twice when the phrasing gate is weak. */
export function styleBand(raw: number, gate: number): Band {
  let band: Band = raw < 0.2 ? 'low' : raw < 0.3 ? 'mixed' : 'high';
  if (band === 'high' && gate < 0.5) band = 'mixed';
  if (band === 'mixed' && gate < 0.25) band = 'low';
  return band;
}

function styleSummary(band: Band, signals: readonly ReadingSignal[]): string {
  if (band === 'low') return 'Reads like a person wrote it.';
  // sort() is stable, so ties keep the signals' order.
  const top = [...signals].sort((a, b) => b.lean * b.weight - a.lean * a.weight);
  const first = top[0]!.label.toLowerCase();
  const second = top[1]!.label.toLowerCase();
  return band === 'high'
    ? `Reads generated, mostly from ${first} and ${second}.`
    : `Mixed signals; ${first} and ${second} stand out.`;
}
