// The Saved samples dialog over a large journal, in Debian's Chromium behind a stand-in
// for the program: N summaries (50,000 by default) come back from feedback_list, and
// this prints the time from the reply to the first rows shown, the rows in the document,
// the JS heap and the renderer's resident memory before and after, and the time to show
// the last rows. Usage (after `npm run build`):
//   node bench/samples-dialog.mjs [dist dir] [count]
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { fakeInternals } from '../e2e/fake.mjs';
import { serve } from '../e2e/server.mjs';

// The sample rows (a windowed list also holds spacer rows, which are no sample).
const ROWS = '.samples-table tbody tr:not(.gap)';

const dist = resolve(process.argv[2] ?? 'dist');
const count = Number(process.argv[3] ?? 50000);

// In the page: feedback_list answers `count` summaries, parsed from JSON text as the
// program's bridge hands them over, and notes when the reply was handed back.
function bigJournal(count) {
  const words = 'the guests asked about late checkout and the shuttle to the airport before breakfast on sunday'.split(
    ' ',
  );
  const list = [];
  const base = Date.UTC(2026, 10, 29, 12);
  for (let i = 0; i < count; i++) {
    let preview = '';
    for (let w = i; preview.length < 80; w += 7) preview += `${words[w % words.length]} `;
    list.push({
      id: `${(base - i * 60000).toString(16)}-${((i * 2654435761) >>> 0).toString(16).padStart(8, '0')}`,
      ts: base - i * 60000,
      source: ['Mail', 'Gmail', 'Preview', 'Notes', 'Text Editor'][i % 5],
      reading: ['low', 'mixed', 'high'][i % 3],
      correction: ['high', 'low', 'mixed'][i % 3],
      preview: `${preview.slice(0, 80)}…`,
    });
  }
  const text = JSON.stringify(list);
  window.__journalBytes = text.length;
  const real = window.__ORVELLA_INTERNALS__;
  window.__ORVELLA_INTERNALS__ = Object.freeze({
    ...real,
    invoke: (cmd, args) => {
      if (cmd !== 'feedback_list') return real.invoke(cmd, args);
      const reply = JSON.parse(text);
      window.__listAt = performance.now();
      return Promise.resolve(reply);
    },
  });
}

async function rendererRss(cdp) {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  let kb = 0;
  for (const p of processInfo.filter((q) => q.type === 'renderer')) {
    const status = await readFile(`/proc/${p.id}/status`, 'utf8').catch(() => '');
    kb += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  }
  return kb / 1024;
}

async function heapMb(page, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'JSHeapUsedSize').value / 2 ** 20;
}

const site = await serve(dist);
const profile = await mkdtemp(join(tmpdir(), 'orvella-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  viewport: { width: 880, height: 680 },
});
try {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const browserCdp = await context
    .browser()
    ?.newBrowserCDPSession?.()
    .catch(() => null);
  const sys = browserCdp ?? cdp;
  await page.addInitScript(fakeInternals, 'main');
  await page.addInitScript(bigJournal, count);
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => window.__listening?.('open-samples') === 1);
  const heap0 = await heapMb(page, cdp);
  const rss0 = await rendererRss(sys).catch(() => NaN);

  const t0 = Date.now();
  // Clicked from inside the page, without waiting on it: a page that renders every row
  // does not answer for a long time after the click.
  await page.evaluate(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Samples');
    setTimeout(() => button.click(), 0);
  });
  await page.locator(ROWS).first().waitFor({ timeout: 600_000 });
  const firstRowsMs = await page.evaluate(
    () =>
      new Promise((r) =>
        requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now() - window.__listAt))),
      ),
  );
  const wallMs = Date.now() - t0;
  const rows = await page.locator(ROWS).count();
  const heap1 = await heapMb(page, cdp);
  const rss1 = await rendererRss(sys).catch(() => NaN);

  const t1 = Date.now();
  await page.evaluate(() => {
    const s = document.querySelector('.samples-list') ?? document.querySelector('.samples');
    s.scrollTop = s.scrollHeight;
  });
  await page.waitForFunction(
    ([sel, n]) => {
      const all = document.querySelectorAll(sel);
      const last = all[all.length - 1];
      return last && (last.getAttribute('aria-rowindex') === String(n + 1) || all.length === n);
    },
    [ROWS, count],
    { timeout: 600_000 },
  );
  const endMs = Date.now() - t1;

  const bytes = await page.evaluate(() => window.__journalBytes);
  console.log(
    `samples dialog, ${count} summaries (${(bytes / 2 ** 20).toFixed(1)} MB of JSON), Chromium ${context.browser()?.version() ?? ''}`,
  );
  console.log(`  first rows shown: ${firstRowsMs.toFixed(0)} ms after the list reply (${wallMs} ms from the click)`);
  console.log(`  rows in the document: ${rows}`);
  console.log(`  JS heap: ${heap0.toFixed(1)} MB before, ${heap1.toFixed(1)} MB open`);
  console.log(`  renderer resident: ${rss0.toFixed(0)} MB before, ${rss1.toFixed(0)} MB open`);
  console.log(`  scrolled to the end: last row shown in ${endMs} ms`);
} finally {
  await context.close();
  await site.close();
  await rm(profile, { recursive: true, force: true });
}
