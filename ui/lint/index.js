// The linter's packages, taken from this workspace: typescript-eslint reads the code
// with TypeScript's compiler API, which the TypeScript 7 that checks and builds the
// page does not offer, so it and the TypeScript 5 it uses are installed here apart.
export { default as tseslint } from 'typescript-eslint';
