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
});
