import { MailCleaner } from '../reading';

/** The payload of "front-text". */
export interface FrontText {
  pid: number;
  bundle: string;
  kind: string;
  app: string;
  window: string;
  text: string;
}

const KIND_LABELS: ReadonlyMap<string, string> = new Map([
  ['selection', 'Selection'],
  ['mail', 'Open message'],
  ['draft', 'Draft'],
  ['post', 'Post in view'],
  ['focused', 'Text field'],
  ['page', 'Page text'],
  ['window', 'Window text'],
]);

/** The word that opens a live source label. A Map, so kinds such as "constructor" fall through. */
export function kindLabels(kind: string): string {
  return KIND_LABELS.get(kind) ?? 'Text';
}

/** The text to score and the source label of a front text; shared by both views. */
export function frontTextSource(ft: FrontText): { text: string; source: string } {
  const text = ft.kind === 'mail' ? MailCleaner(ft.text) : ft.text;
  const place = [ft.app, ft.window].filter((v) => v).join(' · ');
  const ext = ft.bundle === 'chrome-extension' ? ' (Chrome extension)' : '';
  return { text, source: `${kindLabels(ft.kind)}: ${place}${ext}` };
}

/** The floating view's context line for a front text. */
export function dialetLine(ft: FrontText): string {
  return ft.kind === 'selection' ? 'Selection' : ft.app;
}

/** The reading context copied from a front text. */
export function contextOf(ft: FrontText) {
  return { app: ft.app, window: ft.window, kind: ft.kind, bundle: ft.bundle };
}

/** A "front-text" payload as a `FrontText`: the text must be a string; other fields default. */
export function asFrontText(v: unknown): FrontText | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.text !== 'string') return null;
  const str = (x: unknown) => (typeof x === 'string' ? x : '');
  return {
    pid: typeof o.pid === 'number' ? o.pid : 0,
    bundle: str(o.bundle),
    kind: str(o.kind),
    app: str(o.app),
    window: str(o.window),
    text: o.text,
  };
}
