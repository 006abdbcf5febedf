// The score combination: the style check, the local model's log-probabilities
// and the careful ratio, under the content type's cut points, into one reading.

import { ContentTypeDetector, cutPointsByType } from './contentType';
import { styleOfNormalised } from './style';
import { blankSpans, crlfPairs, maskedSpans, normalise, sentenceStretches } from './text';
import type {
  Band,
  ContentType,
  CutPoints,
  ReadingContext,
  ReadingResult,
  ReadingSignal,
  ScoreFailure,
  ScoreResult,
  SentenceFlag,
  Span,
  TokenScore,
  TypedReadingResult,
} from './types';

export const MODEL_MIN_TOKENS = 24;
export const MODEL_SHARE = 0.65;
export const STYLE_SHARE = 0.35;
export const CAREFUL_SHIFT = 0.84;
export const PREDICTABLE_SENTENCE_TOKENS = 8;
export const PREDICTABLE_SENTENCE_LL = -1.4;

export const MODEL_SCORER = 'local-model+heuristic-v3';
export const CAREFUL_SCORER = 'local-model+careful+heuristic-v3';
export const PREDICTABLE_REASON = 'Very predictable to the local model';

const BAND_ORDER: Readonly<Record<Band, number>> = { low: 0, mixed: 1, high: 2 };

function clamp01(x: number): number {
  return Math.min(1, Math.max(0, x));
}

export function predictability(ll: number, cut: CutPoints): number {
  return clamp01((ll - cut.floor) / cut.span);
}

export function styleScore(raw: number): number {
  return clamp01((raw - 0.1) / 0.3);
}

export function capBand(band: Band, cap?: Band): Band {
  return cap !== undefined && BAND_ORDER[band] > BAND_ORDER[cap] ? cap : band;
}

function isFiniteNumber(x: unknown): x is number {
  return typeof x === 'number' && Number.isFinite(x);
}

function isOffset(x: unknown, textLength: number): x is number {
  return Number.isInteger(x) && (x as number) >= 0 && (x as number) <= textLength;
}

/**
 * The model result when every number the combination reads is usable, else null.
 * The engine writes a non-finite float as null; reading that as a number would
 * turn into a false "high", so such a result counts as no model result.
 */
export function usableScoreResult(value: unknown, textLength: number): ScoreResult | null {
  if (typeof value !== 'object' || value === null) return null;
  const r = value as Record<string, unknown>;
  if (!isFiniteNumber(r.ll) || !Number.isInteger(r.n) || (r.n as number) < 0) return null;
  if (!Array.isArray(r.tokens)) return null;
  if (r.bino !== null && r.bino !== undefined && !isFiniteNumber(r.bino)) return null;
  for (const t of r.tokens as unknown[]) {
    if (typeof t !== 'object' || t === null) return null;
    const tok = t as Record<string, unknown>;
    if (!isOffset(tok.s, textLength) || !isOffset(tok.e, textLength) || tok.s > tok.e) return null;
    if (!isFiniteNumber(tok.ll)) return null;
  }
  return {
    ll: r.ll,
    fd: isFiniteNumber(r.fd) ? r.fd : null,
    n: r.n as number,
    ms: isFiniteNumber(r.ms) ? r.ms : 0,
    tokens: r.tokens as TokenScore[],
    bino: isFiniteNumber(r.bino) ? r.bino : null,
  };
}

