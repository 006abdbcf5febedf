// Records shared by the reading core, the views and the demo.

/** A band, wherever one is stored or passed. */
export type Band = 'low' | 'mixed' | 'high';

export type Confidence = 'low' | 'medium' | 'good';

/** One measured signal; `lean` runs from 0 (reads human) to 1 (reads generated). */
export interface ReadingSignal {
  id: string;
  label: string;
  weight: number;
  lean: number;
  note: string;
}

/** One flagged sentence; `start`/`end` are UTF-16 offsets into the text that was read. */
export interface SentenceFlag {
  index: number;
  start: number;
  end: number;
  text: string;
  level: 'strong' | 'watch';
  reasons: string[];
}

export type ContentTypeId =
  | 'resume'
  | 'cover_letter'
  | 'email_recruiter'
  | 'email_candidate'
  | 'email_client'
  | 'linkedin'
  | 'job_description'
  | 'recruiting_template'
  | 'other';

/** The detected kind of a text; `note` is set only when the band stands at the kind's cap. */
export interface ContentType {
  type: ContentTypeId;
  label: string;
  hospitality: boolean;
  note?: string;
}

/** One reading of a text. The style check leaves `contentType` out; a full reading has it. */
export interface ReadingResult {
  scorer: string;
  band: Band;
  confidence: Confidence;
  wordCount: number;
  sentenceCount: number;
  signals: ReadingSignal[];
  flags: SentenceFlag[];
  looksLikeResume: boolean;
  summary: string;
  raw: number;
  contentType?: ContentType;
  /** Set when the local model was meant to take part and did not: why, for the reader. */
  modelNote?: string;
}

/** A reading with its content type, as `scoreTyped` returns it. */
export type TypedReadingResult = ReadingResult & { contentType: ContentType };

/** Where a text came from; any field may be missing and then reads as empty text. */
export interface ReadingContext {
  app?: string;
  window?: string;
  kind?: string;
  bundle?: string;
}

/** Per-kind constants of the combination. */
export interface CutPoints {
  floor: number;
  span: number;
  highAt: number;
  mixedAt: number;
  cap?: Band;
  note?: string;
}

/** One scored token: its stretch [s, e) in UTF-16 units and its natural-log probability. */
export interface TokenScore {
  s: number;
  e: number;
  ll: number;
}

/** The engine's reply to `lm_score`. Non-finite floats arrive as null. */
export interface ScoreResult {
  ll: number;
  fd: number | null;
  n: number;
  ms: number;
  tokens: TokenScore[];
  bino: number | null;
}

/**
 * Why the engine gave no model result for a text: the kind its `lm_score` error names
 * ("too short", or the word before ": "), "other" for anything else.
 */
export type ScoreFailure = 'too-short' | 'load' | 'ctx' | 'batch' | 'decode' | 'other';

/** A saved reading with the user's correction, one line of the samples store. */
export interface Sample {
  id: string;
  ts: number;
  source: string;
  reading: Band;
  correction: Band;
  text: string;
  flags: unknown[];
  scorer: string;
}

/** An entry of the saved-samples list. */
export interface SampleSummary {
  id: string;
  ts: number;
  source: string;
  reading: Band;
  correction: Band;
  preview: string;
}

/** A sentence with its stretch in the text passed in. */
export interface Sentence {
  text: string;
  start: number;
  end: number;
  words: string[];
}

export interface PhraseCount {
  total: number;
  found: string[];
}

/** A blanked stretch [start, end). */
export type Span = [number, number];

export interface MaskedText {
  text: string;
  spans: Span[];
}
