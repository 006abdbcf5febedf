// The page's linter: typescript-eslint's recommended rules and React's rules of hooks,
// over every script of the page, its tests and tools. `npm run lint`; `make test`
// runs it beside the formatter.
import reactHooks from 'eslint-plugin-react-hooks';
import { tseslint } from './lint/index.js';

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
);
