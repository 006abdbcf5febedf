import {
  defaultRangeExtractor,
  observeElementRect,
  useVirtualizer,
  type Range,
  type Virtualizer,
} from '@tanstack/react-virtual';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from 'react';
import { errorText } from '../shared/errorText';
import { useLatest } from '../shared/useLatest';
import { inApp } from '../bridge';
import type { Band, Sample, SampleSummary } from '../reading';
import { bandWords } from './bands';
import { Modal } from './Modal';
import { deleteAllSamples, deleteSample, getSample, revealSamples } from './samplesClient';
import { listFailureText, useSampleList } from './useSampleList';
import './samples.css';

const dateFormat = new Intl.DateTimeFormat(undefined, {
  month: 'short',
  day: 'numeric',
  year: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
});

/** The save time in the user's locale, e.g. "Nov 29, 2026, 9:10 PM". */
export function sampleDate(ts: number): string {
  return dateFormat.format(new Date(ts));
}

function appName(source: string): string {
  return source === '' ? 'Unknown app' : source;
}

function Correction({ reading, correction }: { reading: Band; correction: Band }) {
  return (
    <>
      <span className={`rc band-${reading}`}>{bandWords[reading] ?? reading}</span>
      {' → '}
      <span className={`rc band-${correction}`}>{bandWords[correction] ?? correction}</span>
    </>
  );
}

/** Where the focus goes once the list shows again: a row's preview or its delete button. */
interface Refocus {
  index: number;
  control: 'preview' | 'delete';
}

// Rows are about this tall before they are measured (a preview of two lines).
const ROW_ESTIMATE = 46;
// Without a layout (before the first one, or in a document that has none) the list
// still shows a first screenful.
const NO_LAYOUT_RECT = { width: 800, height: 600 };
const estimateSize = () => ROW_ESTIMATE;
const observeLaidOut: typeof observeElementRect = (instance, cb) =>
  observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : NO_LAYOUT_RECT));

interface SampleRowsProps {
  list: SampleSummary[];
  refocus: Refocus | null;
  onRefocused: () => void;
  onOpen: (id: string, index: number) => void;
  onDelete: (id: string, index: number) => void;
}

type Rows = Virtualizer<HTMLDivElement, Element>;

/** One saved sample's row: its date, app, correction, preview and delete button. */
function SampleRow({
  sample: s,
  index,
  measure,
  onOpen,
  onDelete,
}: {
  sample: SampleSummary;
  index: number;
  measure: (el: Element | null) => void;
  onOpen: (id: string, index: number) => void;
  onDelete: (id: string, index: number) => void;
}) {
  return (
    <tr data-index={index} ref={measure} aria-rowindex={index + 2}>
      <td className="small nowrap">{sampleDate(s.ts)}</td>
      <td className="small">{appName(s.source)}</td>
      <td className="nowrap">
        <Correction reading={s.reading} correction={s.correction} />
      </td>
      <td>
        <button type="button" className="preview-btn" onClick={() => onOpen(s.id, index)}>
          {s.preview}
        </button>
      </td>
      <td>
        <button
          type="button"
          className="del-x"
          aria-label="Delete sample"
          title="Delete"
          onClick={() => onDelete(s.id, index)}
        >
          Delete
        </button>
      </td>
    </tr>
  );
}

/** The height of the table's head row, which scrolls with the rows: their positions count from below it. */
function useHeadHeight(head: RefObject<HTMLTableSectionElement | null>): number {
  const [height, setHeight] = useState(0);
  // The observer reports the first size as soon as it watches, and every change after.
  useLayoutEffect(() => {
    const el = head.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => setHeight(el.offsetHeight));
    watch.observe(el);
    return () => watch.disconnect();
  }, [head]);
  return height;
}

/**
 * Home, End, PageUp and PageDown anywhere in the dialog but a text field: from a row the
 * focus moves to the first, the last, or the row a page away (`onJump`); elsewhere the
 * list scrolls. The list moves by its rows' positions (measured, or estimated where not
 * yet shown), so the ends are reached at once however long the journal is.
 */
