// What both views call to read a text: the engine's model result when the app has
// one, combined with the style check by the reading core.
import { inApp, invokeCommand } from '../bridge';
import { modelNoteFor, scoreTyped, type ReadingContext, type ScoreResult, type TypedReadingResult } from '../reading';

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
        note = modelNoteFor(e);
      }
    }
    const result = scoreTyped(text, context, model);
    return note ? { ...result, modelNote: note } : result;
  },
};
