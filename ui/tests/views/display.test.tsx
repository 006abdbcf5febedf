// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, test } from 'vitest';
import type { Band, Confidence, ReadingResult, SentenceFlag } from '../../src/reading';
import { DialMeter } from '../../src/views/DialMeter';
import { FlagList } from '../../src/views/FlagList';
import { FlaggedText } from '../../src/views/FlaggedText';
import { ReadingPanel } from '../../src/views/ReadingPanel';

afterEach(cleanup);

describe('DialMeter', () => {
  test.each<[Band | null, Confidence | null, number | undefined, string, string, string, boolean, number]>([
    [null, null, undefined, 'meter none', 'No text scored yet', 'rotate(-90deg)', false, 111.6],
    ['low', 'good', undefined, 'meter low', 'AI likelihood: Low', 'rotate(-60deg)', false, 111.6],
    ['mixed', 'low', undefined, 'meter mixed', 'AI likelihood: Mixed', 'rotate(0deg)', true, 111.6],
    ['high', 'medium', 120, 'meter high', 'AI likelihood: High', 'rotate(60deg)', false, 74.4],
  ])('%s / %s at %s', (band, confidence, size, cls, label, transform, faint, height) => {
    render(<DialMeter band={band} confidence={confidence} size={size} />);
    const svg = screen.getByRole('img');
    expect(svg.getAttribute('class')).toBe(cls);
    expect(svg.getAttribute('aria-label')).toBe(label);
    expect(Number(svg.getAttribute('height'))).toBeCloseTo(height, 10);
    expect(svg.getAttribute('viewBox')).toBe('0 0 200 124');
    const needle = svg.querySelector('.needle') as SVGGElement;
    expect(needle.style.transform).toBe(transform);
    expect(needle.classList.contains('faint')).toBe(faint);
    const opacities = ['low', 'mixed', 'high'].map((b) => svg.querySelector(`.arc-${b}`)?.getAttribute('opacity'));
    expect(opacities).toEqual(['low', 'mixed', 'high'].map((b) => (b === band ? '1' : '0.35')));
  });
});

const reading = (over: Partial<ReadingResult>): ReadingResult => ({
  scorer: 'heuristic-v2',
  band: 'mixed',
  confidence: 'low',
  wordCount: 42,
  sentenceCount: 3,
  signals: [],
  flags: [],
  looksLikeResume: false,
  summary: 'Mixed signals; a and b stand out.',
  raw: 0.25,
  ...over,
});

describe('ReadingPanel', () => {
  test.each([
    ['low', 'Low confidence: only 42 words'],
    ['medium', 'Medium confidence · 42 words'],
    ['good', '42 words'],
  ] as const)('confidence %s reads %j', (confidence, pill) => {
    render(<ReadingPanel result={reading({ confidence })} mode="live" />);
    expect(document.querySelector(`.conf.conf-${confidence}`)?.textContent).toBe(pill);
  });

  test('signal dots split at 0.33 and 0.66; content type note, resume note', () => {
    const sig = (id: string, lean: number) => ({ id, label: id, weight: 1, lean, note: `${id} note` });
    render(
      <ReadingPanel
        mode="manual"
        result={reading({
          signals: [sig('a', 0.67), sig('b', 0.66), sig('c', 0.34), sig('d', 0.33), sig('e', 0)],
          looksLikeResume: true,
          contentType: { type: 'job_description', label: 'Job description', hospitality: true, note: 'Capped.' },
        })}
      />,
    );
    expect([...document.querySelectorAll('.signals .dot')].map((d) => d.className)).toEqual([
      'dot hi',
      'dot mid',
      'dot mid',
      'dot lo',
      'dot lo',
    ]);
    expect(document.querySelector('.ctype')?.textContent).toBe('Reads as: Job description · hospitality Capped.');
    expect(document.querySelector('.resume-note')?.textContent).toBe(
      'Resume detected. Heads-up only, not a hiring filter. Plain resume wording can look generated.',
    );
    expect(document.querySelector('.band')?.className).toBe('band band-mixed');
  });

  test('without a content type there is no box; text goes in as text, never markup', () => {
    render(<ReadingPanel mode="live" result={reading({ summary: '<img src=x onerror=alert(1)>' })} />);
    expect(document.querySelector('.ctype')).toBeNull();
    expect(document.querySelector('.summary img')).toBeNull();
    expect(document.querySelector('.summary')?.textContent).toBe('<img src=x onerror=alert(1)>');
  });
});

