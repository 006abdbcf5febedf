// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DRAG_REGION_ATTRIBUTE,
  dragRegion,
  emitTo,
  inApp,
  invokeCommand,
  listenEvent,
  openUrl,
  startDragging,
  unlistenAll,
  windowLabel,
} from '../../src/bridge';
import type { OrvellaInternals } from '../../src/bridge';

// Records whether the framework module has been fetched.
const loaded = vi.hoisted(() => [] as string[]);
vi.mock('../../src/bridge/framework', async (orig) => (loaded.push('framework'), orig()));

/** A stand-in for the object the program injects, with listeners that can be fired. */
function fakeInternals(reply: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const handlers = new Map<number, [string, (payload: unknown) => void]>();
  let next = 1;
  const fake = {
    label: 'dialet',
    invoke: vi.fn(reply),
    listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
      handlers.set(next, [event, handler]);
      return next++;
    }),
    unlisten: vi.fn((id: number) => void handlers.delete(id)),
    emitTo: vi.fn(async () => {}),
    openUrl: vi.fn(async () => {}),
    startDragging: vi.fn(async () => {}),
    fire(event: string, payload: unknown) {
      for (const [name, handler] of handlers.values()) if (name === event) handler(payload);
    },
  };
  window.__ORVELLA_INTERNALS__ = fake as OrvellaInternals;
  return fake;
}

afterEach(() => {
  delete window.__ORVELLA_INTERNALS__;
});

describe('in a plain browser', () => {
  it('is not in the app and has no window label', () => {
    expect(inApp()).toBe(false);
    expect(windowLabel()).toBeNull();
  });

  it('resolves every command with no value and loads nothing', async () => {
    await expect(invokeCommand('lm_score', { text: 'hello' })).resolves.toBeUndefined();
    await expect(invokeCommand('no_such_command')).resolves.toBeUndefined();
    await expect(emitTo('dialet', 'manual-score', {})).resolves.toBeUndefined();
    await expect(openUrl('https://example.com/')).resolves.toBeUndefined();
    await expect(startDragging()).resolves.toBeUndefined();
    expect(loaded).toEqual([]);
  });

  it('never runs a listener, and its unlisten does nothing', async () => {
    const callback = vi.fn();
    const unlisten = await listenEvent('front-text', callback);
    window.dispatchEvent(new CustomEvent('front-text', { detail: {} }));
    expect(() => {
      unlisten();
      unlisten();
    }).not.toThrow();
    expect(callback).not.toHaveBeenCalled();
    expect(loaded).toEqual([]);
  });
});

describe('inside the app', () => {
  it('invokes a command with its arguments and resolves with the reply', async () => {
    const fake = fakeInternals(async (cmd) => (cmd === 'ax_trusted' ? true : { port: 47613 }));
    expect(inApp()).toBe(true);
    expect(windowLabel()).toBe('dialet');
    await expect(invokeCommand('ax_trusted')).resolves.toBe(true);
    await expect(invokeCommand('ext_info', { x: 1 })).resolves.toEqual({ port: 47613 });
    expect(fake.invoke.mock.calls).toEqual([
      ['ax_trusted', {}],
      ['ext_info', { x: 1 }],
    ]);
    expect(loaded).toEqual(['framework']);
  });

  it.each<[string, unknown, string]>([
    ['the error text', 'too short', 'too short'],
    ['an error text with a placeholder filled', 'load: null result from llama cpp', 'load: null result from llama cpp'],
    ['an Error as its message', new Error('channel closed'), 'channel closed'],
  ])('rejects with %s', async (_name, failure, text) => {
    fakeInternals(() => Promise.reject(failure));
    const err = await invokeCommand('lm_score', { text: 'hi' }).then(
      () => undefined,
      (e: unknown) => e,
    );
    expect(err).toBe(text);
  });

  it('delivers only the payload to a listener until it unlistens', async () => {
    const fake = fakeInternals(async () => null);
    const seen: unknown[] = [];
    const unlisten = await listenEvent<{ text: string }>('front-text', (p) => seen.push(p));
    fake.fire('front-text', { text: 'one' });
    fake.fire('lm-status', { state: 'ready' });
    unlisten();
    unlisten();
    fake.fire('front-text', { text: 'two' });
    expect(seen).toEqual([{ text: 'one' }]);
    expect(fake.unlisten).toHaveBeenCalledTimes(1);
    expect(loaded).toEqual(['framework']);
  });

  it('unlistens a view that went away before its listener was registered', async () => {
    const fake = fakeInternals(async () => null);
    const callback = vi.fn();
    const pending = [listenEvent('front-text', callback), listenEvent('ax-status', callback)];
    unlistenAll(pending); // the view goes away at once
    await Promise.all(pending);
    await Promise.resolve();
    expect(fake.unlisten).toHaveBeenCalledTimes(2);
    fake.fire('front-text', {});
    expect(callback).not.toHaveBeenCalled();
  });

  it('emits to a label, opens an address and starts a drag', async () => {
    const fake = fakeInternals(async () => null);
    await emitTo('dialet', 'manual-score', { result: null, source: 'Pasted', text: 'x' });
    await openUrl('https://example.com/');
    await startDragging();
    expect(fake.emitTo).toHaveBeenCalledWith('dialet', 'manual-score', { result: null, source: 'Pasted', text: 'x' });
    expect(fake.openUrl).toHaveBeenCalledWith('https://example.com/');
    expect(fake.startDragging).toHaveBeenCalledTimes(1);
    expect(loaded).toEqual(['framework']);
  });

  it('marks drag regions with the agreed attribute', () => {
    expect(DRAG_REGION_ATTRIBUTE).toBe('data-orvella-drag-region');
    const el = document.createElement('div');
    for (const [k, v] of Object.entries(dragRegion)) el.setAttribute(k, v);
    expect(el.hasAttribute('data-orvella-drag-region')).toBe(true);
  });
});
