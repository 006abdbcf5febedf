// Drives Debian's Chromium (through playwright-core) against the built page on loopback:
// the demo's address keys, which chunks each address loads, the dark scheme, and
// screenshots of both views. Usage: node e2e/page.mjs <dist dir> <artifacts dir>
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { fakeInternals, MODEL_STATUS } from './fake.mjs';
import { FIRST_USE_CASES } from './firstuse.mjs';
import { KEYBOARD_CASES } from './keyboard.mjs';
import { serve } from './server.mjs';

const dist = resolve(process.argv[2] ?? 'dist');
const artifacts = resolve(process.argv[3] ?? '../tests/artifacts');

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

class Failure extends Error {}
function check(cond, message) {
  if (!cond) throw new Failure(message);
}
function eq(actual, expected, what) {
  check(actual === expected, `${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

/** Chunk names ("demoStart", "hospCorpus", "framework", …) of the scripts a page fetched. */
function chunkNames(urls) {
  const names = new Set();
  for (const u of urls) {
    const m = /\/assets\/([A-Za-z]+)-[\w-]+\.js$/.exec(new URL(u).pathname);
    if (m) names.add(m[1]);
  }
  return names;
}

const text = (page, sel) => page.locator(sel).first().innerText();
const bandWord = /^(Low|Mixed|High)$/;

async function mainDemoShown(page) {
  await page.locator('.side .band:not(.band-none)').waitFor();
}

// Each case: the address, what must be on the page, and which demo chunks it fetched.
const CASES = [
  {
    name: 'no demo: main view waits in live mode',
    url: '/',
    ready: (p) => p.getByText('Waiting for text').waitFor(),
    chunks: { demoStart: false, hospCorpus: false, framework: false },
    async check(p) {
      eq(await text(p, '.side .band-desc'), 'Switch to a window with some text.', 'empty line');
      eq(await p.locator('.meter').first().getAttribute('aria-label'), 'No text scored yet', 'meter label');
      eq(await p.locator('.banner').count(), 0, 'banner count');
      check(await p.getByRole('button', { name: 'Dialet' }).isDisabled(), 'Dialet should be disabled');
      eq(await text(p, '.seg .on'), 'Live window', 'mode');
    },
  },
  {
    name: 'empty demo value is no demo',
    url: '/?demo=&samples',
    ready: (p) => p.getByText('Waiting for text').waitFor(),
    chunks: { demoStart: false, hospCorpus: false },
    async check(p) {
      eq(await p.getByRole('dialog').count(), 0, 'open dialogs');
    },
  },
  {
    name: 'demo=human shows the casual note, manual mode, style reading',
    url: '/?demo=human',
    ready: mainDemoShown,
    chunks: { demoStart: true, hospCorpus: false, framework: false },
    async check(p) {
      check((await text(p, '.doc-text')).startsWith('hey! ok so saturday'), 'the casual note is shown');
      eq(await text(p, '.doc-head .source'), 'Sample text (fake)', 'source');
      eq(await text(p, '.seg .on'), 'Paste / drop', 'mode');
      check(bandWord.test(await text(p, '.side .band')), 'a band word');
      eq(await text(p, '.side .band'), 'Low', 'band of the casual note');
    },
  },
  {
    name: 'unknown demo key shows the generated-style essay',
    url: '/?demo=x',
    ready: mainDemoShown,
    chunks: { demoStart: true, hospCorpus: false },
    async check(p) {
      check((await text(p, '.doc-text')).startsWith("In today's fast-paced workplace"), 'the essay is shown');
      eq(await text(p, '.side .band'), 'High', 'band of the essay');
      check((await p.locator('.flags li').count()) > 0, 'flagged sentences are listed');
      eq(await p.locator('.why-pop').count(), 0, 'no pop-over without why');
      eq(await p.locator('.wrong-pick').count(), 0, 'picker closed without wrong');
    },
  },
  {
    name: 'demo=hosp loads the corpus and shows the resort cover letter',
    url: '/?demo=hosp',
    ready: mainDemoShown,
    chunks: { demoStart: true, hospCorpus: true },
    async check(p) {
      check((await text(p, '.doc-text')).includes('Coral Bay Resort'), 'the cover letter is shown');
      check((await text(p, '.ctype')).includes('Cover letter'), 'reads as a cover letter');
    },
  },
  {
    name: 'demo=human&view=dialet shows only the compact meter',
    url: '/?demo=human&view=dialet&samples',
    ready: (p) => p.locator('.dialet .band-word:not(.band-none)').waitFor(),
    chunks: { demoStart: true, hospCorpus: false },
    async check(p) {
      eq(await p.locator('.topbar').count(), 0, 'main view header');
      eq(await p.getByRole('dialog').count(), 0, 'open dialogs');
      check(bandWord.test(await text(p, '.dialet .band-word')), 'a band word');
      eq(await text(p, '.dialet .mini'), 'Sample (fake)', 'context line');
      eq(await p.locator('.dialet .meter').getAttribute('height'), '74.4', 'meter height at 120');
      eq(await p.locator('[data-orvella-drag-region]').count(), 3, 'drag regions');
    },
  },
  {
    name: 'demo=resume&view=dialet reads with low confidence',
    url: '/?demo=resume&view=dialet',
    ready: (p) => p.locator('.dialet .band-word:not(.band-none)').waitFor(),
    chunks: { demoStart: true, hospCorpus: false },
    async check(p) {
      eq(await text(p, '.dialet .mini'), 'Low confidence', 'context line');
      eq(await text(p, '.dialet .ctype-mini'), 'Resume / summary', 'content type line');
      check(await p.locator('.dialet .needle.faint').count(), 'faint needle');
    },
  },
  {
    name: 'view=dialet without demo waits',
    url: '/?view=dialet',
    ready: (p) => p.getByText('Waiting', { exact: true }).waitFor(),
    chunks: { demoStart: false },
    async check(p) {
      eq(await text(p, '.dialet .mini'), 'No text yet', 'context line');
    },
  },
  {
    name: 'samples seeds the demo store; a correction saves into it',
    url: '/?demo=x&samples&wrong',
    ready: mainDemoShown,
    chunks: { demoStart: true },
    async check(p) {
      const dialog = p.getByRole('dialog', { name: 'Saved samples' });
      const apps = () => dialog.locator('.samples-table tbody tr td:nth-child(2)').allInnerTexts();
      await dialog.locator('.samples-table tbody tr').nth(2).waitFor();
      eq((await apps()).join(' | '), 'Preview | Gmail | Mail', 'seeded samples, newest first');
      await dialog.getByRole('button', { name: 'Close' }).click();
      const picks = p.locator('.wrong-pick .pick');
      eq(await picks.count(), 3, 'picker buttons');
      check(await p.getByRole('button', { name: 'High', exact: true }).isDisabled(), 'own band disabled');
      await p.getByRole('button', { name: 'Low', exact: true }).dblclick();
      await p.getByText('Saved, thanks').waitFor();
      await p.getByRole('button', { name: 'Samples', exact: true }).click();
      await dialog.locator('.samples-table tbody tr').nth(3).waitFor();
      eq((await apps())[0], 'Sample (fake)', 'the new correction comes first');
      // Open the newest seeded one, delete it, and land on the list of the rest.
      await dialog.locator('.preview-btn').nth(1).click();
      await dialog.getByRole('button', { name: '‹ All samples' }).waitFor();
      await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
      await dialog.locator('.samples-table').waitFor();
      eq((await apps()).join(' | '), 'Sample (fake) | Gmail | Mail', 'after deleting the open sample');
      await p.keyboard.press('Escape');
      eq(await p.getByRole('dialog').count(), 0, 'Escape closes the list');
    },
  },
  {
    name: 'wrong opens the correction picker',
    url: '/?demo=human&wrong',
    ready: mainDemoShown,
    chunks: { demoStart: true },
    async check(p) {
      eq(await text(p, '.wrong-pick .small'), 'Should have been:', 'picker label');
      await p.getByRole('button', { name: 'Cancel' }).click();
      await p.getByRole('button', { name: 'This was wrong' }).waitFor();
    },
  },
  {
    name: 'model opens the model dialog with the demo status',
    url: '/?demo=x&model',
    ready: (p) => p.getByRole('dialog', { name: 'Local model check' }).waitFor(),
    chunks: { demoStart: true, framework: false },
    async check(p) {
      const d = p.getByRole('dialog', { name: 'Local model check' });
      check((await d.innerText()).includes('676 MB on disk'), 'fast model size');
      check(await d.getByRole('switch', { name: 'Use the local model' }).isChecked(), 'switch on');
      await d.getByRole('button', { name: 'Download careful check (2737 MB)' }).waitFor();
      eq(await text(p, '.chip'), 'On-device · model', 'model chip');
      // The removal question shares the switch's row: the switch's label keeps its one line.
      await d.getByRole('button', { name: 'Remove model…' }).click();
      await d.getByRole('button', { name: 'Keep' }).waitFor();
      const lines = (e) => {
        const r = document.createRange();
        r.selectNodeContents(e);
        return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size;
      };
      eq(
        await d.locator('.model-ready .switch span').evaluate(lines),
        1,
        'lines of the switch label beside the removal question',
      );
      await d.getByRole('button', { name: 'Keep' }).click();
      await p.keyboard.press('Escape');
      await d.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'why opens the pop-over under flag 1',
    url: '/?demo=x&why',
    ready: (p) => p.getByRole('dialog', { name: 'How reliable is this?' }).waitFor(),
    chunks: { demoStart: true },
    async check(p) {
      eq(await p.locator('.why-pop').count(), 1, 'one pop-over');
      eq(await p.locator('.flags li .why-anchor').count(), 1, 'one flag holds it');
      const item = p.locator('.flags li', { has: p.locator('.why-anchor') });
      const quote = await item.locator('.flag-text').innerText();
      const sentence = (await p.locator('.doc-text mark[data-index="1"]').innerText()).trim();
      check(quote.includes(sentence.slice(0, 40)), 'pop-over sits under the flag of sentence 1');
      await p.keyboard.press('Escape');
      await p.locator('.why-pop').waitFor({ state: 'detached' });
    },
  },
];

/** Resolves once every running transition on the page has finished. */
function settled(page) {
  return page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
}

const NOTE = [
  'hey, running late again, sorry!! save me a seat near the window?',
  'the bus just sat there for ages and the driver kept chatting with some guy about football.',
  "I'm like three stops away now, maybe four, hard to tell in the dark lol.",
  'if the soup is gone just order me whatever you are having, I owe you one anyway.',
  "oh and Jo says she can't make it, her kid has a fever again, poor thing.",
  'also my phone is at like 9% so if I go quiet that is why, not ignoring you!',
  'see you in ten, Sam',
].join(' ');

const APP_CASES = [
  {
    name: 'in the app: a front text is read and its band reported; demo keys are ignored',
    label: 'main',
    url: '/?demo=x&model',
    async run(page) {
      await page.waitForFunction(() => window.__listening('front-text') === 1);
      await page.locator('.banner').waitFor();
      await page.evaluate(
        (text) =>
          window.__fire('front-text', {
            pid: 9,
            bundle: 'org.gnome.TextEditor',
            kind: 'window',
            app: 'Text Editor',
            window: 'note.txt',
            text,
          }),
        NOTE,
      );
      await page.locator('.side .band:not(.band-none)').waitFor();
      eq(await text(page, '.doc-head .source'), 'Window text: Text Editor · note.txt', 'source');
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'set_band'));
      const calls = await page.evaluate(() => window.__calls.map((c) => c.cmd));
      eq(calls.filter((c) => c === 'lm_score').length, 1, 'lm_score calls');
      eq(calls.filter((c) => c === 'set_band').length, 1, 'set_band calls');
      eq(calls.includes('emit'), false, 'emitted');
      eq(await page.getByRole('dialog').count(), 0, 'open dialogs');
      check(!(await page.getByRole('button', { name: 'Dialet' }).isDisabled()), 'Dialet enabled in the app');
    },
    chunks: { demoStart: false, framework: true },
  },
  {
    name: 'in the app: a pasted text goes to the floating window, which shows it as received',
    label: 'main',
    url: '/',
    async run(page) {
      await page.waitForFunction(() => window.__listening('front-text') === 1);
      await page.getByRole('button', { name: 'Paste / drop' }).click();
      eq(await page.locator('.banner').count(), 0, 'banner in manual mode');
      await page.getByRole('textbox', { name: 'Text to score' }).fill(NOTE);
      await page.getByRole('button', { name: 'Score text' }).dblclick();
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'emit'));
      const calls = await page.evaluate(() => window.__calls);
      eq(JSON.stringify(calls.filter((c) => c.cmd === 'set_live').map((c) => c.args)), '[{"on":false}]', 'set_live');
      const emits = calls.filter((c) => c.cmd === 'emit');
      eq(emits.length, 1, 'manual-score emits');
      eq(
        `${emits[0].args.to} ${emits[0].args.event} ${emits[0].args.payload.source}`,
        'dialet manual-score Pasted text',
        'emit',
      );
      const payload = emits[0].args.payload;
      const dialet = await page.context().newPage();
      await dialet.setViewportSize({ width: 260, height: 150 });
      await dialet.addInitScript(fakeInternals, 'dialet');
      await dialet.goto(`${page.url().split('?')[0]}?view=dialet`);
      await dialet.waitForFunction(() => window.__listening('manual-score') === 1);
      await dialet.evaluate((p) => window.__fire('manual-score', p), payload);
      await dialet.locator('.dialet .band-word:not(.band-none)').waitFor();
      eq(await text(dialet, '.dialet .mini'), 'Pasted text', 'floating line');
      eq(await text(dialet, '.dialet .band-word'), await text(page, '.side .band'), 'floating band');
      // Its one call: asking the main view for its reading once it listens.
      eq(
        JSON.stringify(await dialet.evaluate(() => window.__calls.map((c) => c.args))),
        JSON.stringify([{ to: 'main', event: 'dialet-opened', payload: null }]),
        'floating view calls',
      );
      await dialet.close();
    },
    chunks: { demoStart: false, framework: true },
  },
];

async function colours(page) {
  return page.evaluate(() => {
    const cs = (el) => getComputedStyle(el);
    return {
      bg: cs(document.querySelector('.app')).backgroundColor,
      panel: cs(document.querySelector('.side')).backgroundColor,
      ink: cs(document.querySelector('.doc-text')).color,
      needle: cs(document.querySelector('.side .needle line')).stroke,
      mark: cs(document.querySelector('.doc-text mark.strong')).backgroundColor,
    };
  });
}

// Each model state the header meets: its name, what differs from MODEL_STATUS, the chip's text.
const CHIP_STATES = [
  ['absent', {}, 'On-device'],
  ['downloading', { state: 'downloading', enabled: true, downloaded: 1000 }, 'On-device'],
  ['on', { state: 'ready', enabled: true }, 'On-device · model'],
  ['off', { state: 'ready', enabled: false }, 'On-device'],
  [
    'unusable',
    { state: 'error', enabled: true, error: 'The model file cannot be used.' },
    'On-device · model not used',
  ],
  ['unusable-off', { state: 'error', enabled: false, error: 'The model file cannot be used.' }, 'On-device'],
];

/**
 * Where the header's controls are: those not wholly inside the header and the window or
 * not the topmost element at their centre (covered, cut off, scrolled away), those
 * whose text is cut, and how many rows they take.
 */
function headerReport() {
  const bar = document.querySelector('.topbar');
  const b = bar.getBoundingClientRect();
  const hidden = [];
  const cut = [];
  const rows = new Set();
  for (const c of bar.querySelectorAll('button')) {
    const r = c.getBoundingClientRect();
    const inside =
      r.left >= Math.max(b.left, 0) - 0.5 &&
      r.right <= Math.min(b.right, innerWidth) + 0.5 &&
      r.top >= b.top - 0.5 &&
      r.bottom <= b.bottom + 0.5;
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    if (!inside || !(hit === c || c.contains(hit))) hidden.push(c.textContent);
    if (c.scrollWidth > c.clientWidth + 0.5) cut.push(c.textContent);
    rows.add(Math.round((r.top + r.bottom) / 8));
  }
  const cs = getComputedStyle(bar);
  return {
    fit: bar.dataset.fit,
    hidden,
    cut,
    rows: rows.size,
    gap: cs.columnGap,
    height: b.height,
    overflows: bar.scrollWidth > bar.clientWidth,
  };
}

async function main() {
  const site = await serve(dist);
  const profile = await mkdtemp(join(tmpdir(), 'orvella-chromium-'));
  await mkdir(artifacts, { recursive: true });
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 880, height: 680 }, // the main window's inner size
  });
  let passed = 0;
  let failed = 0;
  const run = async (name, body) => {
    const page = await context.newPage();
    const scripts = [];
    page.on('request', (r) => {
      if (r.resourceType() === 'script') scripts.push(r.url());
    });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      await body(page, scripts);
      check(errors.length === 0, `page errors: ${errors.join('; ')}`);
      passed += 1;
      console.log(`ok   ${name}`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL ${name}: ${e instanceof Failure ? e.message : (e?.stack ?? e)}`);
    } finally {
      await page.close();
    }
  };

  try {
    for (const c of CASES) {
      await run(c.name, async (page, scripts) => {
        await page.emulateMedia({ colorScheme: 'light' });
        await page.goto(site.url + c.url);
        await c.ready(page);
        await c.check(page);
        const loaded = chunkNames(scripts);
        for (const [chunk, want] of Object.entries(c.chunks)) {
          eq(loaded.has(chunk), want, `chunk ${chunk} loaded`);
        }
      });
    }

    for (const c of APP_CASES) {
      await run(c.name, async (page, scripts) => {
        await page.addInitScript(fakeInternals, c.label);
        await page.goto(site.url + c.url);
        await c.run(page);
        const loaded = chunkNames(scripts);
        for (const [chunk, want] of Object.entries(c.chunks)) {
          eq(loaded.has(chunk), want, `chunk ${chunk} loaded`);
        }
      });
    }

    for (const c of [...KEYBOARD_CASES, ...FIRST_USE_CASES]) {
      await run(c.name, async (page) => {
        if (c.app) await page.addInitScript(fakeInternals, c.app);
        await c.run(page, { site: site.url, artifacts });
      });
    }

    await run('light and dark scheme colours', async (page) => {
      await page.emulateMedia({ colorScheme: 'light' });
      await page.goto(`${site.url}/?demo=x`);
      await mainDemoShown(page);
      const light = await colours(page);
      eq(light.bg, 'rgb(246, 247, 251)', 'light background');
      eq(light.panel, 'rgb(255, 255, 255)', 'light panel');
      eq(light.needle, 'rgb(11, 31, 69)', 'light needle');
      eq(light.mark, 'rgb(255, 210, 189)', 'light strong mark');
      await page.emulateMedia({ colorScheme: 'dark' });
      const dark = await colours(page);
      eq(dark.bg, 'rgb(11, 23, 48)', 'dark background');
      eq(dark.panel, 'rgb(16, 32, 63)', 'dark panel');
      eq(dark.ink, 'rgb(232, 237, 247)', 'dark ink');
      eq(dark.needle, 'rgb(255, 255, 255)', 'dark needle');
      eq(dark.mark, 'rgb(107, 44, 20)', 'dark strong mark');
      await settled(page);
      await page.screenshot({ path: join(artifacts, 'main-view-dark.png') });
    });

    await run(
      'the header keeps one row with every control in view at 1200, 880 and 640 px, in both schemes, whatever the model chip says',
      async (page) => {
        await page.addInitScript(fakeInternals, 'main');
        // Every chip text the header's source holds must show below.
        const source = await readFile(new URL('../src/views/MainHeader.tsx', import.meta.url), 'utf8');
        const texts = new Set(source.match(/'On-device[^']*'/g).map((t) => t.slice(1, -1)));
        const seen = new Set();
        for (const scheme of ['light', 'dark']) {
          await page.emulateMedia({ colorScheme: scheme });
          await page.setViewportSize({ width: 880, height: 680 });
          await page.goto(`${site.url}/`);
          await page.waitForFunction(() => window.__listening('lm-status') === 1);
          const heights = new Set();
          const shot = new Set();
          for (const [state, change, chip] of CHIP_STATES) {
            await page.evaluate((s) => window.__fire('lm-status', s), { ...MODEL_STATUS, ...change });
            await page.getByRole('button', { name: chip, exact: true }).waitFor();
            seen.add(chip);
            for (const [width, height] of [
              [1200, 700],
              [880, 680],
              [640, 480],
            ]) {
              await page.setViewportSize({ width, height });
              await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
              const h = await page.evaluate(headerReport);
              const at = `${width} px, ${scheme}, ${state}`;
              eq(h.hidden.join(), '', `controls out of view at ${at}`);
              eq(h.cut.join(), '', `controls with cut text at ${at}`);
              eq(h.overflows, false, `header overflows at ${at}`);
              eq(h.rows, 1, `rows at ${at} (${h.fit})`);
              heights.add(h.height);
              if (width === 1200) eq(`${h.fit} ${h.gap}`, 'roomy 10px', `the full spacing where it fits (${at})`);
              // Drawn as a glyph or not, the chip is named by its words.
              eq(await page.getByRole('button', { name: chip, exact: true }).count(), 1, `the chip's name at ${at}`);
              if (width <= 880 && !shot.has(`${width} ${chip}`)) {
                shot.add(`${width} ${chip}`);
                await page.locator('.topbar').screenshot({
                  path: join(artifacts, `header-${width}-${scheme}-${state}.png`),
                });
              }
            }
          }
          // The page below never moves when the model's state changes or the window narrows.
          eq([...heights].join(), String([...heights][0]), `header heights, ${scheme}`);
        }
        eq([...seen].sort().join(' | '), [...texts].sort().join(' | '), 'chip texts shown');
      },
    );

    await run('the pop-over shows whole above the view, by its flag, at 880 and 640 px', async (page) => {
      await page.emulateMedia({ colorScheme: 'light' });
      for (const [width, height] of [
        [880, 680],
        [640, 480],
      ]) {
        await page.setViewportSize({ width, height });
        await page.goto(`${site.url}/?demo=x&why`);
        await page.getByRole('dialog', { name: 'How reliable is this?' }).waitFor();
        await settled(page);
        const r = await page.evaluate(() => {
          const pop = document.querySelector('.why-pop').getBoundingClientRect();
          const got = [...document.querySelectorAll('.why-pop button')].find((b) => b.textContent === 'Got it');
          const g = got.getBoundingClientRect();
          const hit = document.elementFromPoint((g.left + g.right) / 2, (g.top + g.bottom) / 2);
          const item = document.querySelector('.why-anchor').closest('li').getBoundingClientRect();
          const list = document.querySelector('.flags').getBoundingClientRect();
          return {
            whole: pop.top >= 0 && pop.left >= 0 && pop.bottom <= innerHeight && pop.right <= innerWidth,
            gotItOnTop: hit === got,
            // the flag's item (its start, when it is taller than the list) is in the list's view
            itemInList: item.top >= list.top - 0.5 && Math.min(item.bottom, item.top + 20) <= list.bottom + 0.5,
          };
        });
        eq(
          JSON.stringify(r),
          JSON.stringify({ whole: true, gotItOnTop: true, itemInList: true }),
          `pop-over at ${width} px`,
        );
        await page.screenshot({ path: join(artifacts, `why-${width}.png`) });
        await page.getByRole('button', { name: 'Got it' }).click();
        await page.locator('.why-pop').waitFor({ state: 'detached' });
      }
      await page.setViewportSize({ width: 880, height: 680 });
    });

    await run("the About wordmark has the header wordmark's style", async (page) => {
      await page.emulateMedia({ colorScheme: 'light' });
      await page.goto(`${site.url}/?demo=x`);
      await page.getByRole('button', { name: 'About' }).click();
      const style = (sel) =>
        page.evaluate((s) => {
          const cs = getComputedStyle(document.querySelector(s));
          return `${cs.fontSize} ${cs.fontWeight}`;
        }, sel);
      eq(await style('.about-dialog .wordmark'), '17px 700', 'About wordmark');
      eq(await style('.topbar .wordmark'), '17px 700', 'header wordmark');
    });

    await run('screenshots of the main and the floating view', async (page) => {
      await page.emulateMedia({ colorScheme: 'light' });
      await page.goto(`${site.url}/?demo=x&why`);
      await page.getByRole('dialog', { name: 'How reliable is this?' }).waitFor();
      await settled(page);
      const header = await page.evaluate(() => {
        const bar = document.querySelector('.topbar');
        return bar.scrollWidth <= bar.clientWidth;
      });
      eq(header, true, 'the header fits the main window');
      const needle = await page.evaluate(() => getComputedStyle(document.querySelector('.side .needle')).transform);
      eq(needle, 'matrix(0.5, 0.866025, -0.866025, 0.5, 0, 0)', 'needle turned to "high" (60 degrees)');
      await page.screenshot({ path: join(artifacts, 'main-view.png') });
      await page.setViewportSize({ width: 260, height: 150 });
      await page.goto(`${site.url}/?demo=human&view=dialet`);
      await page.locator('.dialet .band-word:not(.band-none)').waitFor();
      await settled(page);
      const overflow = await page.evaluate(
        () => document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth,
      );
      eq(overflow, false, 'floating view fits its window');
      await page.screenshot({ path: join(artifacts, 'dialet-view.png') });
    });
  } finally {
    await context.close();
    await site.close();
    await rm(profile, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main().catch((e) => {
  console.error(e);
  console.log('0 passed, 1 failed');
  process.exitCode = 1;
});
