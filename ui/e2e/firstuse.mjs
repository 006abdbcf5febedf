// What stood in a new user's way, checked in Chromium: a reading in progress says so,
// a refused drop says why, the saved-samples list by Home, End, PageUp and PageDown at
// any length, the list says it is loading (or that it failed) until it comes, and where
// the focus goes after "Paste / drop", "Score text", the model switch and a saved
// correction. Screenshots go to the artifacts folder.
import { join } from 'node:path';
import { MODEL_STATUS } from './fake.mjs';

function check(cond, message) {
  if (!cond) throw new Error(message);
}

const NOTE =
  'We finally got the boat out on Sunday, and the wind dropped just as we reached the ' +
  'island, so we rowed the last mile and ate the sandwiches on the rocks.';

const activeInfo = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return {
      tag: el?.tagName ?? '',
      name: (el?.getAttribute('aria-label') || el?.textContent || '').trim().slice(0, 60),
      row: Number(el?.closest('tr')?.getAttribute('aria-rowindex') ?? 0),
    };
  });

const READY = (enabled) => ({
  ...MODEL_STATUS,
  state: 'ready',
  enabled,
  downloaded: MODEL_STATUS.total,
});

const SAMPLES = 50000;
const DAY = 86400000;
// The program names the folder and the cause when a list fails; the dialog shows it as it is.
const WHY_LIST_FAILED =
  'Could not read the samples in ~/.local/share/com.brannick.orvella/feedback: samples.jsonl there is not a regular file.';
// Newest first, the way the program lists them: Dec 17 back to Nov 12.
const JOURNAL = Array.from({ length: SAMPLES }, (_, i) => ({
  id: `s${i}`,
  ts: Date.UTC(2026, 11, 17, 12) - Math.floor((i * 35 * DAY) / SAMPLES),
  source: i % 3 ? 'Mail' : 'Text Editor',
  reading: 'high',
  correction: 'low',
  // Some previews wrap to two lines, so rows differ in height.
  preview: i % 7 ? `saved text number ${i}` : `saved text number ${i}, ${'a longer preview that wraps '.repeat(3)}`,
}));

/** The focused row, and whether it lies wholly inside the list's view. */
const focusedRow = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const row = el?.closest('tr[data-index]');
    const list = document.querySelector('.samples-list');
    if (!row || !list) return { row: 0, inView: false, control: el?.textContent ?? '' };
    const r = row.getBoundingClientRect();
    const l = list.getBoundingClientRect();
    return {
      row: Number(row.getAttribute('aria-rowindex')),
      inView: r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5,
      control: el.classList.contains('del-x') ? 'delete' : 'preview',
    };
  });

/** The first and last rows whose middle lies inside the list's view. */
const rowsInView = (page) =>
  page.evaluate(() => {
    const l = document.querySelector('.samples-list').getBoundingClientRect();
    const seen = [...document.querySelectorAll('.samples-table tbody tr[data-index]')]
      .filter((r) => {
        const b = r.getBoundingClientRect();
        const mid = (b.top + b.bottom) / 2;
        return mid > l.top && mid < l.bottom;
      })
      .map((r) => Number(r.getAttribute('aria-rowindex')));
    return { first: Math.min(...seen), last: Math.max(...seen) };
  });

