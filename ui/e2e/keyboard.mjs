// The page by keyboard in Chromium: dialogs take the focus, keep Tab inside and give it
// back; Escape closes only the topmost; every control's focus ring shows (3:1 or more
// against what lies behind it, not cut off), in both schemes; and the failures that used
// to read as success, as the user sees them. Screenshots go to the artifacts folder.
import { join } from 'node:path';

function check(cond, message) {
  if (!cond) throw new Error(message);
}

const SCHEMES = ['light', 'dark'];

/**
 * In the page: the focused control, the dialog it is in, its focus ring, the contrast of
 * the ring against what lies behind it, and whether a scrolling or clipping box cuts it.
 */
function focusReport() {
  const el = document.activeElement;
  if (!el || el === document.body)
    return { name: '(nothing)', dialog: null, style: 'none', width: 0, contrast: 0, clipped: false };
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return [0, 0, 0, 0];
    const [r, g, b, a = 1] = m[1]
      .split(/[\s,/]+/)
      .filter(Boolean)
      .map(Number);
    return [r, g, b, a];
  };
  // The colour behind a point of `node`: its own and its ancestors' backgrounds, composed.
  const behind = (node) => {
    const layers = [];
    for (let n = node; n; n = n.parentElement) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let out = [255, 255, 255];
    for (const [r, g, b, a] of layers.reverse())
      out = [r * a + out[0] * (1 - a), g * a + out[1] * (1 - a), b * a + out[2] * (1 - a)];
    return out;
  };
  const lum = (rgb) =>
    rgb
      .map((v) => v / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const cs = getComputedStyle(el);
  const width = parseFloat(cs.outlineWidth) || 0;
  const offset = parseFloat(cs.outlineOffset) || 0;
  const ring = parse(cs.outlineColor);
  // A ring drawn outside the control lies on its surroundings; one drawn inside on its fill.
  const contrast = ratio(ring.slice(0, 3), behind(offset < 0 ? el : el.parentElement));
  const grow = Math.max(0, offset + width);
  const r = el.getBoundingClientRect();
  const box = { left: r.left - grow, top: r.top - grow, right: r.right + grow, bottom: r.bottom + grow };
  let clipped = box.left < -0.5 || box.top < -0.5 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5;
  for (let n = el.parentElement; n && !clipped; n = n.parentElement) {
    const s = getComputedStyle(n);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const a = n.getBoundingClientRect();
    const left = a.left + n.clientLeft;
    const top = a.top + n.clientTop;
    clipped =
      box.left < left - 0.5 ||
      box.top < top - 0.5 ||
      box.right > left + n.clientWidth + 0.5 ||
      box.bottom > top + n.clientHeight + 0.5;
  }
  const d = el.closest('[role="dialog"]');
  const label = d
    ? (d.getAttribute('aria-label') ?? document.getElementById(d.getAttribute('aria-labelledby'))?.textContent)
    : null;
  const name = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || el.tagName)
    .trim()
    .slice(0, 40);
  return { name, dialog: label, style: cs.outlineStyle, width, contrast, clipped };
}

function checkRing(r, where) {
  check(r.style !== 'none' && r.width >= 2, `${where}: "${r.name}" shows no focus ring (${r.style}, ${r.width}px)`);
  check(r.contrast >= 3, `${where}: the focus ring of "${r.name}" has contrast ${r.contrast.toFixed(2)}, under 3:1`);
  check(!r.clipped, `${where}: the focus ring of "${r.name}" is cut off`);
}