const flag = (
  index: number,
  start: number,
  end: number,
  text: string,
  level: SentenceFlag['level'] = 'watch',
): SentenceFlag => ({
  index,
  start,
  end,
  text,
  level,
  reasons: ['First reason', 'Second reason'],
});

const TEXT = 'One two three. Four five six. Seven eight nine.';
const FLAGS = [flag(0, 0, 14, 'One two three.', 'strong'), flag(2, 30, 47, 'Seven eight nine.')];

function Harness({ flags = FLAGS }: { flags?: SentenceFlag[] }) {
  const [active, setActive] = useState<number | null>(null);
  const [pop, setPop] = useState<number | null>(null);
  return (
    <>
      <FlaggedText text={TEXT} flags={flags} activeFlag={active} setActiveFlag={setActive} />
      <FlagList flags={flags} activeFlag={active} setActiveFlag={setActive} popoverFlag={pop} setPopoverFlag={setPop} />
    </>
  );
}

describe('flagged text and the flag list', () => {
  test('marks carry level, reasons and share the highlight with the list', () => {
    render(<Harness />);
    const marks = [...document.querySelectorAll('mark')];
    expect(marks.map((m) => [m.className, m.textContent, m.getAttribute('title')])).toEqual([
      ['hl strong', 'One two three.', 'First reason\nSecond reason'],
      ['hl watch', 'Seven eight nine.', 'First reason\nSecond reason'],
    ]);
    expect(document.querySelector('.doc-text')?.textContent).toBe(TEXT);
    fireEvent.mouseEnter(marks[1]!);
    expect(marks[1]!.className).toBe('hl watch on');
    expect(document.querySelector('.flags li.on .flag-text')?.textContent).toBe('“Seven eight nine.”');
    fireEvent.mouseLeave(marks[1]!);
    expect(document.querySelectorAll('.on')).toHaveLength(0);
    const items = document.querySelectorAll('.flags > li');
    fireEvent.mouseEnter(items[0]!);
    fireEvent.mouseLeave(items[0]!);
    expect(marks[0]!.className).toBe('hl strong on'); // leaving a list item keeps it
    expect([...document.querySelectorAll('.tag')].map((t) => t.textContent)).toEqual(['Strong', 'Watch']);
    expect(items[0]!.querySelector('.muted')?.textContent).toBe('First reason · Second reason');
  });

  test('the pop-over opens under one item, moves to another, closes on its own link, "Got it" and Escape', () => {
    render(<Harness />);
    const links = screen.getAllByRole('button', { name: 'How reliable is this?' });
    const popItem = () =>
      document.querySelector('.why-anchor')?.closest('li')?.querySelector('.flag-text')?.textContent ?? null;
    fireEvent.click(links[0]!);
    expect(popItem()).toBe('“One two three.”');
    expect(screen.getByRole('dialog', { name: 'How reliable is this?' })).toBeTruthy();
    fireEvent.click(links[1]!);
    expect(popItem()).toBe('“Seven eight nine.”');
    expect(document.querySelectorAll('.why-pop')).toHaveLength(1);
    fireEvent.click(links[1]!);
    expect(popItem()).toBeNull();
    expect(document.querySelector('.why-pop')).toBeNull();
    fireEvent.click(links[0]!);
    fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    expect(popItem()).toBeNull();
    fireEvent.click(links[0]!);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(popItem()).toBeNull();
  });

  test('long sentences are clipped in the list; no flags, no list', () => {
    const long = 'x'.repeat(111);
    const { unmount } = render(<Harness flags={[flag(0, 0, 5, long)]} />);
    expect(document.querySelector('.flag-text')?.textContent).toBe(`“${'x'.repeat(110)}…”`);
    unmount();
    render(<Harness flags={[]} />);
    expect(document.querySelector('.flags')).toBeNull();
    expect(document.querySelectorAll('mark')).toHaveLength(0);
  });
});
