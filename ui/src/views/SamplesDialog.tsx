import { useCallback, useEffect, useRef, useState } from 'react';
import { inApp } from '../bridge';
import type { Band } from '../reading/types';
import { bandWords } from './bands';
import { Modal } from './Modal';
import {
  deleteAllSamples,
  deleteSample,
  getSample,
  listSamples,
  revealSamples,
  type Sample,
  type SampleSummary,
} from './samplesClient';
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

/** "Saved samples": lists, opens, deletes and reveals what "This was wrong" saved. */
export function SamplesDialog({ onClose }: { onClose: () => void }) {
  const [list, setList] = useState<SampleSummary[]>([]);
  const [openSample, setOpenSample] = useState<Sample | null>(null);
  const [confirming, setConfirming] = useState(false);
  // Only the newest load may set the list, so a slow reply never shows stale rows.
  const loads = useRef(0);

  const reload = useCallback(async () => {
    const ticket = ++loads.current;
    try {
      const next = await listSamples();
      if (ticket === loads.current) setList(next);
    } catch {
      // a failed list leaves the dialog as it was
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const showSample = async (id: string) => {
    try {
      const s = await getSample(id);
      if (s) setOpenSample(s);
    } catch {
      // nothing to show
    }
  };

  const remove = async (id: string) => {
    try {
      await deleteSample(id);
    } catch {
      return;
    }
    setOpenSample((s) => (s && s.id === id ? null : s));
    await reload();
  };

  const removeAll = async () => {
    try {
      await deleteAllSamples();
    } catch {
      return;
    }
    setConfirming(false);
    setOpenSample(null);
    await reload();
  };

  // Escape steps back from a sample to the list, and closes the dialog from the list.
  const showing = useRef<Sample | null>(null);
  showing.current = openSample;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (showing.current) {
        showing.current = null;
        setOpenSample(null);
      } else {
        closeRef.current();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <Modal className="samples" label="Saved samples" onClose={onClose} closeOnEscape={false}>
      <div className="samples-head">
        <h2>
          Saved samples <span className="count">{list.length}</span>
        </h2>
        <span className="spacer" />
        <button type="button" className="btn ghost-dark" disabled={!inApp()} onClick={() => void revealSamples()}>
          Show in Files
        </button>
        {confirming ? (
          <span className="confirm">
            <span>{`Delete all ${list.length}?`}</span>
            <button type="button" className="btn danger" onClick={() => void removeAll()}>
              Delete all
            </button>
            <button type="button" className="btn ghost-dark" onClick={() => setConfirming(false)}>
              Cancel
            </button>
          </span>
        ) : (
          <button type="button" className="btn danger" disabled={list.length === 0} onClick={() => setConfirming(true)}>
            Delete all
          </button>
        )}
        <button type="button" className="btn ghost-dark" onClick={onClose}>
          Close
        </button>
      </div>
      <p className="muted small">Kept only on this computer. Nothing is sent anywhere.</p>
      {openSample ? (
        <div className="sample-full">
          <div className="sample-meta">
            <button type="button" className="link-btn" onClick={() => setOpenSample(null)}>
              ‹ All samples
            </button>
            <span className="muted small">{`${sampleDate(openSample.ts)} · ${appName(openSample.source)}`}</span>
            <span>
              <Correction reading={openSample.reading} correction={openSample.correction} />
            </span>
            <span className="spacer" />
            <button type="button" className="btn danger" onClick={() => void remove(openSample.id)}>
              Delete
            </button>
          </div>
          <div className="sample-text">{openSample.text}</div>
        </div>
      ) : list.length === 0 ? (
        <p className="muted">No saved samples yet. Use “This was wrong” on a reading to save one.</p>
      ) : (
        <table className="samples-table">
          <thead>
            <tr>
              <th>Date</th>
              <th>App</th>
              <th>Reading → should be</th>
              <th>Text</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((s, i) => (
              <tr key={`${i}:${s.id}`}>
                <td className="small nowrap">{sampleDate(s.ts)}</td>
                <td className="small">{appName(s.source)}</td>
                <td className="nowrap">
                  <Correction reading={s.reading} correction={s.correction} />
                </td>
                <td>
                  <button type="button" className="preview-btn" onClick={() => void showSample(s.id)}>
                    {s.preview}
                  </button>
                </td>
                <td>
                  <button
                    type="button"
                    className="del-x"
                    aria-label="Delete sample"
                    title="Delete"
                    onClick={() => void remove(s.id)}
                  >
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Modal>
  );
}
