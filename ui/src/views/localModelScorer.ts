// What both views call to read a text: the engine's model result when the app has
// one, combined with the style check by the reading core.
import { inApp, invokeCommand } from '../bridge';
import {
  modelNoteFor,
  scoreTyped,
  type ReadingContext,
  type ScoreFailure,
  type ScoreResult,
  type TypedReadingResult,
} from '../reading';
import { errorText } from '../shared/errorText';

const FAILURE_WORDS = /^(load|ctx|batch|decode): /u;

/**
 * The engine's failure kind, read from `lm_score`'s error text, which the program writes
 * as the kind's word (and its detail): the one place the page reads that text.
 */
export function scoreFailureOf(text: string): ScoreFailure {
  if (text === 'too short') return 'too-short';
  return (FAILURE_WORDS.exec(text)?.[1] as ScoreFailure | undefined) ?? 'other';
}

/** Asks the engine for the model result, then reads the text; never fails. */
export const LocalModelScorer = {
  async score(text: string, context?: ReadingContext | null): Promise<TypedReadingResult> {
    let model: ScoreResult | null = null;
    let note: string | undefined;
    if (inApp()) {
      try {
        // Any failure, "too short" included, reads as no model result.
        model = ((await invokeCommand<ScoreResult | null>('lm_score', { text })) ?? null) as ScoreResult | null;
      } catch (e) {
        model = null;
        note = modelNoteFor(scoreFailureOf(errorText(e)));
      }
    }
    const result = scoreTyped(text, context, model);
    return note ? { ...result, modelNote: note } : result;
  },
};
