import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { build, type Rolldown } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));

async function bundle(input?: string): Promise<Array<Rolldown.OutputChunk | Rolldown.OutputAsset>> {
  const out = await build({
    root,
    configFile: `${root}/vite.config.ts`,
    logLevel: 'silent',
    build: { write: false, ...(input ? { rolldownOptions: { input: `${root}/${input}` } } : {}) },
  });
  return (Array.isArray(out) ? out[0]! : (out as Rolldown.RolldownOutput)).output;
}

describe('the page build', { timeout: 60_000 }, () => {
  it('gives one document with one module script, one stylesheet and no inline script', async () => {
    const output = await bundle();
    const html = output.find((o) => o.fileName === 'index.html') as Rolldown.OutputAsset;
    const doc = String(html.source);
    const scripts = [...doc.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]![0]).toMatch(/type="module"[^>]*src="\/assets\/index-[\w-]+\.js"/);
    expect(scripts[0]![1]).toBe('');
    expect([...doc.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)]).toHaveLength(1);
    expect(doc).not.toMatch(/modulepreload/);
    expect(doc).toMatch(/<html lang="en">/);
    expect(doc).toMatch(/<title>Orvella<\/title>/);
    expect(doc).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
    const entries = output.filter((o) => o.type === 'chunk' && o.isEntry);
    expect(entries).toHaveLength(1);
    expect(output.filter((o) => o.fileName.endsWith('.css'))).toHaveLength(1);
    // The framework module never sits in the entry: at most a lazily loaded chunk.
    for (const o of output) {
      if (o.type !== 'chunk' || o.name !== 'framework') continue;
      expect(o.isDynamicEntry && !o.isEntry).toBe(true);
    }
  });

  it('puts the framework module in a chunk of its own, loaded lazily', async () => {
    const output = await bundle('tests/fixtures/bridge-entry.ts');
    const chunks = output.filter((o): o is Rolldown.OutputChunk => o.type === 'chunk');
    const framework = chunks.filter((c) => c.name === 'framework');
    expect(framework).toHaveLength(1);
    expect(framework[0]!.isDynamicEntry).toBe(true);
    expect(framework[0]!.isEntry).toBe(false);
    const entry = chunks.find((c) => c.isEntry)!;
    expect(entry.imports).not.toContain(framework[0]!.fileName);
    expect(entry.dynamicImports).toEqual([framework[0]!.fileName]);
  });
});
