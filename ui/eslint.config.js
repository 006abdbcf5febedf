// The page's linter: typescript-eslint's recommended rules and React's rules of hooks,
// over every script of the page, its tests and tools. `npm run lint`; `make test`
// runs it beside the formatter.
import reactHooks from 'eslint-plugin-react-hooks';
import { tseslint } from './lint/index.js';

// The page's folders: the reading core and the bridge are reached only through their
// entries, the reading core is pure, and the demo's data leans on nothing above it.
const throughEntries = [
  { regex: '/reading/.', message: 'Import the reading core from its entry, reading/index.ts.' },
  { regex: '/bridge/.', message: 'Import the bridge from its entry, bridge/index.ts.' },
];
const folderRule = (...patterns) => ({ 'no-restricted-imports': ['error', { patterns }] });

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'lint/node_modules/', 'public/'] },
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    rules: {
      // `const { dropped: _, ...rest } = value` is how a key is left out of a copy.
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}', 'bench/**/*.ts'],
    ignores: ['src/reading/**', 'src/bridge/**', 'src/demo/**'],
    rules: folderRule(...throughEntries),
  },
  {
    files: ['src/demo/**/*.ts'],
    rules: folderRule(...throughEntries, {
      regex: '^\\.\\./(?!reading$)',
      message: 'The demo holds data: it takes only the reading core.',
    }),
  },
  {
    files: ['src/reading/**/*.ts'],
    rules: folderRule({
      regex: '^\\.\\./',
      message: 'The reading core is pure: it imports nothing outside its folder.',
    }),
  },
);