/** Strictly overlapping spans merged, sorted by start. */
function mergeSpans(spans: readonly Span[]): Span[] {
  const sorted = [...spans].sort((a, b) => a[0] - b[0]);
  const out: Span[] = [];
  for (const [a, b] of sorted) {
    const last = out[out.length - 1];
    // Only a real overlap merges: a token of length 0 at a shared edge overlaps neither span.
    if (last !== undefined && a < last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

/** Tokens that overlap no span; [s, e) overlaps [a, b) when e > a and s < b. */
function keptTokens(tokens: readonly TokenScore[], spans: readonly Span[]): TokenScore[] {
  const merged = mergeSpans(spans);
  return tokens.filter((t) => {
    // The first merged span whose end lies beyond the token's start.
    let lo = 0;
    let hi = merged.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (merged[mid]![1] > t.s) hi = mid;
      else lo = mid + 1;
    }
    const span = merged[lo];
    return span === undefined || !(t.e > span[0]);
  });
}

function meanLl(tokens: readonly TokenScore[]): number {
  let sum = 0;
  for (const t of tokens) sum += t.ll;
  return sum / tokens.length;
}

function lmSignal(p: number): ReadingSignal {
  return {
    id: 'lm',
    label: 'Predictability (local model)',
    weight: 2.5,
    lean: p,
    note:
      p > 0.66
        ? 'The local model found the wording very predictable, as generated text usually is.'
        : p > 0.33
          ? 'Somewhat predictable wording for the local model.'
          : "The local model found the wording less predictable, as people's writing usually is.",
  };
}

function binoSignal(bino: number): ReadingSignal {
  return {
    id: 'bino',
    label: 'Careful check (two models)',
    weight: 1.5,
    lean: clamp01(0.5 + 2 * (bino + CAREFUL_SHIFT)),
    note:
      bino > -CAREFUL_SHIFT
        ? 'A second pair of models also found it typical of generated text.'
        : 'A second pair of models found it less typical of generated text.',
  };
}

/** Adds the model's own flags: sentences of at least 8 tokens whose mean is −1.4 or more. */
function addModelFlags(text: string, tokens: readonly TokenScore[], flags: SentenceFlag[]): void {
  // Token midpoints in order, so each sentence finds its tokens with two searches.
  const byMid = tokens.map((t) => ({ mid: (t.s + t.e) / 2, ll: t.ll })).sort((a, b) => a.mid - b.mid);
  const firstAtLeast = (x: number): number => {
    let lo = 0;
    let hi = byMid.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (byMid[mid]!.mid >= x) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const firstAbove = (x: number): number => {
    let lo = 0;
    let hi = byMid.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (byMid[mid]!.mid > x) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const byIndex = new Map<number, SentenceFlag>();
  for (const f of flags) byIndex.set(f.index, f);

  const { starts, ends } = sentenceStretches(text);
  for (let k = 0; k < starts.length; k++) {
    const start = starts[k]!;
    const end = ends[k]!;
    const from = firstAtLeast(start);
    const to = firstAbove(end);
    const count = to - from;
    if (count < PREDICTABLE_SENTENCE_TOKENS) continue;
    // Summed in token order, so the mean is the plain mean of the sentence's tokens.
    let sum = 0;
    for (let i = from; i < to; i++) sum += byMid[i]!.ll;
    if (sum / count < PREDICTABLE_SENTENCE_LL) continue;
    const existing = byIndex.get(k);
    if (existing !== undefined) {
      existing.reasons.push(PREDICTABLE_REASON);
      existing.level = 'strong';
    } else {
      const flag: SentenceFlag = {
        index: k,
        start,
        end,
        text: text.slice(start, end),
        level: 'watch',
        reasons: [PREDICTABLE_REASON],
      };
      flags.push(flag);
      byIndex.set(k, flag);
    }
  }
  flags.sort((a, b) => a.start - b.start);
}

function combinedSummary(band: Band, p: number, st: number): string {
  if (band === 'high') {
    if (p > 0.66) {
      return `Reads generated: the local model found it very predictable${st > 0.5 ? ', and the style check agrees.' : '.'}`;
    }
    return 'Reads generated, mostly from writing style.';
  }
  if (band === 'mixed') return 'Mixed signals between the local model and the style check.';
  return 'Reads like a person wrote it.';
}

/** Combines the style check with a model result (or none) under the cut points. */
export function ScoreCombiner(
  text: string,
  style: ReadingResult,
  modelResult: ScoreResult | null | undefined,
  cut: CutPoints,
  spans: readonly Span[],
): ReadingResult {
  const model = usableScoreResult(modelResult, text.length);
  if (model === null || model.n < MODEL_MIN_TOKENS) {
    return { ...style, band: capBand(style.band, cut.cap) };
  }

  const kept = spans.length > 0 && model.tokens.length > 0 ? keptTokens(model.tokens, spans) : [];
  const ll = kept.length >= MODEL_MIN_TOKENS ? meanLl(kept) : model.ll;
  const p = predictability(ll, cut);
  const st = styleScore(style.raw);
  let score = MODEL_SHARE * p + STYLE_SHARE * st;
  if (model.bino !== null) score += model.bino + CAREFUL_SHIFT;

  const band = capBand(score >= cut.highAt ? 'high' : score >= cut.mixedAt ? 'mixed' : 'low', cut.cap);

  const signals: ReadingSignal[] = [lmSignal(p)];
  if (model.bino !== null) signals.push(binoSignal(model.bino));
  signals.push(...style.signals);

  const flags = style.flags.map((f) => ({ ...f, reasons: [...f.reasons] }));
  if (band !== 'low') addModelFlags(text, model.tokens, flags);

  return {
    ...style,
    scorer: model.bino !== null ? CAREFUL_SCORER : MODEL_SCORER,
    band,
    signals,
    flags,
    summary: combinedSummary(band, p, st),
    raw: score,
  };
}

/** The style check of the masked text, its flags mapped back onto the text. */
export function maskedStyleCheck(text: string, detected: ContentType): { style: ReadingResult; spans: Span[] } {
  // The same as StyleCheck of PhraseMask's text, without copying a long text twice:
  // the spans are blanked straight into the normalised text.
  const spans = maskedSpans(text);
  const norm = normalise(text);
  const pairs = norm.length === text.length ? [] : crlfPairs(text);
  // A position of the text moves back by one for each "\r\n" pair wholly before it;
  // pair k starts at pairs[k] + k in the text.
  const toNorm = (pos: number): number => {
    let lo = 0;
    let hi = pairs.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairs[mid]! + mid + 2 <= pos) lo = mid + 1;
      else hi = mid;
    }
    return pos - lo;
  };
  const style = styleOfNormalised(blankSpans(norm, spans, pairs.length > 0 ? toNorm : undefined), pairs);
  if (style.flags.length > 0 && spans.length > 0) {
    // Masking only blanks units: every masked sentence lies inside one sentence of the text.
    const { starts, ends } = sentenceStretches(text);
    let k = 0;
    style.flags = style.flags.map((flag) => {
      while (k < ends.length && ends[k]! < flag.end) k++;
      const index = k < starts.length && starts[k]! <= flag.start ? k : flag.index;
      return { ...flag, index, text: text.slice(flag.start, flag.end) };
    });
  }
  if (detected.type === 'resume') style.looksLikeResume = true;
  return { style, spans };
}

/** Adds the content type; its note only when the band stands at the type's cap. */
export function withContentType(result: ReadingResult, detected: ContentType, cut: CutPoints): TypedReadingResult {
  const contentType: ContentType = {
    type: detected.type,
    label: detected.label,
    hospitality: detected.hospitality,
  };
  if (cut.cap !== undefined && result.band === cut.cap && cut.note !== undefined) {
    contentType.note = cut.note;
  }
  return { ...result, contentType };
}

/** One reading of a text, with or without a model result. Synchronous. */
export function scoreTyped(
  text: string,
  context?: ReadingContext | null,
  modelResult?: ScoreResult | null,
): TypedReadingResult {
  const detected = ContentTypeDetector(text, context);
  const cut = cutPointsByType(detected.type);
  const { style, spans } = maskedStyleCheck(text, detected);
  const result = ScoreCombiner(text, style, modelResult, cut, spans);
  return withContentType(result, detected, cut);
}

/**
 * What a reading says when the engine could not measure: a model file that cannot be
 * used, or a measurement that failed. "too short" and other refusals say nothing.
 */
export function modelNoteFor(failure: ScoreFailure): string | undefined {
  switch (failure) {
    case 'load':
      return 'The local model was not used: its file cannot be used. This reading is the style check alone.';
    case 'ctx':
    case 'batch':
    case 'decode':
      return 'The local model was not used: it could not measure this text. This reading is the style check alone.';
    default:
      return undefined;
  }
}