function useListKeys(
  scroller: RefObject<HTMLDivElement | null>,
  rows: Rows,
  count: number,
  onJump: (to: Refocus) => void,
) {
  const latest = useLatest({ rows, count, onJump });
  useEffect(() => {
    const el = scroller.current;
    const dialog = el?.closest<HTMLElement>('[role="dialog"]');
    if (!el || !dialog) return;
    const onKey = (e: KeyboardEvent) => {
      const { rows, count: n, onJump } = latest.current;
      if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      if (e.key !== 'Home' && e.key !== 'End' && e.key !== 'PageUp' && e.key !== 'PageDown') return;
      const t = e.target as HTMLElement;
      if (t.closest('input, textarea, select, [contenteditable="true"]')) return;
      if (n === 0) return;
      e.preventDefault();
      const pageHeight = Math.max(el.clientHeight - ROW_ESTIMATE, ROW_ESTIMATE);
      const row = el.contains(t) ? t.closest<HTMLElement>('tr[data-index]') : null;
      if (!row) {
        if (e.key === 'Home') rows.scrollToOffset(0);
        else if (e.key === 'End') rows.scrollToIndex(n - 1, { align: 'end' });
        else rows.scrollToOffset(Math.max(0, el.scrollTop + (e.key === 'PageUp' ? -pageHeight : pageHeight)));
        return;
      }
      const from = Number(row.dataset.index);
      let to: number;
      if (e.key === 'Home') to = 0;
      else if (e.key === 'End') to = n - 1;
      else {
        const start = rows.measurementsCache[from]?.start ?? 0;
        const at = rows.getVirtualItemForOffset(Math.max(0, start + (e.key === 'PageUp' ? -pageHeight : pageHeight)));
        to = at ? at.index : e.key === 'PageUp' ? 0 : n - 1;
        // A page always moves at least one row.
        if (e.key === 'PageUp') to = Math.min(to, Math.max(0, from - 1));
        else to = Math.max(to, Math.min(n - 1, from + 1));
      }
      // Renders the row (far ones are placed by estimate); once focused it is shown whole.
      rows.scrollToIndex(to, { align: e.key === 'Home' || e.key === 'PageUp' ? 'start' : 'end' });
      onJump({ index: to, control: t.closest('.del-x') ? 'delete' : 'preview' });
    };
    dialog.addEventListener('keydown', onKey);
    return () => dialog.removeEventListener('keydown', onKey);
  }, [scroller, latest]);
}

/**
 * The table of saved samples. Only the rows in view (and a few around them) are in the
 * document, so a journal of tens of thousands opens at once; the row that holds the
 * focus and its neighbours stay rendered, so Tab and Shift+Tab walk row by row.
 */
