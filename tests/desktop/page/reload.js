// A call whose reply comes after its document has been replaced by a new one, whose
// calls are numbered from the start again; and a call whose window is closed before
// its reply comes.
const I = window.__ORVELLA_INTERNALS__;
const q = new URLSearchParams(location.search);
if (q.has('gone')) {
  I.invoke('slow', { from: 'gone' }).catch(() => {});
} else if (!q.has('second')) {
  I.invoke('slow', { from: 'first' }).catch(() => {});
  await I.invoke('noted', {});
  location.replace('/reload.html?second');
} else {
  const second = await I.invoke('slow', { from: 'second' });
  await I.invoke('report', { second });
}
