// A frame of our own page: it gets no bridge, and the handler refuses what it posts.
const res = { hasInternals: typeof window.__ORVELLA_INTERNALS__ !== 'undefined' };
try {
  const r = await window.webkit.messageHandlers.orvella.postMessage({ kind: 'invoke', cmd: 'echo', args: {} });
  res.post = String(r);
} catch (e) {
  res.post = 'threw ' + e;
}
parent.postMessage(res, '*');
