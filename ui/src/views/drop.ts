// What a drop on the main view scores. A drop reaches the page two ways: as a DOM
// drop (a browser, or plain text in the app) and, for files in the app, as the
// program's "file-drop" event, because the app's web view hands the page no files.
// Both go through the same rules.

/** Files larger than this are not read: they count as files that are not text. */
export const MAX_DROP_BYTES = 4 * 1024 * 1024;

/** The event the program sends with the files dropped on the window. */
export const FILE_DROP_EVENT = 'file-drop';

const TEXT_FILE = /\.(txt|md|csv|eml|htm|html)$/i;

/** Whether a dropped file is read as text: by media type, else by name. */
export function isTextFile(file: { type: string; name: string }): boolean {
  return file.type.startsWith('text/') || TEXT_FILE.test(file.name);
}

export interface DroppedFile {
  name: string;
  type: string;
  /** The content as UTF-8 text, or null when it cannot be read (too large, unreadable). */
  read(): Promise<string | null>;
}

export interface Drop {
  files: DroppedFile[];
  /** The drop's plain text ("" when it has none). */
  plain: string;
}

/**
 * The text to score and its label: the first file when it is text (by media type or
 * name) and readable, else the drop's plain text; null when neither gives anything.
 */
export async function dropText({ files, plain }: Drop): Promise<{ text: string; label: string } | null> {
  const first = files[0];
  if (first && isTextFile(first)) {
    const content = await first.read().catch(() => null);
    if (content !== null) return { text: content, label: first.name };
  }
  return plain ? { text: plain, label: 'Dropped text' } : null;
}

/** A DOM drop's files and plain text. */
export function fromDataTransfer(dt: Pick<DataTransfer, 'files' | 'getData'>): Drop {
  const files = Array.from(dt.files ?? [], (f) => ({
    name: f.name,
    type: f.type,
    read: () => (f.size > MAX_DROP_BYTES ? Promise.resolve(null) : f.text()),
  }));
  return { files, plain: dt.getData('text/plain') };
}

function decodeBase64Utf8(b64: string): string {
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  // As a dropped file is read: UTF-8, a byte order mark dropped, bad bytes replaced.
  return new TextDecoder('utf-8').decode(bytes);
}

/** The program's "file-drop" payload as a drop; null when it is not one. */
export function fromFileDropEvent(v: unknown): Drop | null {
  if (!v || typeof v !== 'object') return null;
  const { files, text } = v as { files?: unknown; text?: unknown };
  if (!Array.isArray(files)) return null;
  const out: DroppedFile[] = [];
  for (const f of files) {
    if (!f || typeof f !== 'object') return null;
    const { name, type, content } = f as { name?: unknown; type?: unknown; content?: unknown };
    if (typeof name !== 'string' || typeof type !== 'string') return null;
    out.push({
      name,
      type,
      read: async () => (typeof content === 'string' ? decodeBase64Utf8(content) : null),
    });
  }
  return { files: out, plain: typeof text === 'string' ? text : '' };
}
