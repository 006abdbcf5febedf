// The reading core's entry, the one module the rest of the page imports from this
// folder: pure, synchronous text logic and the records it reads and makes.
export type * from './types';
export { scoreTyped, modelNoteFor } from './combine';
export { MailCleaner, splitWords, trim } from './text';