function SampleRows({ list, refocus, onRefocused, onOpen, onDelete }: SampleRowsProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLTableSectionElement>(null);
  const [focused, setFocused] = useState<number | null>(null);
  const keep = focused !== null && focused < list.length ? focused : null;

  // The list's row positions are worked out again whenever the key function changes, so
  // it changes only with the list. Each measured row works out the keys of every row
  // after it again, so a key is the id the list already holds: a string made for each
  // of 50,000 rows at every measured row left megabytes for the collector. Ids are
  // unique as the program writes them; where they are not (a journal edited by hand)
  // the key is the position.
  const itemKey = useMemo(() => {
    const ids = new Set<string>();
    for (const s of list) ids.add(s.id);
    return ids.size === list.length ? (i: number) => list[i]?.id ?? i : (i: number) => i;
  }, [list]);
  const headHeight = useHeadHeight(head);
  // The page is not built with the React compiler, which would skip this hook's memoising.
  // eslint-disable-next-line react-hooks/incompatible-library
  const rows = useVirtualizer({
    count: list.length,
    scrollMargin: headHeight,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey: itemKey,
    overscan: 6,
    observeElementRect: observeLaidOut,
    // A new function when the kept row changes, so the rows shown are worked out again.
    rangeExtractor: useCallback(
      (range: Range) => {
        const shown = defaultRangeExtractor(range);
        if (keep === null) return shown;
        const extra = [keep - 1, keep, keep + 1].filter((i) => i >= 0 && i < range.count && !shown.includes(i));
        return extra.length === 0 ? shown : [...shown, ...extra].sort((a, b) => a - b);
      },
      [keep],
    ),
  });

  // A row moved to by Home, End, PageUp or PageDown; it goes the same way as `refocus`.
  const [jump, setJump] = useState<Refocus | null>(null);
  useListKeys(scroller, rows, list.length, setJump);
  const want = jump ?? refocus;
  const items = rows.getVirtualItems();

  // A row asked for (after a delete, back from a sample, or a jump) is rendered first,
  // then focused once it is among the rows shown.
  useEffect(() => {
    if (want && list.length > 0) setFocused(Math.min(want.index, list.length - 1));
  }, [want, list]);
  useLayoutEffect(() => {
    if (!want) return;
    const done = () => (jump ? setJump(null) : onRefocused());
    if (list.length === 0) {
      done();
      return;
    }
    const index = Math.min(want.index, list.length - 1);
    const cls = want.control === 'preview' ? 'preview-btn' : 'del-x';
    const target = scroller.current?.querySelector<HTMLElement>(`tr[data-index="${index}"] .${cls}`);
    if (target) {
      target.focus();
      // Wholly in view: a row half under the list's edge is not scrolled to by focus().
      if (jump) target.closest('tr')?.scrollIntoView({ block: 'nearest' });
      done();
    }
  }, [want, jump, list, items, onRefocused]);

  const cells: ReactNode[] = [];
  let cursor = headHeight;
  const gap = (height: number, key: string) => (
    <tr key={key} className="gap" aria-hidden="true">
      <td colSpan={5} style={{ height }} />
    </tr>
  );
  for (const item of items) {
    if (item.start > cursor) cells.push(gap(item.start - cursor, `gap-${item.index}`));
    cursor = item.end;
    cells.push(
      <SampleRow
        key={`row:${String(item.key)}`}
        sample={list[item.index]!}
        index={item.index}
        measure={rows.measureElement}
        onOpen={onOpen}
        onDelete={onDelete}
      />,
    );
  }
  const total = rows.measurementsCache[list.length - 1]?.end ?? headHeight;
  if (total > cursor) cells.push(gap(total - cursor, 'gap-end'));

  return (
    <div className="samples-list" ref={scroller}>
      <table className="samples-table" aria-rowcount={list.length + 1}>
        <thead ref={head}>
          <tr aria-rowindex={1}>
            <th className="col-date">Date</th>
            <th className="col-app">App</th>
            <th className="col-rc">Reading → should be</th>
            <th>Text</th>
            <th className="col-del" />
          </tr>
        </thead>
        <tbody
          onFocus={(e) => {
            const row = (e.target as HTMLElement).closest<HTMLElement>('tr[data-index]');
            if (row) setFocused(Number(row.dataset.index));
          }}
        >
          {cells}
        </tbody>
      </table>
    </div>
  );
}

const DELETE_FAILED = 'Could not delete the sample.';