export const FIRST_USE_CASES = [
  {
    name: 'a reading in progress says "Reading…" with its word count, in a polite live region, until it is shown',
    app: { label: 'main', hold: ['lm_score'] },
    async run(page, { site, artifacts }) {
      await page.goto(`${site}/`);
      await page.getByRole('button', { name: 'Paste / drop' }).click();
      // The box has the focus: typing (or Ctrl+V) goes straight in.
      await page.keyboard.type(NOTE);
      check(
        (await page.getByRole('textbox', { name: 'Text to score' }).inputValue()) === NOTE,
        'typing after "Paste / drop" did not reach the box',
      );
      await page.getByRole('button', { name: 'Score text' }).focus();
      await page.keyboard.press('Enter');
      const status = page.locator('.side [role="status"]');
      await status.getByText('Reading…').waitFor();
      // The button, busy while the reading is worked out, keeps the focus Enter gave it.
      const a = await activeInfo(page);
      check(a.name === 'Score text', `while reading, the focus is on "${a.name}"`);
      check((await status.getAttribute('aria-live')) === 'polite', 'the reading line is no polite live region');
      const said = await status.innerText();
      check(said.replace(/\s+/g, ' ') === 'Reading… 31 words', `the side column says "${said}"`);
      await page.screenshot({ path: join(artifacts, 'firstuse-reading.png') });
      await page.evaluate(() => window.__release('lm_score'));
      await page.locator('.side .band:not(.band-none)').waitFor();
      check(!(await status.innerText()).includes('Reading…'), '"Reading…" stays after the reading');
    },
  },
  {
    name: 'a refused drop says why where the text would have been, and the reading shown stays',
    async run(page, { site, artifacts }) {
      await page.goto(`${site}/?demo=human`);
      await page.locator('.side .band:not(.band-none)').waitFor();
      const before = await page.locator('.doc-text').innerText();
      for (const [name, made, says] of [
        ['big.txt', 'big', 'big.txt is larger than 4 MB'],
        ['empty.txt', 'empty', 'empty.txt is empty'],
        ['binary.txt', 'noise', 'binary.txt is not a text file'],
      ]) {
        await page.evaluate(
          ([name, made]) => {
            const bytes =
              made === 'big'
                ? new Uint8Array(20 * 1000 * 1000).fill(0x61)
                : made === 'empty'
                  ? new Uint8Array(0)
                  : Uint8Array.from({ length: 4096 }, (_, i) => (i * 2654435761) >>> 24);
            const dt = new DataTransfer();
            dt.items.add(new File([bytes], name, { type: 'text/plain' }));
            const app = document.querySelector('.app');
            app.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
            app.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
          },
          [name, made],
        );
        const alert = page.locator('.doc [role="alert"]');
        await alert.getByText(says, { exact: true }).waitFor();
        check((await page.locator('.doc-text').innerText()) === before, `${name}: the reading shown changed`);
        await page.screenshot({ path: join(artifacts, `firstuse-refused-${made}.png`) });
      }
    },
  },
  {
    name: `keyboard: ${SAMPLES} saved samples, Home and End reach the ends at once, PageUp and PageDown move a page, from rows and from "Show in Files"`,
    app: { label: 'main', replies: { feedback_list: JOURNAL } },
    async run(page, { site, artifacts }) {
      await page.goto(`${site}/`);
      await page.getByRole('button', { name: 'Samples', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Saved samples' });
      await dialog.locator('.preview-btn').first().waitFor();
      await dialog.locator('.preview-btn').first().focus();
      const expectRow = async (key, want, where) => {
        await page.keyboard.press(key);
        let r;
        for (let i = 0; i < 50; i++) {
          r = await focusedRow(page);
          if (want(r.row) && r.inView) break;
          await page.waitForTimeout(20);
        }
        check(want(r.row) && r.inView, `${where}: ${key} left the focus on row ${r.row} (in view: ${r.inView})`);
        return r;
      };
      const last = SAMPLES + 1; // aria-rowindex counts the head row
      await expectRow('End', (r) => r === last, 'from the first row');
      await page.screenshot({ path: join(artifacts, 'firstuse-samples-end.png') });
      await expectRow('Home', (r) => r === 2, 'from the last row');
      const { first: top, last: bottom } = await rowsInView(page);
      const shown = bottom - top + 1;
      let at = 2;
      for (let i = 0; i < 3; i++) {
        const r = await expectRow('PageDown', (r) => r > at, `page ${i + 1} down`);
        // A page: about as many rows as the list shows at once.
        check(r.row - at >= shown - 3 && r.row - at <= shown + 3, `PageDown moved ${r.row - at} rows, ${shown} show`);
        at = r.row;
      }
      const r = await expectRow('PageUp', (r) => r < at, 'page up');
      check(at - r.row >= shown - 3, `PageUp moved ${at - r.row} rows`);
      // The delete control keeps its column.
      await page.keyboard.press('Tab');
      check((await focusedRow(page)).control === 'delete', "Tab did not reach the row's delete button");
      const e = await expectRow('End', (r) => r === last, 'from a delete button');
      check(e.control === 'delete', 'End from a delete button left its column');

      // From the head row's "Show in Files": the list scrolls, the focus stays.
      await dialog.getByRole('button', { name: 'Show in Files' }).focus();
      await page.keyboard.press('Home');
      await page.waitForFunction(() => document.querySelector('.samples-list').scrollTop === 0);
      check((await rowsInView(page)).first === 2, 'Home from "Show in Files" did not show the first sample');
      await page.keyboard.press('End');
      await page.waitForFunction((n) => !!document.querySelector(`.samples-table tr[aria-rowindex="${n}"]`), last);
      for (let i = 0; i < 50 && (await rowsInView(page)).last !== last; i++) await page.waitForTimeout(20);
      check((await rowsInView(page)).last === last, 'End from "Show in Files" did not show the last sample');
      check((await activeInfo(page)).name === 'Show in Files', 'End from "Show in Files" moved the focus');
      await page.screenshot({ path: join(artifacts, 'firstuse-samples-show-in-files-end.png') });
      await page.keyboard.press('PageUp');
      await page.waitForFunction(() => {
        const l = document.querySelector('.samples-list');
        return l.scrollTop + l.clientHeight < l.scrollHeight - 2;
      });
      const up = await rowsInView(page);
      check(
        up.last < last && up.last >= last - shown - 3,
        `PageUp from "Show in Files" shows rows ${up.first}–${up.last}`,
      );
      await page.keyboard.press('PageDown');
      for (let i = 0; i < 50 && (await rowsInView(page)).last !== last; i++) await page.waitForTimeout(20);
      check((await rowsInView(page)).last === last, 'PageDown from "Show in Files" did not go back down');
    },
  },
  {
    name: `${SAMPLES} saved samples: until the list comes the dialog says it is loading, never that there are none`,
    app: { label: 'main', replies: { feedback_list: JOURNAL }, hold: ['feedback_list'] },
    async run(page, { site, artifacts }) {
      await page.goto(`${site}/`);
      await page.getByRole('button', { name: 'Samples', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Saved samples' });
      const status = dialog.getByRole('status');
      await status.getByText('Loading saved samples…', { exact: true }).waitFor();
      check((await dialog.getAttribute('aria-busy')) === 'true', 'the loading dialog is not marked busy');
      const said = (await dialog.innerText()).replace(/\s+/g, ' ');
      check(!said.includes('No saved samples yet'), `while loading, the dialog says: ${said}`);
      check((await dialog.getByRole('heading').innerText()).trim() === 'Saved samples', 'a count shows while loading');
      check(
        await dialog.getByRole('button', { name: 'Delete all' }).isDisabled(),
        '"Delete all" enabled while loading',
      );
      await page.screenshot({ path: join(artifacts, 'firstuse-samples-loading.png') });
      await page.evaluate(() => window.__release('feedback_list'));
      await dialog.locator('.preview-btn').first().waitFor();
      check((await dialog.getByRole('heading').innerText()).includes(String(SAMPLES)), 'the count after loading');
      check((await dialog.getAttribute('aria-busy')) === null, 'the dialog stays busy after loading');
      check((await dialog.getByRole('status').count()) === 0, 'the loading line stays');
      check(!(await dialog.getByRole('button', { name: 'Delete all' }).isDisabled()), '"Delete all" disabled');
      await page.screenshot({ path: join(artifacts, 'firstuse-samples-loaded.png') });
    },
  },
  {
    name: 'saved samples: a list that fails says so, not that there are none',
    app: { label: 'main', rejects: { feedback_list: WHY_LIST_FAILED } },
    async run(page, { site, artifacts }) {
      await page.goto(`${site}/`);
      await page.getByRole('button', { name: 'Samples', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Saved samples' });
      const alert = dialog.getByRole('alert');
      await alert.waitFor();
      const says = await alert.innerText();
      check(says === WHY_LIST_FAILED, `the failure reads "${says}"`);
      check(!(await dialog.innerText()).includes('No saved samples yet'), 'a failed list reads as empty');
      check((await dialog.getAttribute('aria-busy')) === null, 'a failed list leaves the dialog busy');
      await page.screenshot({ path: join(artifacts, 'firstuse-samples-failed.png') });
    },
  },
  {
    name: 'keyboard: Space on "Use the local model" keeps the focus on the switch',
    app: {
      label: 'main',
      replies: { lm_status: READY(true), lm_set_enabled: READY(false) },
      hold: ['lm_set_enabled'],
    },
    async run(page, { site }) {
      await page.goto(`${site}/`);
      await page.getByRole('button', { name: 'On-device · model' }).click();
      const sw = page.getByRole('switch', { name: 'Use the local model' });
      await sw.focus();
      await page.keyboard.press('Space');
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'lm_set_enabled'));
      check((await activeInfo(page)).tag === 'INPUT', 'the focus left the switch while the command ran');
      await page.evaluate(() => window.__release('lm_set_enabled'));
      await page.waitForFunction(() => !document.querySelector('[role="switch"]').checked);
      const a = await activeInfo(page);
      check(
        a.tag === 'INPUT' && (await sw.evaluate((el) => el === document.activeElement)),
        `after the switch moved, the focus is on ${a.tag} "${a.name}"`,
      );
    },
  },
  {
    name: 'keyboard: after a correction is saved the focus stays at the correction control',
    async run(page, { site, artifacts }) {
      await page.goto(`${site}/?demo=x&wrong`);
      const low = page.getByRole('button', { name: 'Low', exact: true });
      await low.focus();
      await page.keyboard.press('Enter');
      await page.getByText('Saved, thanks').waitFor();
      let a = await activeInfo(page);
      check(a.name === 'Saved, thanks', `after saving, the focus is on "${a.name}"`);
      await page.screenshot({ path: join(artifacts, 'firstuse-correction-saved.png') });
      await page.getByRole('button', { name: 'This was wrong' }).waitFor();
      a = await activeInfo(page);
      check(a.name === 'This was wrong', `once the note went, the focus is on "${a.name}"`);
      // And the picker by keyboard: Enter opens it with the focus on its first choice.
      await page.keyboard.press('Enter');
      a = await activeInfo(page);
      check(a.name === 'Low', `the open picker has the focus on "${a.name}"`);
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      a = await activeInfo(page);
      check(a.name === 'Cancel', `Tab through the picker reached "${a.name}"`);
      await page.keyboard.press('Enter');
      a = await activeInfo(page);
      check(a.name === 'This was wrong', `after Cancel, the focus is on "${a.name}"`);
    },
  },
];
