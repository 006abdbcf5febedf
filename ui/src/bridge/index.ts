// The page bridge: how every part of the page talks to the program. In a plain
// browser nothing is called and every operation settles at once with no value.

import { findInternals } from './internals';

export type { OrvellaInternals } from './internals';

export type Unlisten = () => void;

/** Put on an element (with an empty value) to let it move the window. */
export const DRAG_REGION_ATTRIBUTE = 'data-orvella-drag-region';
export const dragRegion: Readonly<Record<typeof DRAG_REGION_ATTRIBUTE, string>> = {
  [DRAG_REGION_ATTRIBUTE]: '',
};

/** True inside the program's web view, which places its internals object on the window. */
export function inApp(): boolean {
  return findInternals() !== undefined;
}

/** This window's label ("main" or "dialet"), or null in a plain browser. */
export function windowLabel(): string | null {
  return findInternals()?.label ?? null;
}

// The framework's operations are one chunk of their own, fetched the first time one is needed.
let framework: Promise<typeof import('./framework')> | undefined;
const loadFramework = () => (framework ??= import('./framework'));

const nothing: Unlisten = () => {};

/**
 * Runs a command. Resolves with its JSON reply, or with undefined outside the app;
 * rejects with the command's error text.
 */
export async function invokeCommand<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T | undefined> {
  if (!inApp()) return undefined;
  const { invoke } = await loadFramework();
  return (await invoke(cmd, args)) as T;
}

/** Listens to an event; the callback gets only the payload. Outside the app nothing ever arrives. */
export async function listenEvent<T = unknown>(event: string, callback: (payload: T) => void): Promise<Unlisten> {
  if (!inApp()) return nothing;
  const { listen } = await loadFramework();
  return listen(event, (payload) => callback(payload as T));
}

/** Emits an event to the windows with that label. */
export async function emitTo(label: string, event: string, payload: unknown): Promise<void> {
  if (!inApp()) return;
  const mod = await loadFramework();
  await mod.emitTo(label, event, payload);
}

/** Opens an address in the system browser. */
export async function openUrl(url: string): Promise<void> {
  if (!inApp()) return;
  const mod = await loadFramework();
  await mod.openUrl(url);
}

/** Starts moving this window with the pointer. */
export async function startDragging(): Promise<void> {
  if (!inApp()) return;
  const mod = await loadFramework();
  await mod.startDragging();
}

/**
 * Calls each unlisten function once its promise has resolved, so a view that goes
 * away before its listeners are registered still removes them.
 */
export function unlistenAll(pending: Iterable<Promise<Unlisten>>): void {
  for (const p of pending) {
    void p.then((unlisten) => unlisten()).catch(() => {});
  }
}
