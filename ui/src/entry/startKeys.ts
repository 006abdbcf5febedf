/** What the page's address asks for at start. */
export interface StartKeys {
  view: 'main' | 'dialet';
  /** The demo text key, or null when the page does not run its demo. */
  demo: string | null;
  samples: boolean;
  why: boolean;
  wrong: boolean;
  model: boolean;
}

/** Reads the query keys; inside the app every key but `view` is ignored. */
export function readStartKeys(search: string, inApp: boolean): StartKeys {
  const q = new URLSearchParams(search);
  const view = q.get('view') === 'dialet' ? 'dialet' : 'main';
  const demoValue = q.get('demo');
  const demo = !inApp && demoValue ? demoValue : null;
  const flag = (k: string) => demo !== null && q.has(k);
  return { view, demo, samples: flag('samples'), why: flag('why'), wrong: flag('wrong'), model: flag('model') };
}
