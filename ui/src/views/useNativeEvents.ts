// The program's events to the main view: the accessibility switch, front texts, the
// tray's "open samples", native file drops and the floating window's opening. Listeners are set up once for the page's
// life and always call the newest handlers; everything runs on the page's one thread.
import { useEffect, useRef, useState } from 'react';
import { useLatest } from '../shared/useLatest';
import { inApp, invokeCommand, listenEvent, unlistenAll } from '../bridge';
import { FILE_DROP_EVENT, fromFileDropEvent, type Drop } from './drop';
import { asFrontText, type FrontText } from './frontText';
import { DIALET_OPENED_EVENT } from './mirror';

export interface NativeEventHandlers {
  onFrontText: (ft: FrontText) => void;
  onOpenSamples: () => void;
  onFileDrop: (drop: Drop) => void;
  /** The floating window has opened and waits for the reading shown here. */
  onDialetOpened: () => void;
}

/** Whether reading other windows is allowed: null until the program answers, true outside it. */
export function useNativeEvents(handlers: NativeEventHandlers): { axTrusted: boolean | null } {
  const [axTrusted, setAxTrusted] = useState<boolean | null>(() => (inApp() ? null : true));
  const latest = useLatest(handlers);
  const asked = useRef(false);

  useEffect(() => {
    if (!asked.current) {
      asked.current = true;
      invokeCommand('ax_trusted').then(
        (reply) => {
          if (typeof reply === 'boolean') setAxTrusted(reply);
        },
        () => {},
      );
    }
    const offs = [
      listenEvent('ax-status', (v) => {
        if (typeof v === 'boolean') setAxTrusted(v);
      }),
      listenEvent('front-text', (v) => {
        const ft = asFrontText(v);
        if (ft) latest.current.onFrontText(ft);
      }),
      listenEvent('open-samples', () => latest.current.onOpenSamples()),
      listenEvent(FILE_DROP_EVENT, (v) => {
        const drop = fromFileDropEvent(v);
        if (drop) latest.current.onFileDrop(drop);
      }),
      listenEvent(DIALET_OPENED_EVENT, () => latest.current.onDialetOpened()),
    ];
    return () => unlistenAll(offs);
  }, [latest]);

  return { axTrusted };
}
