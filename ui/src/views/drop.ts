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
  /** The content's bytes, or null when they cannot be read (too large, unreadable). */
  read(): Promise<Uint8Array | null>;
}

// More than this share of characters that no text holds (bytes that decode to nothing,
// control characters) marks data, not text. Text saved in another 8-bit encoding stays
// far below it: a few accented letters a line come out wrong, the rest reads.
const MAX_NOT_TEXT_SHARE = 0.25;

/**
 * A dropped file's bytes as text, or null when they are not text. A byte order mark
 * picks the decoding (UTF-8, UTF-16 LE or BE) and is dropped; without one the bytes are
 * read as UTF-8. NUL characters, or mostly characters that are no text, mean data.
 */
export function decodeDropped(bytes: Uint8Array): string | null {
  let encoding = 'utf-8';
  if (bytes[0] === 0xff && bytes[1] === 0xfe) encoding = 'utf-16le';
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) encoding = 'utf-16be';
  const text = new TextDecoder(encoding).decode(bytes);
  if (text.includes('\0')) return null;
  let bad = 0;
  let all = 0;
  for (const ch of text) {
    all += 1;
    const c = ch.codePointAt(0)!;
    // U+FFFD stands for bytes that decode to nothing; C0 and C1 controls but tab, line
    // feed, form feed and carriage return appear in no text.
    if (c === 0xfffd || (c < 0x20 && c !== 9 && c !== 10 && c !== 12 && c !== 13) || (c >= 0x7f && c < 0xa0)) {
      bad += 1;
    }
  }
  return bad > all * MAX_NOT_TEXT_SHARE ? null : text;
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
    const bytes = await first.read().catch(() => null);
    const content = bytes === null ? null : decodeDropped(bytes);
    if (content !== null) return { text: content, label: first.name };
  }
  return plain ? { text: plain, label: 'Dropped text' } : null;
}

/** A DOM drop's files and plain text. */
export function fromDataTransfer(dt: Pick<DataTransfer, 'files' | 'getData'>): Drop {
  const files = Array.from(dt.files ?? [], (f) => ({
    name: f.name,
    type: f.type,
    read: async () => (f.size > MAX_DROP_BYTES ? null : new Uint8Array(await f.arrayBuffer())),
  }));
  return { files, plain: dt.getData('text/plain') };
}

function decodeBase64(b64: string): Uint8Array {
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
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
      read: async () => (typeof content === 'string' ? decodeBase64(content) : null),
    });
  }
  return { files: out, plain: typeof text === 'string' ? text : '' };
}
