// A reply of some megabytes whose text is mostly characters of two to four bytes, so
// that where it is cut into pieces falls inside characters, with events sent just
// before and after it: the value comes whole and in its place among the events.
// Then one with a byte that is not UTF-8 in its second piece.
const I = window.__ORVELLA_INTERNALS__;
const CHARS = ['a', 'é', '…', '😀', '"', '\\', '\n', 'ж'];
const expected = (n) => Array.from({ length: n }, (_, i) => CHARS[i % CHARS.length].repeat(i % 13 + 1) + '😀…');
const order = [];
I.listen('note', (p) => order.push(`note ${p.n}`));
const args = { count: 200000 };
const v = await I.invoke('big', args);
order.push('reply');
await new Promise((res) => setTimeout(res, 300));
const same = JSON.stringify(v) === JSON.stringify(expected(args.count));
// A byte that is not UTF-8 in a later piece becomes U+FFFD, as in a short reply.
const bad = await I.invoke('bad', {});
const cleaned = JSON.stringify(bad) === JSON.stringify(['é'.repeat(100000) + '\uFFFD' + 'a'.repeat(100000)]);
await I.invoke('report', { same, length: Array.isArray(v) ? v.length : -1, order, cleaned });
