// A reply of some megabytes whose text is mostly characters of two to four bytes, so
// that where it is cut into pieces falls inside characters, with events sent just
// before and after it: the value comes whole and in its place among the events.
// An array comes in runs of whole elements, each parsed as it comes: the page never
// parses the whole text, and what it parses is ASCII (one byte a character). Then replies with a byte that is not UTF-8 in a later piece,
// one a long string (pieces of text), one an array (runs).
const I = window.__ORVELLA_INTERNALS__;
const CHARS = ['a', 'é', '…', '😀', '"', '\\', '\n', 'ж'];
const expected = (n) => Array.from({ length: n }, (_, i) => CHARS[i % CHARS.length].repeat(i % 13 + 1) + '😀…');
const order = [];
I.listen('note', (p) => order.push(`note ${p.n}`));
const args = { count: 200000 };
const parse = JSON.parse;
let longestParse = 0;
let ascii = true;
JSON.parse = (text, reviver) => {
  longestParse = Math.max(longestParse, String(text).length);
  ascii &&= /^[\x00-\x7f]*$/.test(text);
  return parse(text, reviver);
};
const v = await I.invoke('big', args);
JSON.parse = parse;
order.push('reply');
await new Promise((res) => setTimeout(res, 300));
const same = JSON.stringify(v) === JSON.stringify(expected(args.count));
// A byte that is not UTF-8 in a later piece becomes U+FFFD, as in a short reply.
const bad = await I.invoke('bad', { runs: false });
const badRuns = await I.invoke('bad', { runs: true });
const cleaned =
  bad === 'é'.repeat(100000) + '\uFFFD' + 'a'.repeat(100000) &&
  JSON.stringify(badRuns) === JSON.stringify(['é'.repeat(100000), '\uFFFD' + 'a'.repeat(100000), 'b']);
await I.invoke('report', { same, length: Array.isArray(v) ? v.length : -1, order, cleaned, ascii, longestParse });
