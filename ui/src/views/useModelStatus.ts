import { useCallback, useEffect, useRef, useState } from 'react';
import { inApp, invokeCommand, listenEvent } from '../bridge';
import { asStatus, DEMO_MODEL_STATUS, type LmStatus } from './modelStatus';

export interface ModelStatusHandle {
  status: LmStatus | null;
  /** Invokes a model command and takes its status reply, unless an "lm-status" event came first. */
  request: (cmd: string, args?: Record<string, unknown>) => Promise<void>;
}

export function useModelStatus(demoModel: boolean): ModelStatusHandle {
  const [status, setStatus] = useState<LmStatus | null>(() => (demoModel && !inApp() ? DEMO_MODEL_STATUS : null));
  // Counts "lm-status" events; a reply is older than any event that arrived while it was pending.
  const events = useRef(0);

  const request = useCallback(async (cmd: string, args?: Record<string, unknown>) => {
    const seen = events.current;
    let reply: unknown;
    try {
      reply = await invokeCommand(cmd, args);
    } catch {
      return; // a failed command changes nothing; errors arrive in later statuses
    }
    const next = asStatus(reply);
    if (next && events.current === seen) setStatus(next);
  }, []);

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
