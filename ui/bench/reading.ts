// Times one whole reading of a mail text (cleaning, phrase blanking, style check,
// content type, combination with a 1,024-token model result) at three sizes.
import { MailCleaner, scoreTyped } from '../src/reading';
import type { ReadingContext, ScoreResult, TokenScore } from '../src/reading';

const PARAGRAPHS = [
  'Hi Dana,\r\nThanks for the call yesterday. I walked the floor with the night auditor and the front office team, ' +
    "and honestly the numbers tend to take care of themselves when people feel valued. We're short two covers on Friday, lol.",
  "In today's fast-paced world, it is important to note that guest satisfaction is paramount. Moreover, a holistic " +
    'approach will unlock the full potential of your team \u2014 not just the managers, but everyone. Furthermore, seamless ' +
    'collaboration fosters meaningful growth, success and lasting relationships.',
  '- Led pre-opening for a 240-key resort, 2019 \u2013 2022\n- Grew RevPAR 12% against the comp set\n' +
    '- Proven track record in F&B and rooms division\n**Key strengths**',
  'My client is open to relocation assistance and the base is strong. Would you be open to a quick call? ' +
    'The rate rose 3.5 percent (really?) and I owe you a coffee :) \ud83d\ude80 #hiring',
  'We sat on the porch until late. The dog slept. Nobody said much, which was fine by me... ' +
    'Then the rain came, and we all went in.',
];

export function benchText(units: number, variant = 0): string {
  let text = '';
  for (let i = variant; text.length < units; i++) text += `${PARAGRAPHS[i % PARAGRAPHS.length]}\n\n`;
  text = text.slice(0, units);
  // Never end on half a surrogate pair.
  const last = text.charCodeAt(units - 1);
  if (last >= 0xd800 && last <= 0xdbff) text = `${text.slice(0, units - 1)} `;
  return text;
}

export function benchModel(text: string, count = 1024): ScoreResult {
  const width = Math.max(1, Math.min(4, Math.floor(text.length / count)));
  const tokens: TokenScore[] = [];
  let sum = 0;
  for (let i = 0; i < count; i++) {
    const ll = -0.4 - ((i * 7919) % 37) / 10;
    sum += ll;
    tokens.push({ s: i * width, e: (i + 1) * width, ll });
  }
  return { ll: sum / count, fd: 1.2, n: count, ms: 40, tokens, bino: -0.7 };
}

const CONTEXT: ReadingContext = { app: 'Thunderbird', window: 'Inbox', kind: 'mail', bundle: 'thunderbird' };

export function reading(text: string, model: ScoreResult): number {
  const cleaned = MailCleaner(text);
  const result = scoreTyped(text, CONTEXT, model);
  return cleaned.length + result.flags.length;
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 === 1 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

const SIZES: ReadonlyArray<[units: number, perRound: number]> = [
  [4000, 10],
  [40000, 3],
  [400000, 1],
];
const WARM_ROUNDS = 2;
const ROUNDS = 15;

// The sizes take turns round by round, so a busy machine weighs on all of them
// alike. Texts alternate between variants so that no reading finds the work of
// the one before it still cached.
const VARIANTS = 3;

export function run(): string {
  const cases = SIZES.map(([units, perRound]) => {
    const texts = Array.from({ length: VARIANTS }, (_, v) => benchText(units, v));
    return { perRound, texts, models: texts.map((t) => benchModel(t)), times: [] as number[] };
  });
  let sink = 0;
  let turn = 0;
  for (let round = 0; round < WARM_ROUNDS + ROUNDS; round++) {
    for (const c of cases) {
      for (let i = 0; i < c.perRound; i++) {
        const v = turn++ % VARIANTS;
        const t0 = performance.now();
        sink += reading(c.texts[v]!, c.models[v]!);
        const dt = performance.now() - t0;
        if (round >= WARM_ROUNDS) c.times.push(dt);
      }
    }
  }
  if (sink < 0) throw new Error('unreachable');
  const [a, b, c] = cases.map((x) => median(x.times)) as [number, number, number];
  return `bench reading: 4000=${a.toFixed(2)} 40000=${b.toFixed(2)} 400000=${c.toFixed(2)} growth=${(c / b).toFixed(2)}`;
}
