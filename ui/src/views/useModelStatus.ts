import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { inApp, invokeCommand, listenEvent } from '../bridge';
import { errorText } from '../shared/errorText';
import { asStatus, DEMO_MODEL_STATUS, type LmStatus } from './modelStatus';

export interface ModelStatusHandle {
  status: LmStatus | null;
  /**
   * Invokes a model command and takes its status reply, unless an "lm-status" event came first.
   * Answers the command's error text when it failed (the status is then read again), else null.
   */
  request: (cmd: string, args?: Record<string, unknown>) => Promise<string | null>;
}

/** One model command: its status reply is taken unless an "lm-status" event came while it was pending. */
async function modelCommand(
  cmd: string,
  args: Record<string, unknown> | undefined,
  events: RefObject<number>,
  setStatus: (s: LmStatus) => void,
): Promise<string | null> {
  const seen = events.current;
  let reply: unknown;
  try {
    reply = await invokeCommand(cmd, args);
  } catch (e) {
    // A failed write may still have changed the program's state (a switch holds
    // until quit): show what the program now has.
    if (cmd !== 'lm_status') void modelCommand('lm_status', undefined, events, setStatus);
    return errorText(e);
  }
  const next = asStatus(reply);
  if (next && events.current === seen) setStatus(next);
  return null;
}

export function useModelStatus(demoModel: boolean): ModelStatusHandle {
  const [status, setStatus] = useState<LmStatus | null>(() => (demoModel && !inApp() ? DEMO_MODEL_STATUS : null));
  // Counts "lm-status" events; a reply is older than any event that arrived while it was pending.
  const events = useRef(0);

  const request = useCallback(
    (cmd: string, args?: Record<string, unknown>) => modelCommand(cmd, args, events, setStatus),
    [],
  );

  useEffect(() => {
    void request('lm_status');
    const off = listenEvent('lm-status', (payload) => {
      events.current += 1;
      const next = asStatus(payload);
      if (next) setStatus(next);
    });
    return () => {
      void off.then((unlisten) => unlisten());
    };
  }, [request]);

  return { status, request };
}
