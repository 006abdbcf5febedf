// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { AI_SAMPLE, HUMAN_SAMPLE, RESUME_SAMPLE } from '../../src/demo/demoTexts';
import { scoreTyped } from '../../src/reading';
import { DialetView } from '../../src/views/DialetView';
import { deferred, installFakeBridge, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge('dialet');
});
afterEach(() => {
  cleanup();
  bridge.remove();
});

async function mount() {
  render(
    <StrictMode>
      <DialetView />
    </StrictMode>,
  );
  await waitFor(() => {
    expect(bridge.listening('front-text')).toBe(1);
    expect(bridge.listening('manual-score')).toBe(1);
    expect(bridge.listening('main-reading')).toBe(1);
  });
}

// Once listening, the view asks the main view for its reading, once; nothing else.
const ASKED = [{ label: 'main', event: 'dialet-opened', payload: null }];

const word = () => document.querySelector('.band-word')?.textContent;
const line = () => document.querySelector('.dialet-text .mini')?.textContent;
const front = (kind: string, text = HUMAN_SAMPLE) => ({
  pid: 7,
  bundle: 'org.gnome.Notes',
  kind,
  app: 'Notes',
  window: 'Shopping',
  text,
});

test('waits with no reading, and marks its drag regions', async () => {
  await mount();
  expect([word(), line()]).toEqual(['Waiting', 'No text yet']);
  expect(document.body.classList.contains('dialet-body')).toBe(true);
  expect(document.querySelectorAll('[data-orvella-drag-region]')).toHaveLength(3);
  expect(screen.getByRole('img').getAttribute('height')).toBe('74.4');
});

test.each([
  ['selection', 'Selection'],
  ['window', 'Notes'],
  ['focused', 'Notes'],
])('a front text of kind %s shows the line %s and is scored once', async (kind, shown) => {
  await mount();
  bridge.fire('front-text', front(kind));
  expect(line()).toBe(shown); // at once, before the reading
  await waitFor(() => expect(word()).toBe('Low'));
  expect(bridge.named('lm_score')).toEqual([{ cmd: 'lm_score', args: { text: HUMAN_SAMPLE } }]);
  expect(bridge.named('set_band')).toEqual([]);
  expect(bridge.emits).toEqual(ASKED);
});

test('a manual reading is shown as received, without a new measurement', async () => {
  await mount();
  const result = scoreTyped(AI_SAMPLE, null, null);
  bridge.fire('manual-score', { result, source: 'Pasted text', text: AI_SAMPLE });
  expect([word(), line()]).toEqual(['High', 'Pasted text']);
  expect(bridge.calls).toEqual([]);
});

test('a low-confidence reading shows "Low confidence" in place of the line', async () => {
  await mount();
  bridge.fire('front-text', front('window', RESUME_SAMPLE));
  await waitFor(() => expect(line()).toBe('Low confidence'));
  expect(document.querySelector('.ctype-mini')?.textContent).toBe('Resume / summary');
});

test('a scoring that finishes after a newer manual reading is dropped', async () => {
  const slow = deferred();
  bridge.reply('lm_score', () => slow.promise);
  await mount();
  bridge.fire('front-text', front('window'));
  await waitFor(() => expect(bridge.named('lm_score')).toHaveLength(1));
  const result = scoreTyped(AI_SAMPLE, null, null);
  bridge.fire('manual-score', { result, source: 'Dropped text', text: AI_SAMPLE });
  await act(async () => slow.resolve(null));
  expect([word(), line()]).toEqual(['High', 'Dropped text']);
});

test('readings finishing in reverse order leave the newest front text shown', async () => {
  const pending = [deferred(), deferred()];
  let i = 0;
  bridge.reply('lm_score', () => pending[i++]!.promise);
  await mount();
  bridge.fire('front-text', front('window', AI_SAMPLE));
  bridge.fire('front-text', { ...front('window', HUMAN_SAMPLE), app: 'Editor' });
  await waitFor(() => expect(bridge.named('lm_score')).toHaveLength(2));
  await act(async () => pending[1]!.resolve(null));
  await act(async () => pending[0]!.resolve(null));
  expect([word(), line()]).toEqual(['Low', 'Editor']);
});

test('a malformed manual-score is ignored', async () => {
  await mount();
  bridge.fire('manual-score', { source: 'x' });
  bridge.fire('manual-score', null);
  expect([word(), line()]).toEqual(['Waiting', 'No text yet']);
});

test("on opening it shows the main view's reading, and follows later readings as before", async () => {
  await mount();
  await waitFor(() => expect(bridge.emits).toEqual(ASKED));
  const pasted = scoreTyped(AI_SAMPLE, null, null);
  bridge.fire('main-reading', { result: pasted, line: 'Pasted text', source: 'Pasted text', text: AI_SAMPLE });
  expect([word(), line()]).toEqual(['High', 'Pasted text']);
  expect(bridge.calls).toEqual([]); // shown as received, not measured again
  // A second answer (another window's, a late one) does not replace what followed.
  bridge.fire('front-text', front('window'));
  await waitFor(() => expect([word(), line()]).toEqual(['Low', 'Notes']));
  bridge.fire('main-reading', { result: pasted, line: 'Pasted text', source: 'Pasted text', text: AI_SAMPLE });
  expect([word(), line()]).toEqual(['Low', 'Notes']);
});

test("the main view's reading stands above the front text replayed to a new window", async () => {
  const slow = deferred();
  bridge.reply('lm_score', () => slow.promise);
  await mount();
  bridge.fire('front-text', front('window'));
  const pasted = scoreTyped(AI_SAMPLE, null, null);
  bridge.fire('main-reading', { result: pasted, line: 'notes.md', source: 'notes.md', text: AI_SAMPLE });
  await act(async () => slow.resolve(null));
  expect([word(), line()]).toEqual(['High', 'notes.md']);
});

test('a manual reading that came first is not replaced by the answer', async () => {
  await mount();
  const pasted = scoreTyped(AI_SAMPLE, null, null);
  bridge.fire('manual-score', {
    result: scoreTyped(HUMAN_SAMPLE, null, null),
    source: 'Dropped text',
    text: HUMAN_SAMPLE,
  });
  bridge.fire('main-reading', { result: pasted, line: 'Pasted text', source: 'Pasted text', text: AI_SAMPLE });
  bridge.fire('main-reading', { line: 'x' });
  expect([word(), line()]).toEqual(['Low', 'Dropped text']);
});
