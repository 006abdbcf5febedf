// The reading core: pure, synchronous text logic plus the model-backed scorer.
export * from './types';
export {
  normalise,
  matchingForm,
  splitWords,
  splitSentences,
  countPhrases,
  wordVariety,
  PhraseMask,
  MailCleaner,
  maskedPhrases,
  quoteMarkers,
  mobileSignature,
  signOffLine,
} from './text';
export { stockPhrases, mailCvCliches, upbeatWords, formalConnectors, hedgePhrases, casualWords } from './lists';
export {
  StyleCheck,
  styleBand,
  isResumeLayout,
  resumeCues,
  listOfThree,
  assistantPhrases,
  STYLE_SCORER,
} from './style';
export {
  ContentTypeDetector,
  contextCue,
  countMatches,
  cutPointsByType,
  contentTypeLabels,
  DEFAULT_CUT_POINTS,
  JOB_AD_CAP_NOTE,
  JOB_BOARD_DOMAIN,
  hospitalityTerms,
} from './contentType';
export type { ContextHint } from './contentType';
export {
  LocalModelScorer,
  scoreTyped,
  maskedStyleCheck,
  ScoreCombiner,
  withContentType,
  predictability,
  styleScore,
  capBand,
  usableScoreResult,
  MODEL_MIN_TOKENS,
  MODEL_SHARE,
  STYLE_SHARE,
  CAREFUL_SHIFT,
  PREDICTABLE_SENTENCE_TOKENS,
  PREDICTABLE_SENTENCE_LL,
  MODEL_SCORER,
  CAREFUL_SCORER,
  PREDICTABLE_REASON,
} from './combine';
