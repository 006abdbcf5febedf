// Rounds of a command whose large reply comes late (a long reading on a busy machine),
// each followed at once by another with a large reply (a second reading's result).
// Reports what every invoke settled with.
const I = window.__ORVELLA_INTERNALS__;
const rounds = Number(new URLSearchParams(location.search).get('rounds'));
const seen = (p) =>
  p.then(
    (v) => ({ kind: v.kind, round: v.round, tokens: v.tokens.length, last: v.tokens.at(-1) }),
    (e) => ({ err: String(e) }),
  );
const got = [];
for (let round = 0; round < rounds; round++) {
  const held = await seen(I.invoke('held', { round }));
  const big = await seen(I.invoke('big', { round }));
  got.push({ held, big });
}
await I.invoke('done', { got });
