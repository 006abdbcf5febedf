// A stand-in for the internals object that the program injects into its page.
import { act } from '@testing-library/react';
import type { OrvellaInternals } from '../../src/bridge';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export type Reply = (args: Record<string, unknown>) => Promise<unknown>;

export function installFakeBridge(label = 'main') {
  const calls: Call[] = [];
  const emits: { label: string; event: string; payload: unknown }[] = [];
  const opened: string[] = [];
  const listeners = new Map<number, { event: string; handler: (p: unknown) => void }>();
  const replies = new Map<string, Reply>();
  let nextId = 1;

  const internals: OrvellaInternals = Object.freeze({
    label,
    invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args });
      const reply = replies.get(cmd);
      return reply ? reply(args) : Promise.resolve(null);
    },
    listen(event: string, handler: (p: unknown) => void) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id: number) {
      listeners.delete(id);
    },
    emitTo(to: string, event: string, payload: unknown) {
      emits.push({ label: to, event, payload });
      return Promise.resolve();
    },
    openUrl(url: string) {
      opened.push(url);
      return Promise.resolve();
    },
    startDragging() {
      return Promise.resolve();
    },
  });
  window.__ORVELLA_INTERNALS__ = internals;

  return {
    calls,
    emits,
    opened,
    /** Sets how a command answers; a command without one answers null. */
    reply(cmd: string, fn: Reply) {
      replies.set(cmd, fn);
    },
    named: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    listening: (event: string) => [...listeners.values()].filter((l) => l.event === event).length,
    /** Delivers an event to every handler registered for it. */
    fire(event: string, payload: unknown) {
      act(() => {
        for (const l of [...listeners.values()]) if (l.event === event) l.handler(payload);
      });
    },
    remove() {
      delete window.__ORVELLA_INTERNALS__;
    },
  };
}

export type FakeBridge = ReturnType<typeof installFakeBridge>;
