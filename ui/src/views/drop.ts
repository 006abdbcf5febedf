// What a drop on the main view scores. A drop reaches the page two ways: as a DOM
// drop (a browser, or plain text in the app) and, for files in the app, as the
// program's "file-drop" event, because the app's web view hands the page no files.
// Both go through the same rules.
import { trim } from '../reading';

/** Files larger than this are not read (the page says so). */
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
  /** The file's size in bytes, when known. */
  size: number | null;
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

/** What a drop gives: a text to score, why its file was not read, or nothing. */
export type DropOutcome = { text: string; label: string } | { refused: string } | null;

/** Why a dropped file gives no text, as the page says it. */
async function readDropped(file: DroppedFile): Promise<{ text: string } | { refused: string }> {
  if (!isTextFile(file)) return { refused: `${file.name} is not a text file` };
  const bytes = await file.read().catch(() => null);
  if (bytes === null) {
    return file.size !== null && file.size > MAX_DROP_BYTES
      ? { refused: `${file.name} is larger than 4 MB` }
      : { refused: `${file.name} could not be read` };
  }
  const content = decodeDropped(bytes);
  if (content === null) return { refused: `${file.name} is not a text file` };
  if (trim(content) === '') return { refused: `${file.name} is empty` };
  return { text: content };
}

/**
 * The text to score and its label: the first file when it is text (by media type or
 * name) and readable, else the drop's plain text. Without either, why the first file
 * was not read, or null when the drop held no file.
 */
export async function dropText({ files, plain }: Drop): Promise<DropOutcome> {
  const first = files[0];
  const got = first ? await readDropped(first) : null;
  if (got && 'text' in got) return { text: got.text, label: first!.name };
  if (trim(plain) !== '') return { text: plain, label: 'Dropped text' };
  return got;
}

/** A DOM drop's files and plain text. */
export function fromDataTransfer(dt: Pick<DataTransfer, 'files' | 'getData'>): Drop {
  const files = Array.from(dt.files ?? [], (f) => ({
    name: f.name,
    type: f.type,
    size: f.size,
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
    const { name, type, size, content } = f as { name?: unknown; type?: unknown; size?: unknown; content?: unknown };
    if (typeof name !== 'string' || typeof type !== 'string') return null;
    out.push({
      name,
      type,
      size: typeof size === 'number' ? size : null,
      read: async () => (typeof content === 'string' ? decodeBase64(content) : null),
    });
  }
  return { files: out, plain: typeof text === 'string' ? text : '' };
}