const focused = (page) => page.evaluate(focusReport);
const activeText = (page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');
const dialogCount = (page) => page.getByRole('dialog').count();

/** Tabs forward and back round the dialog's controls: focus never leaves, every ring shows. */
async function walkDialog(page, name, where) {
  const dialog = page.getByRole('dialog', { name, exact: true });
  const n = await dialog.evaluate(
    (d) => [...d.querySelectorAll('button, input, textarea, select, a[href]')].filter((e) => !e.disabled).length,
  );
  check(n > 0, `${where}: no control in the dialog`);
  for (const key of ['Tab', 'Shift+Tab']) {
    const seen = [];
    for (let i = 0; i < n + 1; i++) {
      await page.keyboard.press(key);
      const r = await focused(page);
      check(r.dialog === name, `${where}: ${key} ${i + 1} put the focus on "${r.name}", outside the dialog`);
      checkRing(r, where);
      seen.push(r.name);
    }
    // One more than the count of controls wraps round to the first one again.
    check(seen[n] === seen[0], `${where}: ${key} did not wrap round (${seen.join(' | ')})`);
  }
}

async function openByKeyboard(page, opener, dialog, where) {
  await page.getByRole('button', { name: opener, exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: dialog, exact: true }).waitFor();
  const r = await focused(page);
  check(r.dialog === dialog, `${where}: opening left the focus on "${r.name}"`);
}

async function closedWithFocusOn(page, dialog, opener, where) {
  await page.getByRole('dialog', { name: dialog, exact: true }).waitFor({ state: 'detached' });
  const t = await activeText(page);
  check(t === opener, `${where}: after closing, the focus is on "${t}", not "${opener}"`);
}

// Each dialog: how to open it, and whether Escape closes it.
const DIALOGS = [
  { name: 'About Orvella', opener: 'About', escape: true, shot: 'about' },
  { name: 'Local model check', opener: 'On-device · model', escape: true, shot: 'model' },
  { name: 'Chrome companion', opener: 'Chrome', escape: false, shot: 'companion' },
  { name: 'Saved samples', opener: 'Samples', escape: true, shot: 'samples' },
  { name: 'Sign in to Maplewick', opener: 'Account', escape: true, shot: 'account' },
];

export const KEYBOARD_CASES = [
  {
    name: 'keyboard: every control of the main view shows a focus ring that reads, in both schemes',
    async run(page, { site, artifacts }) {
      for (const scheme of SCHEMES) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.goto(`${site}/?demo=x&wrong&why`);
        await page.getByRole('dialog', { name: 'How reliable is this?' }).waitFor();
        const first = [];
        for (let i = 0; i < 80; i++) {
          await page.keyboard.press('Tab');
          const r = await focused(page);
          if (r.name === '(nothing)') continue;
          if (first.includes(r.name) && r.name === first[0]) break;
          first.push(r.name);
          checkRing(r, `main view, ${scheme}`);
          if (r.name === 'Live window' || r.name === 'Paste / drop') {
            await page.locator('.topbar').screenshot({
              path: join(artifacts, `focus-switch-${r.name === 'Live window' ? 'live' : 'paste'}-${scheme}.png`),
            });
          }
        }
        for (const want of [
          'On-device',
          'Live window',
          'Paste / drop',
          'Samples',
          'Text to score',
          'Back to live',
          'Low',
          'Cancel',
          'How reliable is this?',
          'Got it',
        ]) {
          check(
            first.some((n) => n.startsWith(want)),
            `main view, ${scheme}: Tab never reached "${want}" (${first.join(' | ')})`,
          );
        }
      }
    },
  },
  {
    name: 'keyboard: each dialog takes the focus, keeps Tab inside and gives the focus back; Escape closes the topmost only',
    async run(page, { site, artifacts }) {
      for (const scheme of SCHEMES) {
        await page.emulateMedia({ colorScheme: scheme });
        // Two dialogs open at start, the samples dialog on top: one Escape each.
        await page.goto(`${site}/?demo=x&model&samples`);
        await page
          .getByRole('dialog', { name: 'Saved samples' })
          .locator('.samples-table tbody tr[data-index]')
          .first()
          .waitFor();
        check((await dialogCount(page)) === 2, `${scheme}: two dialogs at start`);
        await page.keyboard.press('Escape');
        await page.getByRole('dialog', { name: 'Saved samples' }).waitFor({ state: 'detached' });
        check((await dialogCount(page)) === 1, `${scheme}: Escape closed more than the samples dialog`);
        await page.keyboard.press('Escape');
        await page.getByRole('dialog', { name: 'Local model check' }).waitFor({ state: 'detached' });

        for (const d of DIALOGS) {
          const where = `${d.name}, ${scheme}`;
          await openByKeyboard(page, d.opener, d.name, where);
          await walkDialog(page, d.name, where);
          await page.screenshot({ path: join(artifacts, `focus-${d.shot}-${scheme}.png`) });
          if (d.name === 'Saved samples') {
            // A sample opened by keyboard, then Escape back to the list, on the same row.
            const dialog = page.getByRole('dialog', { name: d.name });
            await dialog.locator('.preview-btn').nth(1).focus();
            await page.keyboard.press('Enter');
            await dialog.getByRole('button', { name: '‹ All samples' }).waitFor();
            await walkDialog(page, d.name, `${where}, a sample open`);
            await page.keyboard.press('Escape');
            await dialog.locator('.samples-table').waitFor();
            const back = await page.evaluate(() => document.activeElement?.closest('tr')?.dataset.index);
            check(back === '1', `${where}: back from the sample, the focus is on row ${back}, not 1`);
          }
          await page.keyboard.press('Escape');
          if (!d.escape) {
            check((await dialogCount(page)) === 1, `${where}: Escape closed it`);
            await page.getByRole('dialog', { name: d.name }).getByRole('button', { name: 'Close' }).focus();
            await page.keyboard.press('Enter');
          }
          await closedWithFocusOn(page, d.name, d.opener, where);
        }
      }
    },
  },
  {
    name: 'keyboard in the app: Saved Samples from the tray over the account panel, then Escape, Escape',
    app: {
      label: 'main',
      replies: {
        ov_account_get_secret: null,
        feedback_list: [
          {
            id: 'b',
            ts: 1797000000000,
            source: 'Mail',
            reading: 'high',
            correction: 'low',
            preview: 'a second saved text',
          },
          {
            id: 'a',
            ts: 1796000000000,
            source: 'Notes',
            reading: 'mixed',
            correction: 'high',
            preview: 'a first saved text',
          },
        ],
        feedback_get: {
          id: 'a',
          ts: 1796000000000,
          source: 'Notes',
          reading: 'mixed',
          correction: 'high',
          text: 'a first saved text, whole',
          flags: [],
          scorer: 'x',
        },
      },
    },
    async run(page, { site }) {
      await page.goto(`${site}/`);
      await page.waitForFunction(() => window.__listening('open-samples') === 1);
      for (const withSample of [false, true]) {
        await openByKeyboard(page, 'Account', 'Sign in to Maplewick', 'account panel');
        await page.evaluate(() => window.__fire('open-samples', null));
        const samples = page.getByRole('dialog', { name: 'Saved samples' });
        await samples.locator('.preview-btn').first().waitFor();
        check((await focused(page)).dialog === 'Saved samples', 'the samples dialog did not take the focus');
        if (withSample) {
          await samples.locator('.preview-btn').nth(1).focus();
          await page.keyboard.press('Enter');
          await samples.getByText('a first saved text, whole').waitFor();
          await page.keyboard.press('Escape');
          await samples.locator('.samples-table').waitFor();
          check((await dialogCount(page)) === 2, 'Escape from the open sample closed a dialog');
        }
        await page.keyboard.press('Escape');
        await samples.waitFor({ state: 'detached' });
        check((await dialogCount(page)) === 1, 'Escape closed the account panel with the samples dialog');
        check(
          (await focused(page)).dialog === 'Sign in to Maplewick',
          'the focus did not go back into the account panel',
        );
        await page.keyboard.press('Escape');
        await closedWithFocusOn(page, 'Sign in to Maplewick', 'Account', 'account panel');
      }
    },
  },
  {
    name: 'keyboard in the app: 500 saved samples, only the rows in view rendered, walked row by row with Tab',
    app: {
      label: 'main',
      replies: {
        feedback_list: Array.from({ length: 500 }, (_, i) => ({
          id: `s${i}`,
          ts: 1797000000000 - i * 60000,
          source: i % 2 ? 'Mail' : 'Notes',
          reading: 'high',
          correction: 'low',
          preview: `saved text number ${i}`,
        })),
        feedback_get: {
          id: 's40',
          ts: 1797000000000 - 40 * 60000,
          source: 'Notes',
          reading: 'high',
          correction: 'low',
          text: 'saved text number 40, whole',
          flags: [],
          scorer: 'x',
        },
      },
    },
    async run(page, { site, artifacts }) {
      await page.goto(`${site}/`);
      await openByKeyboard(page, 'Samples', 'Saved samples', 'samples');
      const dialog = page.getByRole('dialog', { name: 'Saved samples' });
      await dialog.locator('.preview-btn').first().waitFor();
      check(
        (await dialog.locator('table').getAttribute('aria-rowcount')) === '501',
        'the table does not give its row count',
      );
      await dialog.locator('.preview-btn').first().focus();
      const at = () =>
        page.evaluate(() => {
          const row = document.activeElement?.closest('tr');
          return {
            row: Number(row?.getAttribute('aria-rowindex')),
            rows: document.querySelectorAll('.samples-table tbody tr[data-index]').length,
          };
        });
      // Two controls a row: 80 presses walk 40 rows down, past every row first rendered.
      for (let i = 1; i <= 80; i++) {
        await page.keyboard.press('Tab');
        const r = await at();
        check(r.row === 2 + Math.floor(i / 2), `Tab ${i} landed on row ${r.row}`);
        check(r.rows < 60, `${r.rows} rows in the document`);
        checkRing(await focused(page), `samples row ${r.row}`);
      }
      await page.screenshot({ path: join(artifacts, 'samples-500-rows.png') });
      // Open the sample and come back: the list starts again at its top, and the focus
      // goes back to the row it came from, rendered again for it.
      await page.keyboard.press('Enter');
      await dialog.getByText('saved text number 40, whole').waitFor();
      await page.keyboard.press('Escape');
      await dialog.locator('.samples-table').waitFor();
      await page.waitForFunction(() => document.activeElement?.textContent === 'saved text number 40');
      check((await at()).row === 42, 'back from the sample on another row');
      for (let i = 79; i >= 0; i--) {
        await page.keyboard.press('Shift+Tab');
        check((await at()).row === 2 + Math.floor(i / 2), `Shift+Tab back to ${i}`);
      }
      check(
        (await page.evaluate(() => document.activeElement?.textContent)) === 'saved text number 0',
        'back to the first row',
      );
    },
  },
  {
    name: "keyboard: the floating view's controls show their ring on navy",
    async run(page, { site }) {
      await page.setViewportSize({ width: 260, height: 150 });
      for (const scheme of SCHEMES) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.goto(`${site}/?demo=human&view=dialet`);
        await page.getByRole('button', { name: 'This was wrong' }).waitFor();
        await page.keyboard.press('Tab');
        checkRing(await focused(page), `floating view, ${scheme}`);
        // The open picker keeps the focus, on its first choice; Tab walks the rest.
        await page.keyboard.press('Enter');
        checkRing(await focused(page), `floating view picker, ${scheme}`);
        for (let i = 0; i < 2; i++) {
          await page.keyboard.press('Tab');
          checkRing(await focused(page), `floating view picker, ${scheme}`);
        }
      }
      await page.setViewportSize({ width: 880, height: 680 });
    },
  },
  {
    name: 'in the app: no settings program could be started, so the banner says how to turn assistive technologies on',
    app: {
      label: 'main',
      replies: { ax_trusted: false },
      rejects: { open_ax_settings: 'no accessibility settings could be started' },
    },
    async run(page, { site, artifacts }) {
      for (const scheme of SCHEMES) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.goto(`${site}/`);
        const banner = page.locator('.banner');
        await banner.getByRole('button', { name: 'Open Settings' }).focus();
        await page.keyboard.press('Enter');
        await banner.getByText('gsettings set org.gnome.desktop.interface toolkit-accessibility true').waitFor();
        checkRing(await focused(page), `banner, ${scheme}`);
        await page.screenshot({ path: join(artifacts, `banner-no-settings-${scheme}.png`) });
      }
    },
  },
  {
    name: 'in the app: the companion dialog says the extension channel is off, and why',
    app: {
      label: 'main',
      replies: {
        ext_info: {
          port: 47613,
          token: 'f'.repeat(32),
          listening: false,
          error: 'Address already in use (os error 98)',
          port_taken: true,
        },
      },
    },
    async run(page, { site, artifacts }) {
      for (const scheme of SCHEMES) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.goto(`${site}/`);
        await openByKeyboard(page, 'Chrome', 'Chrome companion', `companion, ${scheme}`);
        const alert = page.getByRole('dialog', { name: 'Chrome companion' }).getByRole('alert');
        await alert.waitFor();
        const said = await alert.innerText();
        check(
          said.includes('The extension channel is off.') && said.includes('Another program is using port 47613.'),
          `companion says: ${said}`,
        );
        check(
          !(await page.getByRole('dialog').innerText()).includes('ffff'),
          'the pairing code shows while the channel is off',
        );
        await page.keyboard.press('Tab');
        await page.screenshot({ path: join(artifacts, `companion-channel-off-${scheme}.png`) });
      }
    },
  },
  {
    name: 'in the app: a sign-in without a web browser ends signed out and says so',
    app: {
      label: 'main',
      openUrlFails: true,
      replies: { ov_account_get_secret: null, ov_account_listen: 41234, ov_account_device_name: 'Test Laptop' },
    },
    async run(page, { site, artifacts }) {
      await signInFails(
        page,
        site,
        artifacts,
        'no-browser',
        'No web browser could be opened to sign in. You are not signed in.',
      );
    },
  },
  {
    name: 'in the app: a sign-in whose token request cannot reach the service ends signed out and says so',
    app: {
      label: 'main',
      signInCallback: true,
      replies: { ov_account_get_secret: null, ov_account_listen: 41234, ov_account_device_name: 'Test Laptop' },
    },
    async run(page, { site, artifacts }) {
      await page.route('**/api/token', (route) => route.abort('connectionrefused'));
      await signInFails(
        page,
        site,
        artifacts,
        'unreachable',
        'The Maplewick account service could not be reached. You are not signed in.',
      );
    },
  },
];

async function signInFails(page, site, artifacts, shot, says) {
  for (const scheme of SCHEMES) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.goto(`${site}/`);
    await openByKeyboard(page, 'Account', 'Sign in to Maplewick', `account, ${scheme}`);
    const panel = page.getByRole('dialog', { name: 'Sign in to Maplewick' });
    await panel.getByRole('button', { name: 'Sign in with a passkey…' }).click();
    await panel.getByRole('status').getByText(says).waitFor();
    check(
      !(await panel.innerText()).includes('in the browser window that just opened'),
      `${shot}: the waiting body shows`,
    );
    check(
      await panel.getByRole('button', { name: 'Sign in with a passkey…' }).isEnabled(),
      `${shot}: sign-in is not offered again`,
    );
    check(
      (await page.evaluate(() => window.__opened.length)) === 1,
      `${shot}: the authorize address was not handed to the opener once`,
    );
    await page.screenshot({ path: join(artifacts, `signin-${shot}-${scheme}.png`) });
  }
}
