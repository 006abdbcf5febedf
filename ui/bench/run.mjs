// Bundles the reading benchmark for Node with the page's own build tool, then runs it.
import { fileURLToPath, pathToFileURL } from 'node:url';
import { build } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));
const outDir = `${root}/node_modules/.cache/orvella-bench`;

await build({
  root,
  configFile: false,
  logLevel: 'warn',
  build: {
    ssr: `${root}/bench/reading.ts`,
    outDir,
    emptyOutDir: true,
    minify: false,
    rolldownOptions: { output: { entryFileNames: 'reading.mjs' } },
  },
});

const { run } = await import(pathToFileURL(`${outDir}/reading.mjs`).href);
console.log(run());
