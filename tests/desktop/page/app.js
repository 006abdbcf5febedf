// Runs the page-side checks, reports them through the bridge, then follows the
// test's steps (each one an event) so every navigation attempt is checked in turn.
const I = window.__ORVELLA_INTERNALS__;
const q = new URLSearchParams(location.search);
const allowed = q.get('allowed');
const foreign = q.get('foreign');
const frameResult = new Promise((res) => window.addEventListener('message', (e) => res(e.data)));

const report = {
  inApp: !!I,
  label: I ? I.label : null,
  origin: location.origin,
  frozen: Object.isFrozen(I),
  inlineRan: window.inlineRan === true,
  subtle: !!(window.crypto && window.crypto.subtle),
  inlineStyle: getComputedStyle(document.getElementById('root')).color,
};
report.dataImage = await new Promise((res) => {
  const img = new Image();
  img.onload = () => res('loaded');
  img.onerror = () => res('refused');
  img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
});
try {
  const r = await fetch('/index.html');
  report.status = r.status;
  report.contentType = r.headers.get('content-type');
  report.csp = r.headers.get('content-security-policy');
} catch (e) {
  report.csp = 'fetch failed: ' + e;
}
try {
  report.missing = (await fetch('/missing.js')).status;
} catch (e) {
  report.missing = String(e);
}
try {
  report.allowedFetch = await (await fetch(allowed + '/allowed')).text();
} catch (e) {
  report.allowedFetch = 'refused';
}
try {
  report.foreignFetch = await (await fetch(foreign + '/fetch')).text();
} catch (e) {
  report.foreignFetch = 'refused';
}
report.echo = await I.invoke('echo', { a: [1, 'x'], b: null, u: '\u2028</script>"\'' });
try {
  await I.invoke('nope', {});
} catch (e) {
  report.notFound = e;
}
try {
  await I.invoke('fail');
} catch (e) {
  report.failed = e;
}
// Every invoke settles: with the reply, or with a text saying why it could not be sent.
const outcome = async (p) => {
  try {
    return { resolved: await p };
  } catch (e) {
    return { rejected: typeof e === 'string' ? e : 'not a string: ' + e };
  }
};
report.nulName = await outcome(I.invoke('echo\u0000', {}));
const lone = await outcome(I.invoke('echo\ud800', {}));
report.loneName = lone.rejected === 'Command echo\ud800 not found';
const loneArg = await outcome(I.invoke('echo', { s: 'a\udc00' }));
report.loneArg = loneArg.resolved !== undefined && loneArg.resolved.s === 'a\udc00';
const getter = {};
Object.defineProperty(getter, 'x', { enumerable: true, get() { throw new Error('no getter'); } });
const revoked = Proxy.revocable({}, {});
revoked.revoke();
const cycle = {};
cycle.self = cycle;
const unsendable = {
  fn: { v: () => 1 },
  symbol: { v: [Symbol('s')] },
  node: { v: { el: document.body } },
  getter: { v: getter },
  revokedProxy: { v: revoked.proxy },
  bigint: { v: 1n },
  cycle: { v: cycle },
  topFunction: () => 1,
};
report.unsendable = {};
for (const [k, v] of Object.entries(unsendable)) report.unsendable[k] = await outcome(I.invoke('echo', v));
report.proxy = await outcome(I.invoke('echo', new Proxy({ a: 1 }, {})));
report.bytes = await I.invoke('bytes', new Uint8Array([1, 2, 255]));
report.buffer = await I.invoke('bytes', new Uint8Array([1, 2, 255]).buffer);
const pinged = new Promise((res) => I.listen('ping', res));
const dropped = I.listen('ping', () => { report.unlistenedRan = true; });
I.unlisten(dropped);
await I.invoke('emit-ping', {});
report.ping = await pinged;
report.emitTo = await I.emitTo('main', 'to-native', { x: 1 });
try {
  const r = await window.webkit.messageHandlers.orvella.postMessage({ kind: 'invoke', cmd: 'echo', args: {} });
  report.direct = String(r);
} catch (e) {
  report.direct = 'threw ' + e;
}
report.frame = await frameResult;

// The bridge script takes over new-window links to web and mail addresses, and
// primary-button presses on a drag region itself (not on what it contains).
const click = (href) => {
  const a = document.createElement('a');
  a.href = href;
  a.target = '_blank';
  document.body.appendChild(a);
  const ev = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
  a.dispatchEvent(ev);
  a.remove();
  return ev.defaultPrevented;
};
report.links = [click('mailto:a@example.com'), click('https://example.com/'), click('file:///etc/passwd')];
const region = document.createElement('div');
region.setAttribute('data-orvella-drag-region', '');
const inner = document.createElement('span');
region.appendChild(inner);
document.body.appendChild(region);
const press = (el, button) => {
  const ev = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button });
  el.dispatchEvent(ev);
  return ev.defaultPrevented;
};
report.drag = [press(region, 0), press(inner, 0), press(region, 2)];

I.listen('step', (n) => {
  if (n === 0) location.href = foreign + '/navigate';
  // Without a user gesture a new window is blocked before any policy decision.
  if (n === 1) I.invoke('alive', { n, href: location.href, opened: window.open(foreign + '/popup') !== null });
  if (n === 2) location.href = 'orvella://elsewhere/index.html';
  if (n === 3) {
    const a = document.createElement('a');
    a.href = foreign + '/link';
    document.body.appendChild(a);
    a.click();
  }
  if (n === 4) location.href = 'about:blank';
});
// Sent once the program has refused the step: the page is still this one.
I.listen('check', (n) => I.invoke('alive', { n, href: location.href }));
await I.invoke('report', report);
