// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { scoreTyped } from '../../src/reading';
import { FeedbackControl } from '../../src/views/FeedbackControl';
import { deleteAllSamples, listSamples, previewOf, seedDemo } from '../../src/views/samplesClient';
import { installFakeBridge } from './fakeBridge';

const TEXT = 'It is important to note that the bus leaves at nine. We packed sandwiches.';
const result = scoreTyped(TEXT, null, null);

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  await deleteAllSamples();
});

describe('previewOf', () => {
  test.each([
    ['  one\n\ntwo \t three  ', 'one two three'],
    ['x'.repeat(80), 'x'.repeat(80)],
    ['x'.repeat(100), `${'x'.repeat(80)}…`],
    ['', ''],
  ])('%j', (text, preview) => {
    expect(previewOf(text)).toBe(preview);
  });
});

describe('FeedbackControl outside the app', () => {
  test('saves once into the page’s list, thanks, and closes again after 2 s', async () => {
    vi.useFakeTimers();
    render(<FeedbackControl text={TEXT} result={result} source="Pasted text" />);
    fireEvent.click(screen.getByRole('button', { name: 'This was wrong' }));
    expect(screen.getByRole('button', { name: bandWordOf(result.band) })).toHaveProperty('disabled', true);
    const other = result.band === 'high' ? 'Low' : 'High';
    fireEvent.click(screen.getByRole('button', { name: other }));
    fireEvent.click(screen.getByRole('button', { name: other }));
    await act(async () => {});
    expect(screen.getByText('Saved, thanks')).toBeTruthy();
    const list = await listSamples();
    expect(list.map(({ source, reading, correction, preview }) => ({ source, reading, correction, preview }))).toEqual([
      { source: 'Pasted text', reading: result.band, correction: other.toLowerCase(), preview: TEXT },
    ]);
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.getByRole('button', { name: 'This was wrong' })).toBeTruthy();
  });

  test('nothing without a reading or a text; "×" closes the picker', () => {
    const { unmount } = render(<FeedbackControl text="" result={result} source="x" />);
    expect(document.body.textContent).toBe('');
    unmount();
    render(<FeedbackControl text={TEXT} result={result} source="x" startOpen compact />);
    expect(screen.queryByText('Should have been:')).toBeNull(); // hidden in the compact form
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByRole('button', { name: 'This was wrong' }).className).toBe('wrong-btn compact');
  });

  test('seeded demo samples list newest first', async () => {
    const s = (ts: number, source: string) => ({
      ts,
      source,
      reading: 'high' as const,
      correction: 'low' as const,
      text: source,
      flags: [],
      scorer: 'heuristic-v1',
    });
    seedDemo([s(1, 'Mail'), s(3, 'Gmail'), s(2, 'Preview')]);
    expect((await listSamples()).map((x) => [x.id, x.source])).toEqual([
      ['demo-1', 'Gmail'],
      ['demo-2', 'Preview'],
      ['demo-0', 'Mail'],
    ]);
  });
});

test('inside the app a correction goes to feedback_save without the flags’ sentence text', async () => {
  const bridge = installFakeBridge('dialet');
  bridge.reply('feedback_save', async () => '19a-0a1b2c3d');
  try {
    render(<FeedbackControl text={TEXT} result={result} source="Notes" startOpen compact />);
    const other = result.band === 'high' ? 'Low' : 'High';
    fireEvent.click(screen.getByRole('button', { name: other }));
    await screen.findByText('Saved, thanks');
    expect(bridge.named('feedback_save')).toEqual([
      {
        cmd: 'feedback_save',
        args: {
          sample: {
            source: 'Notes',
            reading: result.band,
            correction: other.toLowerCase(),
            text: TEXT,
            scorer: result.scorer,
            flags: result.flags.map(({ index, start, end, level, reasons }) => ({ index, start, end, level, reasons })),
          },
        },
      },
    ]);
    expect(result.flags.length).toBeGreaterThan(0);
  } finally {
    bridge.remove();
  }
});

test('a failed save leaves the picker open and says why there; the next try clears it', async () => {
  const bridge = installFakeBridge('main');
  const why = 'Could not save to ~/.local/share/com.brannick.orvella/feedback: the folder is read-only.';
  let fail = true;
  bridge.reply('feedback_save', () => (fail ? Promise.reject(why) : Promise.resolve('19a-0a1b2c3d')));
  try {
    render(<FeedbackControl text={TEXT} result={result} source="Notes" startOpen />);
    const other = result.band === 'high' ? 'Low' : 'High';
    fireEvent.click(screen.getByRole('button', { name: other }));
    await waitFor(() => expect(bridge.named('feedback_save')).toHaveLength(1));
    expect((await screen.findByRole('alert')).textContent).toBe(why);
    expect(screen.getByText('Should have been:')).toBeTruthy();

    fail = false;
    fireEvent.click(screen.getByRole('button', { name: other }));
    await screen.findByText('Saved, thanks');
    expect(screen.queryByRole('alert')).toBeNull();
  } finally {
    bridge.remove();
  }
});

function bandWordOf(b: string) {
  return b[0]!.toUpperCase() + b.slice(1);
}
