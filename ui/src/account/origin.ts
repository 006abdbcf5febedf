// The account service's origin: the program's compiled-in setting, handed to the page
// build as VITE_ORVELLA_ACCOUNT_ORIGIN (the content-security policy names the same one).
export const ACCOUNT_ORIGIN: string = (
  (import.meta.env?.VITE_ORVELLA_ACCOUNT_ORIGIN as string | undefined) || 'https://account.maplewick.com'
).replace(/\/+$/, '');
