import { afterEach, describe, expect, it } from 'vitest';
import { scoreTyped, type ScoreResult, type TokenScore } from '../../src/reading';
import { LocalModelScorer } from '../../src/views/localModelScorer';

const PLAIN =
  'I walked the dog after lunch and it rained on us both. ' +
  'My neighbour waved from her porch, holding a mug of tea. ' +
  'We talked about the fence for a while and then I went home.';

/** A model result of count contiguous tokens over [0, end), all with the same ll. */
function result(ll: number, end: number, count: number): ScoreResult {
  const tokens: TokenScore[] = [];
  for (let i = 0; i < count; i++) {
    tokens.push({ s: Math.floor((end * i) / count), e: Math.floor((end * (i + 1)) / count), ll });
  }
  return { ll, fd: 0.5, n: count, ms: 12, tokens, bino: null };
}

describe('LocalModelScorer', () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  const install = (invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    (globalThis as { window?: unknown }).window = {
      __ORVELLA_INTERNALS__: {
        label: 'main',
        invoke: (cmd: string, args: Record<string, unknown>) => {
          calls.push([cmd, args]);
          return invoke(cmd, args);
        },
      },
    };
    return calls;
  };

  it('reads by style alone outside the app', async () => {
    expect(await LocalModelScorer.score(PLAIN)).toEqual(scoreTyped(PLAIN, null, null));
  });

  it('asks the engine inside the app and combines its result', async () => {
    const model = result(-0.5, PLAIN.length, 30);
    const calls = install(async () => model);
    const r = await LocalModelScorer.score(PLAIN, { kind: 'mail' });
    expect(calls).toEqual([['lm_score', { text: PLAIN }]]);
    expect(r).toEqual(scoreTyped(PLAIN, { kind: 'mail' }, model));
    expect(r.scorer).toBe('local-model+heuristic-v3');
  });

  it.each<[string, () => Promise<unknown>]>([
    ['an error reply', () => Promise.reject('too short')],
    ['a null reply', async () => null],
    ['a reply with a null mean', async () => ({ ...result(0, 50, 30), ll: null })],
  ])('reads by style alone after %s', async (_name, reply) => {
    install(reply);
    expect(await LocalModelScorer.score(PLAIN)).toEqual(scoreTyped(PLAIN, null, null));
  });

  const UNUSABLE = 'The local model was not used: its file cannot be used. This reading is the style check alone.';
  const UNMEASURED =
    'The local model was not used: it could not measure this text. This reading is the style check alone.';
  it.each<[unknown, string | undefined]>([
    ['load: null result from llama cpp', UNUSABLE],
    ['load: the model file could not be read: Is a directory (os error 21)', UNUSABLE],
    ['ctx: null reference from llama.cpp', UNMEASURED],
    ['batch: Insufficient Space of 9', UNMEASURED],
    ['decode: Decode Error 2: Aborted', UNMEASURED],
    // Refusals and other failures say nothing.
    ['too short', undefined],
    ['text too long', undefined],
    ['tokenize: too many tokens', undefined],
    ['Command lm_score not found', undefined],
    ['loaded: x', undefined],
    ['decode:x', undefined],
    ['the decode: x', undefined],
    [new Error('load: from the page itself'), UNUSABLE],
    [undefined, undefined],
  ])('a failure %j notes %j', async (why, note) => {
    install(() => Promise.reject(why));
    const r = await LocalModelScorer.score(PLAIN);
    expect(r.modelNote).toBe(note);
    expect({ ...r, modelNote: undefined }).toEqual({ ...scoreTyped(PLAIN, null, null), modelNote: undefined });
  });
});
