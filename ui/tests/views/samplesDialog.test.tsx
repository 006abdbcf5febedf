// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { StrictMode, useState } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { demoSamples } from '../../src/demo/demoStart';
import { scoreTyped, type SampleSummary } from '../../src/reading';
import { FeedbackControl } from '../../src/views/FeedbackControl';
import { MainView } from '../../src/views/MainView';
import { SamplesDialog, sampleDate } from '../../src/views/SamplesDialog';
import { deleteAllSamples, saveSample, seedDemo } from '../../src/views/samplesClient';
import { deferred, installFakeBridge } from './fakeBridge';

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  await deleteAllSamples();
});

const rows = () => screen.queryAllByRole('row').slice(1);
const apps = () => rows().map((r) => within(r).getAllByRole('cell')[1]!.textContent);
const escape = () => fireEvent.keyDown(document, { key: 'Escape' });

describe('SamplesDialog outside the app', () => {
  test('lists the seeded samples newest first, opens one and deletes it back to the list', async () => {
    seedDemo(demoSamples());
    const onClose = vi.fn();
    render(<SamplesDialog onClose={onClose} />);
    await waitFor(() => expect(apps()).toEqual(['Preview', 'Gmail', 'Mail']));
    const dialog = screen.getByRole('dialog', { name: 'Saved samples' });
    expect(within(dialog).getByRole('heading').textContent).toBe('Saved samples 3');
    expect(screen.getByRole('button', { name: 'Show in Files' })).toHaveProperty('disabled', true);
    expect(screen.getByText('Kept only on this computer. Nothing is sent anywhere.')).toBeTruthy();
    const first = within(rows()[0]!).getAllByRole('cell');
    expect(first[0]!.textContent).toBe(sampleDate(demoSamples()[2]!.ts));
    expect(first[2]!.textContent).toBe('High → Mixed');

    fireEvent.click(within(rows()[1]!).getAllByRole('button')[0]!);
    await screen.findByRole('button', { name: '‹ All samples' });
    expect(screen.getByText(`${sampleDate(demoSamples()[1]!.ts)} · Gmail`)).toBeTruthy();
    expect(document.querySelector('.sample-text')!.textContent).toBe(demoSamples()[1]!.text);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(apps()).toEqual(['Preview', 'Mail']));
    expect(screen.queryByRole('button', { name: '‹ All samples' })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();

    // A row's own delete button.
    fireEvent.click(within(rows()[1]!).getByRole('button', { name: 'Delete sample' }));
    await waitFor(() => expect(apps()).toEqual(['Preview']));
    // The file's first dialog warms React and the list up; on a machine shared by many
    // test runs that alone can take seconds.
  }, 20_000);

  test('Escape leaves the open sample first, then closes; a backdrop click closes, a panel click does not', async () => {
    seedDemo(demoSamples());
    const onClose = vi.fn();
    render(<SamplesDialog onClose={onClose} />);
    await waitFor(() => expect(rows()).toHaveLength(3));
    fireEvent.click(within(rows()[0]!).getAllByRole('button')[0]!);
    await screen.findByRole('button', { name: '‹ All samples' });
    escape();
    expect(screen.queryByRole('button', { name: '‹ All samples' })).toBeNull();
    expect(rows()).toHaveLength(3);
    expect(onClose).not.toHaveBeenCalled();
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(document.querySelector('.about-backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  test('"Delete all" asks with the count and is disabled on an empty list', async () => {
    render(<SamplesDialog onClose={() => {}} />);
    await screen.findByText('No saved samples yet. Use “This was wrong” on a reading to save one.');
    expect(screen.getByRole('button', { name: 'Delete all' })).toHaveProperty('disabled', true);
    cleanup();

    seedDemo(demoSamples());
    render(<SamplesDialog onClose={() => {}} />);
    await waitFor(() => expect(rows()).toHaveLength(3));
    fireEvent.click(screen.getByRole('button', { name: 'Delete all' }));
    expect(screen.getByText('Delete all 3?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText('Delete all 3?')).toBeNull();
    expect(rows()).toHaveLength(3);
    fireEvent.click(screen.getByRole('button', { name: 'Delete all' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete all' }));
    await screen.findByText('No saved samples yet. Use “This was wrong” on a reading to save one.');
    expect(screen.queryByText(/Delete all \d/)).toBeNull();
  });

  test('previews are one line of at most 80 units, and an empty source reads "Unknown app"', async () => {
    const long = 'abcdefghij'.repeat(10);
    const result = scoreTyped(long, null, null);
    await saveSample(long, result, result.band === 'low' ? 'high' : 'low', '');
    await saveSample('Two  lines\nand\t\tblanks', result, result.band === 'low' ? 'high' : 'low', 'Notes');
    render(<SamplesDialog onClose={() => {}} />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    const previews = rows().map((r) => within(r).getAllByRole('cell')[3]!.textContent);
    expect(previews).toContain(`${long.slice(0, 80)}…`);
    expect(previews).toContain('Two lines and blanks');
    expect(apps()).toContain('Unknown app');
  });

  test('dates read with the short month, day, year, hour and two-digit minute', () => {
    expect(sampleDate(Date.UTC(2026, 10, 30, 2, 5))).toMatch(/\bNov\b|\b11\b/);
    expect(sampleDate(Date.UTC(2026, 10, 30, 2, 5))).toMatch(/2026/);
    expect(sampleDate(Date.UTC(2026, 10, 30, 2, 5))).toMatch(/:05\b/);
  });
});

describe('SamplesDialog inside the app', () => {
  const summary = (id: string, ts: number, source = 'Mail'): SampleSummary => ({
    id,
    ts,
    source,
    reading: 'high',
    correction: 'low',
    preview: `preview ${id}`,
  });

  const EMPTY = 'No saved samples yet. Use “This was wrong” on a reading to save one.';

  test('until the first list comes the dialog says it is loading, never that there are none', async () => {
    const bridge = installFakeBridge('main');
    try {
      for (const stored of [[summary('b', 2), summary('a', 1)], []]) {
        const slow = deferred<SampleSummary[]>();
        bridge.reply('feedback_list', () => slow.promise);
        render(<SamplesDialog onClose={() => {}} />);
        const dialog = screen.getByRole('dialog', { name: 'Saved samples' });
        expect(dialog.getAttribute('aria-busy')).toBe('true');
        // Said in a polite live region that was there before the words.
        const status = within(dialog).getByRole('status');
        await waitFor(() => expect(status.textContent).toBe('Loading saved samples…'));
        expect(within(dialog).getByRole('heading').textContent).toBe('Saved samples');
        expect(screen.queryByText(EMPTY)).toBeNull();
        expect(screen.getByRole('button', { name: 'Delete all' })).toHaveProperty('disabled', true);

        await act(async () => slow.resolve(stored));
        expect(within(dialog).getByRole('heading').textContent).toBe(`Saved samples ${stored.length}`);
        expect(dialog.hasAttribute('aria-busy')).toBe(false);
        expect(within(dialog).queryByRole('status')).toBeNull();
        expect(rows()).toHaveLength(stored.length);
        expect(screen.queryByText(EMPTY) !== null).toBe(stored.length === 0);
        expect(screen.getByRole('button', { name: 'Delete all' })).toHaveProperty('disabled', stored.length === 0);
        cleanup();
      }
    } finally {
      bridge.remove();
    }
  });

  test('a first list that fails says so; a later one that fails keeps the list and says so above it', async () => {
    const bridge = installFakeBridge('main');
    const why =
      'Could not read the samples in ~/.local/share/com.brannick.orvella/feedback: the folder does not exist.';
    try {
      bridge.reply('feedback_list', () => Promise.reject(why));
      render(<SamplesDialog onClose={() => {}} />);
      const dialog = screen.getByRole('dialog', { name: 'Saved samples' });
      expect((await within(dialog).findByRole('alert')).textContent).toBe(why);
      expect(dialog.hasAttribute('aria-busy')).toBe(false);
      expect(within(dialog).getByRole('heading').textContent).toBe('Saved samples');
      expect(screen.queryByText(EMPTY)).toBeNull();
      expect(screen.queryByText('Loading saved samples…')).toBeNull();
      expect(screen.getByRole('button', { name: 'Delete all' })).toHaveProperty('disabled', true);
      cleanup();

      bridge.reply('feedback_list', async () => [summary('b', 2), summary('a', 1)]);
      bridge.reply('feedback_delete', async () => true);
      render(<SamplesDialog onClose={() => {}} />);
      await waitFor(() => expect(rows()).toHaveLength(2));
      bridge.reply('feedback_list', () => Promise.reject(''));
      fireEvent.click(within(rows()[0]!).getByRole('button', { name: 'Delete sample' }));
      expect((await screen.findByRole('alert')).textContent).toBe('Could not read the saved samples.');
      expect(rows()).toHaveLength(2);
      // The next list that comes clears it.
      bridge.reply('feedback_list', async () => [summary('a', 1)]);
      fireEvent.click(within(rows()[0]!).getByRole('button', { name: 'Delete sample' }));
      await waitFor(() => expect(rows()).toHaveLength(1));
      expect(screen.queryByRole('alert')).toBeNull();
    } finally {
      bridge.remove();
    }
  });

  test('each action goes to its command; the list reloads only after a delete has answered', async () => {
    const bridge = installFakeBridge('main');
    try {
      let stored = [summary('b', 2), summary('a', 1)];
      bridge.reply('feedback_list', async () => stored);
      bridge.reply('feedback_get', async ({ id }) =>
        id === 'a' ? { ...stored[1], text: 'full text a', flags: [], scorer: 'x' } : null,
      );
      const del = deferred<boolean>();
      bridge.reply('feedback_delete', () => del.promise);
      render(<SamplesDialog onClose={() => {}} />);
      await waitFor(() => expect(apps()).toEqual(['Mail', 'Mail']));
      expect(screen.getByRole('button', { name: 'Show in Files' })).toHaveProperty('disabled', false);
      fireEvent.click(screen.getByRole('button', { name: 'Show in Files' }));
      await waitFor(() => expect(bridge.named('feedback_reveal')).toHaveLength(1));

      // A sample that is gone by now leaves the list showing.
      fireEvent.click(screen.getByRole('button', { name: 'preview b' }));
      await waitFor(() => expect(bridge.named('feedback_get')).toHaveLength(1));
      await act(async () => {});
      expect(rows()).toHaveLength(2);

      fireEvent.click(screen.getByRole('button', { name: 'preview a' }));
      await screen.findByText('full text a');
      expect(bridge.named('feedback_get').map((c) => c.args)).toEqual([{ id: 'b' }, { id: 'a' }]);
      fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
      await act(async () => {});
      expect(bridge.named('feedback_delete').map((c) => c.args)).toEqual([{ id: 'a' }]);
      expect(bridge.named('feedback_list')).toHaveLength(1);
      stored = [summary('b', 2)];
      await act(async () => del.resolve(true));
      await waitFor(() => expect(rows()).toHaveLength(1));
      expect(bridge.named('feedback_list')).toHaveLength(2);

      bridge.reply('feedback_list', () => Promise.reject('unreadable'));
      fireEvent.click(screen.getByRole('button', { name: 'Delete all' }));
      fireEvent.click(screen.getByRole('button', { name: 'Delete all' }));
      await waitFor(() => expect(bridge.named('feedback_delete_all')).toHaveLength(1));
      await act(async () => {});
      // A failed reload leaves the list as it was.
      expect(rows()).toHaveLength(1);
    } finally {
      bridge.remove();
    }
  });

  test('a refused delete says why under the head; the list stays; the next try clears it', async () => {
    const bridge = installFakeBridge('main');
    const why = 'Could not delete from ~/.local/share/com.brannick.orvella/feedback: the folder is read-only.';
    try {
      bridge.reply('feedback_list', async () => [summary('b', 2), summary('a', 1)]);
      bridge.reply('feedback_delete', () => Promise.reject(why));
      bridge.reply('feedback_delete_all', () => Promise.reject(why));
      render(<SamplesDialog onClose={() => {}} />);
      await waitFor(() => expect(rows()).toHaveLength(2));
      fireEvent.click(within(rows()[0]!).getByRole('button', { name: 'Delete sample' }));
      expect((await screen.findByRole('alert')).textContent).toBe(why);
      expect(rows()).toHaveLength(2);

      bridge.reply('feedback_delete', async () => true);
      fireEvent.click(within(rows()[0]!).getByRole('button', { name: 'Delete sample' }));
      await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());

      fireEvent.click(screen.getByRole('button', { name: 'Delete all' }));
      fireEvent.click(screen.getByRole('button', { name: 'Delete all' }));
      expect((await screen.findByRole('alert')).textContent).toBe(why);
      expect(screen.queryByText(/^Delete all \d+\?$/u)).toBeNull();
    } finally {
      bridge.remove();
    }
  });

  test('a list that cannot be read says why instead of "No saved samples yet"', async () => {
    const bridge = installFakeBridge('main');
    const why =
      'Could not read the samples in ~/.local/share/com.brannick.orvella/feedback: ' +
      'samples.jsonl there is not a regular file.';
    try {
      bridge.reply('feedback_list', () => Promise.reject(why));
      render(<SamplesDialog onClose={() => {}} />);
      expect((await screen.findByRole('alert')).textContent).toBe(why);
      expect(screen.queryByText(/No saved samples yet/u)).toBeNull();
    } finally {
      bridge.remove();
    }
  });

  test('after a delete the focus goes to the same place in the reloaded list', async () => {
    const bridge = installFakeBridge('main');
    try {
      let stored = [summary('c', 3), summary('b', 2), summary('a', 1)];
      bridge.reply('feedback_list', async () => stored);
      bridge.reply('feedback_get', async ({ id }) => ({
        ...summary(String(id), 0),
        text: 'full',
        flags: [],
        scorer: 'x',
      }));
      bridge.reply('feedback_delete', async ({ id }) => {
        stored = stored.filter((s) => s.id !== id);
        return true;
      });
      render(<SamplesDialog onClose={() => {}} />);
      await waitFor(() => expect(rows()).toHaveLength(3));
      // A row's delete button: the delete button of the row now in its place, also when
      // the list takes its time (a long journal).
      const slow = deferred<SampleSummary[]>();
      bridge.reply('feedback_list', () => slow.promise);
      const del = within(rows()[1]!).getByRole('button', { name: 'Delete sample' });
      del.focus();
      fireEvent.click(del);
      await waitFor(() => expect(bridge.named('feedback_list')).toHaveLength(2));
      await act(async () => {});
      await act(async () => slow.resolve(stored));
      bridge.reply('feedback_list', async () => stored);
      await waitFor(() => expect(rows()).toHaveLength(2));
      await waitFor(() =>
        expect(document.activeElement).toBe(within(rows()[1]!).getByRole('button', { name: 'Delete sample' })),
      );
      // An open sample's Delete: the preview of the row now in its place.
      fireEvent.click(screen.getByRole('button', { name: 'preview c' }));
      await screen.findByText('full');
      const slower = deferred<SampleSummary[]>();
      bridge.reply('feedback_list', () => slower.promise);
      fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
      await waitFor(() => expect(bridge.named('feedback_list')).toHaveLength(3));
      await act(async () => {});
      await act(async () => slower.resolve(stored));
      await waitFor(() => expect(rows()).toHaveLength(1));
      await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'preview a' })));
    } finally {
      bridge.remove();
    }
  });

  test('a journal edited by hand with an id twice still shows every row, each once', async () => {
    const bridge = installFakeBridge('main');
    const errors = vi.spyOn(console, 'error');
    try {
      bridge.reply('feedback_list', async () => [summary('a', 3), summary('a', 2, 'Gmail'), summary('b', 1, 'Notes')]);
      render(<SamplesDialog onClose={() => {}} />);
      await waitFor(() => expect(apps()).toEqual(['Mail', 'Gmail', 'Notes']));
      // React says so when two rows share a key.
      expect(errors).not.toHaveBeenCalled();
    } finally {
      errors.mockRestore();
      bridge.remove();
    }
  });
});

describe('FeedbackControl with a new text', () => {
  const TEXT = 'It is important to note that the bus leaves at nine. We packed sandwiches.';
  const result = scoreTyped(TEXT, null, null);

  // As the views hold it: the text is the control's identity.
  function Holder({ startOpen = false }: { startOpen?: boolean }) {
    const [text, setText] = useState(TEXT);
    return (
      <>
        <button type="button" onClick={() => setText(`${text} Again.`)}>
          next
        </button>
        <FeedbackControl key={text} text={text} result={result} source="Notes" startOpen={startOpen} />
      </>
    );
  }

  test('a new text brings back the closed control at once, or the picker under startOpen', async () => {
    const other = result.band === 'high' ? 'Low' : 'High';
    render(<Holder />);
    fireEvent.click(screen.getByRole('button', { name: 'This was wrong' }));
    fireEvent.click(screen.getByRole('button', { name: other }));
    await screen.findByText('Saved, thanks');
    fireEvent.click(screen.getByRole('button', { name: 'next' }));
    expect(screen.queryByText('Saved, thanks')).toBeNull();
    expect(screen.getByRole('button', { name: 'This was wrong' })).toBeTruthy();
    cleanup();

    render(<Holder startOpen />);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'next' }));
    expect(screen.getByText('Should have been:')).toBeTruthy();
  });
});

describe('MainView opens the Saved samples dialog', () => {
  test('from the "Samples" button and on "open-samples" in the app', async () => {
    const bridge = installFakeBridge('main');
    try {
      bridge.reply('feedback_list', async () => []);
      render(
        <StrictMode>
          <MainView />
        </StrictMode>,
      );
      await waitFor(() => expect(bridge.listening('open-samples')).toBe(1));
      expect(screen.queryByRole('dialog')).toBeNull();
      bridge.fire('open-samples', null);
      await screen.findByText('No saved samples yet. Use “This was wrong” on a reading to save one.');
      expect(bridge.named('feedback_list').length).toBeGreaterThan(0);
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));
      expect(screen.queryByRole('dialog')).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: 'Samples' }));
      expect(screen.getByRole('dialog', { name: 'Saved samples' })).toBeTruthy();
    } finally {
      bridge.remove();
    }
  });

  test('at start under the demo key, with the seeded samples', async () => {
    seedDemo(demoSamples());
    render(
      <MainView
        demo={{ text: 'A short demo text for the view.', why: false, samples: true, wrong: false, model: false }}
      />,
    );
    await waitFor(() => expect(apps()).toEqual(['Preview', 'Gmail', 'Mail']));
  });
});
