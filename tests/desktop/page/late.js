// A page that registers its listener late, as a page whose event module loads on
// demand does: events sent before that must still reach it, in order.
const I = window.__ORVELLA_INTERNALS__;
await I.invoke('hello', {});  // the program sends one more event as it answers
await new Promise((res) => setTimeout(res, 300));
const got = [];
const both = new Promise((res) => {
  I.listen('front-text', (p) => {
    got.push(p);
    if (got.length === 2) res();
  });
});
await both;
await new Promise((res) => setTimeout(res, 50));
await I.invoke('got', { got });
