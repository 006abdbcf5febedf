// Settings of the page that name places outside it. The hub's address matches the
// program's compiled-in default; a build may override it with VITE_ORVELLA_MODEL_HUB.

export const MODEL_HUB: string =
  (import.meta.env?.VITE_ORVELLA_MODEL_HUB as string | undefined) || 'https://huggingface.co';

/** Host name shown in the model dialog's network texts. */
export const MODEL_HUB_HOST: string = (() => {
  try {
    return new URL(MODEL_HUB).host;
  } catch {
    return MODEL_HUB;
  }
})();

export const VERSION = '0.6.1';

export const MAKER_LINE = 'Made by Brannick Software';
export const MAKER_NOTICE = '© 2026 Brannick Software. All rights reserved.';
export const MAKER_ADDRESS = 'brannick.com';
export const MAKER_SITE = 'https://brannick.com/';