/** "Saved samples": lists, opens, deletes and reveals what "This was wrong" saved. */
export function SamplesDialog({ onClose }: { onClose: () => void }) {
  const { list, slow, failure: listFailure, reload } = useSampleList();
  const [openSample, setOpenSample] = useState<{ sample: Sample; index: number } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [refocus, setRefocus] = useState<Refocus | null>(null);
  // Why the last opening or delete failed, shown under the head until the next delete.
  const [failure, setFailure] = useState<string | null>(null);
  const openRef = useLatest(openSample);

  const showSample = async (id: string, index: number) => {
    try {
      const s = await getSample(id);
      if (s) setOpenSample({ sample: s, index });
    } catch (e) {
      setFailure(errorText(e, 'Could not read the saved sample.'));
    }
  };

  const backToList = () => {
    if (!openSample) return;
    setRefocus({ index: openSample.index, control: 'preview' });
    setOpenSample(null);
  };

  const remove = async (id: string, index: number | null) => {
    setFailure(null);
    try {
      await deleteSample(id);
    } catch (e) {
      setFailure(errorText(e, DELETE_FAILED));
      return;
    }
    const shown = openRef.current;
    let next: Refocus | null = null;
    if (shown && shown.sample.id === id) {
      setOpenSample(null);
      next = { index: shown.index, control: 'preview' };
    } else if (index !== null && !shown) {
      next = { index, control: 'delete' };
    }
    // Focused once the list without the sample shows: focused before, on the row about
    // to go, the focus went with it (a long journal's list takes a while).
    await reload();
    if (next) setRefocus(next);
  };

  const removeAll = async () => {
    setFailure(null);
    try {
      await deleteAllSamples();
    } catch (e) {
      setConfirming(false);
      setFailure(errorText(e, DELETE_FAILED));
      return;
    }
    setConfirming(false);
    setOpenSample(null);
    await reload();
  };

  // Escape steps back from a sample to the list, and closes the dialog from the list.
  const onEscape = () => {
    if (openSample) backToList();
    else onClose();
  };

  const open = openSample?.sample;
  const count = list?.length ?? 0;
  // A list shown is kept when a later listing fails; the line under the head says so.
  const alert = failure ?? (list && listFailure !== null ? listFailureText(listFailure) : null);
  let body: ReactNode;
  if (open) {
    body = (
      <div className="sample-full">
        <div className="sample-meta">
          <button type="button" className="link-btn" onClick={backToList}>
            ‹ All samples
          </button>
          <span className="muted small">{`${sampleDate(open.ts)} · ${appName(open.source)}`}</span>
          <span>
            <Correction reading={open.reading} correction={open.correction} />
          </span>
          <span className="spacer" />
          <button type="button" className="btn danger" onClick={() => void remove(open.id, null)}>
            Delete
          </button>
        </div>
        <div className="sample-text">{open.text}</div>
      </div>
    );
  } else if (list === null && listFailure !== null) {
    body = (
      <p className="err" role="alert">
        {listFailureText(listFailure)}
      </p>
    );
  } else if (list === null) {
    // Until the first list comes nothing is said of its size, least of all that it is empty.
    body = (
      <p className="muted" role="status">
        {slow ? 'Loading saved samples…' : ''}
      </p>
    );
  } else if (list.length === 0) {
    body = <p className="muted">No saved samples yet. Use “This was wrong” on a reading to save one.</p>;
  } else {
    body = (
      <SampleRows
        list={list}
        refocus={refocus}
        onRefocused={() => setRefocus(null)}
        onOpen={(id, index) => void showSample(id, index)}
        onDelete={(id, index) => void remove(id, index)}
      />
    );
  }
  return (
    <Modal
      className="samples"
      label="Saved samples"
      busy={list === null && listFailure === null}
      onClose={onClose}
      onEscape={onEscape}
    >
      <div className="samples-head">
        <h2>
          Saved samples
          {list && (
            <>
              {' '}
              <span className="count">{list.length}</span>
            </>
          )}
        </h2>
        <span className="spacer" />
        <button type="button" className="btn ghost-dark" disabled={!inApp()} onClick={() => void revealSamples()}>
          Show in Files
        </button>
        {confirming ? (
          <span className="confirm">
            <span>{`Delete all ${count}?`}</span>
            <button type="button" className="btn danger" onClick={() => void removeAll()}>
              Delete all
            </button>
            <button type="button" className="btn ghost-dark" onClick={() => setConfirming(false)}>
              Cancel
            </button>
          </span>
        ) : (
          <button type="button" className="btn danger" disabled={count === 0} onClick={() => setConfirming(true)}>
            Delete all
          </button>
        )}
        <button type="button" className="btn ghost-dark" onClick={onClose}>
          Close
        </button>
      </div>
      <p className="muted small">Kept only on this computer. Nothing is sent anywhere.</p>
      {alert && (
        <p className="err small" role="alert">
          {alert}
        </p>
      )}
      {body}
    </Modal>
  );
}
