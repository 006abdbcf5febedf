// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { AI_SAMPLE, HUMAN_SAMPLE } from '../../src/demo/demoTexts';
import { MAX_DROP_BYTES } from '../../src/views/drop';
import { MainView } from '../../src/views/MainView';
import { DEMO_MODEL_STATUS } from '../../src/views/modelStatus';
import type { FrontText } from '../../src/views/frontText';
import { deferred, installFakeBridge, type FakeBridge } from './fakeBridge';

const FRONT: FrontText = {
  pid: 42,
  bundle: 'org.gnome.TextEditor',
  kind: 'window',
  app: 'Text Editor',
  window: 'notes.txt',
  text: HUMAN_SAMPLE,
};
const FRONT_SOURCE = 'Window text: Text Editor · notes.txt';

let bridge: FakeBridge;

async function mountMain() {
  render(
    <StrictMode>
      <MainView />
    </StrictMode>,
  );
  // Listeners register once the event module has loaded; strict mode's first set is removed.
  await waitFor(() => expect(bridge.listening('front-text')).toBe(1));
}

const source = () => document.querySelector('.doc-head .source')?.textContent;
const band = () => document.querySelector('.side .band')?.textContent;

async function paste(text: string) {
  if (!screen.queryByRole('textbox', { name: 'Text to score' })) {
    fireEvent.click(screen.getByRole('button', { name: 'Paste / drop' }));
  }
  fireEvent.change(screen.getByRole('textbox', { name: 'Text to score' }), { target: { value: text } });
  fireEvent.click(screen.getByRole('button', { name: 'Score text' }));
}

beforeEach(() => {
  bridge = installFakeBridge('main');
});
afterEach(() => {
  cleanup();
  bridge.remove();
});

describe('MainView in the app', () => {
  test('one front text: one lm_score, one set_band, nothing emitted', async () => {
    await mountMain();
    bridge.fire('front-text', FRONT);
    await waitFor(() => expect(source()).toBe(FRONT_SOURCE));
    expect(bridge.named('lm_score')).toEqual([{ cmd: 'lm_score', args: { text: HUMAN_SAMPLE } }]);
    expect(bridge.named('set_band')).toEqual([{ cmd: 'set_band', args: { band: 'low' } }]);
    expect(bridge.emits).toEqual([]);
    expect(band()).toBe('Low');
  });

  test('a model that cannot be used: the header and the reading say it was not used', async () => {
    const why = 'The model file cannot be used (null result from llama cpp). Download it again to use the local model.';
    bridge.reply('lm_score', () => Promise.reject('load: null result from llama cpp'));
    await mountMain();
    bridge.fire('lm-status', { ...DEMO_MODEL_STATUS, state: 'error', enabled: true, error: why });
    await waitFor(() => expect(document.querySelector('.chip')?.textContent).toBe('On-device · model not used'));
    bridge.fire('front-text', FRONT);
    await waitFor(() => expect(source()).toBe(FRONT_SOURCE));
    expect(document.querySelector('.model-note')?.textContent).toBe(
      'The local model was not used: its file cannot be used. This reading is the style check alone.',
    );
    // A refusal that is no fault ("too short") says nothing; a model switched off neither.
    bridge.reply('lm_score', () => Promise.reject('too short'));
    bridge.fire('lm-status', { ...DEMO_MODEL_STATUS, state: 'error', enabled: false, error: why });
    bridge.fire('front-text', { ...FRONT, text: AI_SAMPLE });
    await waitFor(() => expect(band()).toBe('High'));
    expect(document.querySelector('.model-note')).toBeNull();
    expect(document.querySelector('.chip')?.textContent).toBe('On-device');
  });

  test('a paste stops live reading and mirrors one manual reading to the floating window', async () => {
    await mountMain();
    await paste(AI_SAMPLE);
    await waitFor(() => expect(source()).toBe('Pasted text'));
    expect(bridge.named('set_live')).toEqual([{ cmd: 'set_live', args: { on: false } }]);
    expect(bridge.named('set_band')).toEqual([{ cmd: 'set_band', args: { band: 'high' } }]);
    expect(bridge.emits).toHaveLength(1);
    const [emit] = bridge.emits;
    expect(emit?.label).toBe('dialet');
    expect(emit?.event).toBe('manual-score');
    expect(emit?.payload).toMatchObject({ source: 'Pasted text', text: AI_SAMPLE, result: { band: 'high' } });
  });

  test('front texts in manual mode wait; "Back to live" scores the last one and the band follows', async () => {
    await mountMain();
    await paste(AI_SAMPLE);
    await waitFor(() => expect(source()).toBe('Pasted text'));
    bridge.fire('front-text', FRONT);
    expect(bridge.named('lm_score')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Back to live' }));
    await waitFor(() => expect(source()).toBe(FRONT_SOURCE));
    expect(bridge.named('lm_score').map((c) => c.args.text)).toEqual([AI_SAMPLE, HUMAN_SAMPLE]);
    expect(bridge.named('set_band').map((c) => c.args.band)).toEqual(['high', 'low']);
    expect(bridge.named('set_live').map((c) => c.args.on)).toEqual([false, true]);
    expect(screen.queryByRole('textbox', { name: 'Text to score' })).toBeNull();
    expect(bridge.emits).toHaveLength(1);
  });

  test('"Back to live" with no front text keeps the manual reading', async () => {
    await mountMain();
    await paste(AI_SAMPLE);
    await waitFor(() => expect(source()).toBe('Pasted text'));
    fireEvent.click(screen.getByRole('button', { name: 'Back to live' }));
    await waitFor(() => expect(bridge.named('set_live').map((c) => c.args.on)).toEqual([false, true]));
    expect([source(), band()]).toEqual(['Pasted text', 'High']);
    expect(bridge.named('lm_score')).toHaveLength(1);
  });

  test('readings that finish in reverse order: the newest wins and the stale one sets no band', async () => {
    const pending = [deferred(), deferred()];
    let i = 0;
    bridge.reply('lm_score', () => pending[i++]!.promise);
    await mountMain();
    bridge.fire('front-text', FRONT); // slow live reading
    await paste(AI_SAMPLE); // newer manual reading
    expect(bridge.named('lm_score')).toHaveLength(2);
    await act(async () => pending[1]!.resolve(null));
    await waitFor(() => expect(source()).toBe('Pasted text'));
    await act(async () => pending[0]!.resolve(null));
    expect([source(), band()]).toEqual(['Pasted text', 'High']);
    expect(document.querySelector('.doc-text')?.textContent).toBe(AI_SAMPLE);
    expect(bridge.named('set_band').map((c) => c.args.band)).toEqual(['high']);
  });

  test('a reading that takes a while says so where its result will show, then shows it', async () => {
    const slow = deferred();
    bridge.reply('lm_score', () => slow.promise);
    await mountMain();
    await paste('One two three, four five.');
    const verdict = () => document.querySelector('.side [role="status"]');
    await waitFor(() => expect(verdict()?.textContent).toBe('Reading…5 words'));
    expect(verdict()?.getAttribute('aria-live')).toBe('polite');
    await act(async () => slow.resolve(null));
    expect(verdict()?.textContent).toMatch(/^(Low|Mixed|High)/);
    expect(source()).toBe('Pasted text');
  });

  test('a quick reading never flashes "Reading…"', async () => {
    await mountMain();
    const seen: string[] = [];
    const watch = new MutationObserver(() => seen.push(band() ?? ''));
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    await paste(AI_SAMPLE);
    await waitFor(() => expect(band()).toBe('High'));
    await new Promise((r) => setTimeout(r, 300));
    watch.disconnect();
    expect(seen).not.toContain('Reading…');
  });

  test("the floating window's opening is answered with the reading shown, or not at all before one", async () => {
    await mountMain();
    await waitFor(() => expect(bridge.listening('dialet-opened')).toBe(1));
    bridge.fire('dialet-opened', null);
    expect(bridge.emits).toEqual([]);
    bridge.fire('front-text', { ...FRONT, kind: 'selection' });
    await waitFor(() => expect(band()).toBe('Low'));
    bridge.fire('dialet-opened', null);
    await paste(AI_SAMPLE);
    await waitFor(() => expect(band()).toBe('High'));
    bridge.fire('dialet-opened', null);
    const answers = () => bridge.emits.filter((e) => e.event === 'main-reading');
    await waitFor(() => expect(answers().map((e) => e.label)).toEqual(['dialet', 'dialet']));
    expect(answers()[0]?.payload).toMatchObject({
      line: 'Selection',
      source: 'Text Editor',
      text: HUMAN_SAMPLE,
      result: { band: 'low' },
    });
    expect(answers()[1]?.payload).toMatchObject({
      line: 'Pasted text',
      source: 'Pasted text',
      text: AI_SAMPLE,
      result: { band: 'high' },
    });
  });

  test('a refused drop says why beside the reading it leaves shown; the next reading clears it', async () => {
    await mountMain();
    await waitFor(() => expect(bridge.listening('file-drop')).toBe(1));
    await paste(AI_SAMPLE);
    await waitFor(() => expect(source()).toBe('Pasted text'));
    bridge.fire('file-drop', {
      files: [{ name: 'big.txt', type: 'text/plain', size: 20e6, content: null }],
      text: null,
    });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('big.txt is larger than 4 MB'));
    expect([source(), band(), document.querySelector('.doc-text')?.textContent]).toEqual([
      'Pasted text',
      'High',
      AI_SAMPLE,
    ]);
    bridge.fire('file-drop', { files: [{ name: 'gone.txt', type: '', content: null }], text: null });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('gone.txt could not be read'));
    await paste(HUMAN_SAMPLE);
    await waitFor(() => expect(band()).toBe('Low'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  test('a double click on "Score text" scores once', async () => {
    const slow = deferred();
    bridge.reply('lm_score', () => slow.promise);
    await mountMain();
    fireEvent.click(screen.getByRole('button', { name: 'Paste / drop' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Text to score' }), { target: { value: AI_SAMPLE } });
    const button = screen.getByRole('button', { name: 'Score text' });
    fireEvent.click(button);
    fireEvent.click(button);
    await act(async () => slow.resolve(null));
    await waitFor(() => expect(source()).toBe('Pasted text'));
    expect(bridge.named('lm_score')).toHaveLength(1);
    expect(bridge.named('set_live')).toHaveLength(1);
    expect(bridge.emits).toHaveLength(1);
  });

  test('the second click of a double click scores nothing, even after a fast first reading', async () => {
    await mountMain();
    fireEvent.click(screen.getByRole('button', { name: 'Paste / drop' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Text to score' }), { target: { value: AI_SAMPLE } });
    fireEvent.click(screen.getByRole('button', { name: 'Score text' }), { detail: 1 });
    await waitFor(() => expect(source()).toBe('Pasted text'));
    await waitFor(() => expect(bridge.emits).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Score text' }), { detail: 2 });
    await act(async () => {});
    expect(bridge.named('lm_score')).toHaveLength(1);
    expect(bridge.named('set_live')).toHaveLength(1);
    expect(bridge.emits).toHaveLength(1);
  });

  test('"Score text" is disabled for a blank box', async () => {
    await mountMain();
    fireEvent.click(screen.getByRole('button', { name: 'Paste / drop' }));
    const button = screen.getByRole('button', { name: 'Score text' });
    for (const value of ['', '  \n\t', '\u3000\u00a0']) {
      fireEvent.change(screen.getByRole('textbox', { name: 'Text to score' }), { target: { value } });
      expect(button).toHaveProperty('disabled', true);
    }
    fireEvent.change(screen.getByRole('textbox', { name: 'Text to score' }), { target: { value: ' a ' } });
    expect(button).toHaveProperty('disabled', false);
  });

  type Banner = { name: string; reply: () => Promise<unknown>; events?: boolean[]; manual?: boolean; shown: boolean };
  test.each<Banner>([
    { name: 'before the reply', reply: () => new Promise(() => {}), shown: false },
    { name: 'reply false', reply: async () => false, shown: true },
    { name: 'reply true', reply: async () => true, shown: false },
    { name: 'failed reply', reply: async () => Promise.reject('no'), shown: false },
    { name: 'reply that is not a boolean', reply: async () => 'false', shown: false },
    { name: 'reply false, then ax-status true', reply: async () => false, events: [true], shown: false },
    { name: 'reply true, then ax-status false', reply: async () => true, events: [false], shown: true },
    { name: 'no reply yet, ax-status false', reply: () => new Promise(() => {}), events: [false], shown: true },
    { name: 'reply false in manual mode', reply: async () => false, manual: true, shown: false },
  ])('accessibility banner: $name', async ({ reply, events = [], manual = false, shown }) => {
    bridge.reply('ax_trusted', reply);
    await mountMain();
    await act(async () => {});
    for (const v of events) bridge.fire('ax-status', v);
    if (manual) fireEvent.click(screen.getByRole('button', { name: 'Paste / drop' }));
    const banner = document.querySelector('.banner');
    expect(banner !== null).toBe(shown);
    if (banner) {
      expect(banner.textContent).toContain('Turn on assistive technologies in Settings › Accessibility');
      fireEvent.click(within(banner as HTMLElement).getByRole('button', { name: 'Open Settings' }));
      await waitFor(() => expect(bridge.named('open_ax_settings')).toHaveLength(1));
    }
  });

  const file = (body: BlobPart, name: string, type: string) => new File([body], name, { type });
  const big = 'x'.repeat(MAX_DROP_BYTES + 1);
  const WIDE = 'Ünïcode notes, saved by an editor that writes two bytes a letter.';
  const utf16 = (text: string, littleEndian: boolean) => {
    const out = new DataView(new ArrayBuffer(2 + text.length * 2));
    out.setUint16(0, 0xfeff, littleEndian);
    for (let i = 0; i < text.length; i++) out.setUint16(2 + i * 2, text.charCodeAt(i), littleEndian);
    return new Uint8Array(out.buffer);
  };
  // The start of a program: a header with NUL bytes, then readable names in between.
  const program = new Uint8Array([
    0x7f,
    0x45,
    0x4c,
    0x46,
    2,
    1,
    1,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    ...new TextEncoder().encode(' main printf words that read like text '.repeat(20)),
  ]);
  // Bytes with no NUL that still read as nothing (compressed data, say).
  const noise = Uint8Array.from({ length: 600 }, (_, i) => 0x80 + ((i * 37) % 0x7f));
  // A letter saved in Latin-1: its accents come out wrong, the rest still reads as text.
  const latin1 = Uint8Array.from('Caf\xe9 cr\xe8me, deux fois, et un th\xe9 pour la table du fond.', (c) =>
    c.charCodeAt(0),
  );
  // label null: nothing is scored; refused: what the page then says, in the text's place.
  type Drop = { name: string; files: File[]; plain: string; label: string | null; text?: string; refused?: string };
  const drops: Drop[] = [
    {
      name: 'a .MD file without a media type',
      files: [file('Notes from the trip to the coast.', 'trip.MD', '')],
      plain: '',
      label: 'trip.MD',
      text: 'Notes from the trip to the coast.',
    },
    {
      name: 'any text/ media type',
      files: [file('col a,col b', 'data.bin', 'text/csv')],
      plain: '',
      label: 'data.bin',
    },
    {
      name: 'markup is scored as raw text',
      files: [file('<p>Hello <b>there</b></p>', 'page.HTML', '')],
      plain: '',
      label: 'page.HTML',
      text: '<p>Hello <b>there</b></p>',
    },
    {
      name: 'UTF-8 content, byte order mark dropped',
      files: [file('\ufeffCafé crème, deux fois.', 'menu.txt', 'text/plain')],
      plain: '',
      label: 'menu.txt',
      text: 'Café crème, deux fois.',
    },
    {
      name: 'only the first file counts',
      files: [file('x', 'pic.png', 'image/png'), file('words', 'b.txt', 'text/plain')],
      plain: '',
      label: null,
      refused: 'pic.png is not a text file',
    },
    {
      name: 'an image with no plain text',
      files: [file('\x89PNG', 'pic.png', 'image/png')],
      plain: '',
      label: null,
      refused: 'pic.png is not a text file',
    },
    {
      name: 'an image with plain text',
      files: [file('\x89PNG', 'pic.png', 'image/png')],
      plain: 'A caption that was dragged along.',
      label: 'Dropped text',
    },
    {
      name: 'a text file beyond the bound',
      files: [file(big, 'big.txt', 'text/plain')],
      plain: '',
      label: null,
      refused: 'big.txt is larger than 4 MB',
    },
    {
      name: 'a text file beyond the bound, with plain text',
      files: [file(big, 'big.txt', 'text/plain')],
      plain: 'The path of the file.',
      label: 'Dropped text',
    },
    {
      name: 'plain text alone',
      files: [],
      plain: 'Some dragged words here.',
      label: 'Dropped text',
      text: 'Some dragged words here.',
    },
    { name: 'blank plain text', files: [], plain: ' \n ', label: null },
    {
      name: 'an empty text file',
      files: [file('', 'empty.txt', 'text/plain')],
      plain: '',
      label: null,
      refused: 'empty.txt is empty',
    },
    {
      name: 'a blank text file',
      files: [file(' \n\t ', 'blank.md', '')],
      plain: '',
      label: null,
      refused: 'blank.md is empty',
    },
    {
      name: 'a program renamed .txt',
      files: [file(program, 'notes.txt', 'text/plain')],
      plain: '',
      label: null,
      refused: 'notes.txt is not a text file',
    },
    {
      name: 'a program renamed .txt, with plain text',
      files: [file(program, 'notes.txt', '')],
      plain: 'The path of the file.',
      label: 'Dropped text',
    },
    {
      name: 'bytes that are mostly no text',
      files: [file(noise, 'binary.txt', '')],
      plain: '',
      label: null,
      refused: 'binary.txt is not a text file',
    },
    {
      name: 'UTF-16 LE with its byte order mark',
      files: [file(utf16(WIDE, true), 'wide.txt', 'text/plain')],
      plain: '',
      label: 'wide.txt',
      text: WIDE,
    },
    {
      name: 'UTF-16 BE with its byte order mark',
      files: [file(utf16(WIDE, false), 'wide-be.txt', '')],
      plain: '',
      label: 'wide-be.txt',
      text: WIDE,
    },
    {
      name: 'Latin-1 text still reads as text',
      files: [file(latin1, 'menu.txt', '')],
      plain: '',
      label: 'menu.txt',
      text: 'Caf\ufffd cr\ufffdme, deux fois, et un th\ufffd pour la table du fond.',
    },
  ];

  // The same rules whether the page gets a DOM drop or the program's "file-drop"
  // event (which carries no content for a file it did not read).
  async function dropOnPage(files: File[], plain: string) {
    const app = document.querySelector('.app') as HTMLElement;
    const dataTransfer = { files, getData: (t: string) => (t === 'text/plain' ? plain : ''), types: ['Files'] };
    expect(fireEvent.dragOver(app, { dataTransfer })).toBe(false); // the page takes the drop, not the web view
    await act(async () => {
      fireEvent.drop(app, { dataTransfer });
    });
  }
  async function dropFromProgram(files: File[], plain: string) {
    const entries = await Promise.all(
      files.map(async (f) => ({
        name: f.name,
        type: f.type,
        size: f.size,
        content: f.size > MAX_DROP_BYTES ? null : Buffer.from(await f.arrayBuffer()).toString('base64'),
      })),
    );
    bridge.fire('file-drop', { files: entries, text: plain === '' ? null : plain });
  }

  test.each(
    drops.flatMap((d) => [
      { ...d, via: 'the page' },
      { ...d, via: 'the program' },
    ]),
  )('drop through $via: $name', async ({ files, plain, label, text, refused, via }) => {
    await mountMain();
    await waitFor(() => expect(bridge.listening('file-drop')).toBe(1));
    // Words typed earlier stay in the box only when the drop scores nothing.
    fireEvent.click(screen.getByRole('button', { name: 'Paste / drop' }));
    const box = screen.getByRole('textbox', { name: 'Text to score' }) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'Earlier pasted words.' } });
    await (via === 'the page' ? dropOnPage(files, plain) : dropFromProgram(files, plain));
    const said = () => document.querySelector('.doc [role="alert"]')?.textContent ?? null;
    if (label === null) {
      await act(async () => {});
      expect(bridge.named('set_live')).toEqual([]);
      expect(bridge.named('lm_score')).toEqual([]);
      expect(box.value).toBe('Earlier pasted words.');
      expect(said()).toBe(refused ?? null);
      return;
    }
    expect(said()).toBe(null);
    await waitFor(() => expect(source()).toBe(label));
    expect(bridge.named('set_live')).toEqual([{ cmd: 'set_live', args: { on: false } }]);
    expect(bridge.emits.map((e) => (e.payload as { source: string }).source)).toEqual([label]);
    const scored = bridge.named('lm_score')[0]?.args.text;
    if (text !== undefined) expect(scored).toBe(text);
    expect(box.value).toBe(scored);
  });

  test('a malformed file-drop payload is ignored', async () => {
    await mountMain();
    await waitFor(() => expect(bridge.listening('file-drop')).toBe(1));
    for (const bad of [null, 'x', { files: 'a.txt' }, { files: [{ name: 1, type: '' }] }])
      bridge.fire('file-drop', bad);
    bridge.fire('file-drop', { files: [{ name: 'a.txt', type: 'text/plain', content: '%%not base64' }], text: null });
    await act(async () => {});
    expect(bridge.named('lm_score')).toEqual([]);
  });

  test('header buttons: "Dialet" toggles the floating window, "Live window" turns live reading on', async () => {
    await mountMain();
    fireEvent.click(screen.getByRole('button', { name: 'Dialet' }));
    await waitFor(() => expect(bridge.named('toggle_dialet')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Live window' }));
    await waitFor(() => expect(bridge.named('set_live')).toEqual([{ cmd: 'set_live', args: { on: true } }]));
  });

  test('a mail front text is cleaned before scoring', async () => {
    await mountMain();
    const mail = {
      ...FRONT,
      kind: 'mail',
      app: 'Thunderbird',
      window: 'Re: Saturday',
      text: `${HUMAN_SAMPLE}\n\nOn Fri, Ann wrote:\n> quoted`,
    };
    bridge.fire('front-text', mail);
    await waitFor(() => expect(source()).toBe('Open message: Thunderbird · Re: Saturday'));
    expect(bridge.named('lm_score')[0]?.args.text).toBe(HUMAN_SAMPLE);
  });
});

describe('MainView outside the app', () => {
  beforeEach(() => bridge.remove());

  test('starts live and waiting, without a banner; pasting still scores', async () => {
    render(
      <StrictMode>
        <MainView />
      </StrictMode>,
    );
    expect(screen.getByText('Waiting for text')).toBeTruthy();
    expect(screen.getByText('Switch to a window with some text.')).toBeTruthy();
    expect(screen.getByText('Nothing scored yet.')).toBeTruthy();
    expect(screen.getByRole('img').getAttribute('aria-label')).toBe('No text scored yet');
    expect(document.querySelector('.banner')).toBeNull();
    expect(screen.getByRole('button', { name: 'Dialet' })).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: 'Paste / drop' }));
    expect(screen.getByText('Paste or drop text to score it.')).toBeTruthy();
    await paste(HUMAN_SAMPLE);
    await waitFor(() => expect(band()).toBe('Low'));
    expect(screen.getByText('0 flagged sentences')).toBeTruthy();
  });

  test('one flag reads in the singular; a new reading clears the highlighted flag', async () => {
    render(<MainView />);
    await paste(
      'It is important to note that the bus leaves at nine. We packed sandwiches and two flasks. Nobody forgot the map.',
    );
    await waitFor(() => expect(document.querySelector('.doc-head .muted')?.textContent).toBe('1 flagged sentence'));
    fireEvent.mouseEnter(document.querySelector('mark')!);
    expect(document.querySelectorAll('.on.hl')).toHaveLength(1);
    await paste(
      'It is important to note that the bus leaves at ten. We packed sandwiches and two flasks. Nobody forgot the map.',
    );
    await waitFor(() => expect(document.querySelector('.doc-text')?.textContent).toContain('at ten'));
    expect(document.querySelectorAll('mark.on')).toHaveLength(0);
  });

  test('the demo scores its text at once and opens what its keys ask for', async () => {
    render(
      <StrictMode>
        <MainView demo={{ text: AI_SAMPLE, why: true, samples: false, wrong: true, model: true }} />
      </StrictMode>,
    );
    await waitFor(() => expect(band()).toBe('High'));
    expect(source()).toBe('Sample text (fake)');
    expect(screen.getByRole('dialog', { name: 'How reliable is this?' })).toBeTruthy();
    expect(document.querySelector('.why-anchor')?.closest('li')?.querySelector('.flag-text')?.textContent).toContain(
      'It is important to note',
    );
    expect(screen.getByRole('dialog', { name: 'Local model check' })).toBeTruthy();
    expect(document.querySelector('.chip')?.textContent).toBe('On-device · model');
    expect(screen.getByText('Should have been:')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'High' })).toHaveProperty('disabled', true);
  });
});

describe('MainView dialogs and the keyboard', () => {
  const dialogOf = (name: string) => screen.queryByRole('dialog', { name });
  const press = (key: string, shiftKey = false) =>
    fireEvent.keyDown(document.activeElement ?? document.body, { key, shiftKey });
  const inside = (name: string) => !!dialogOf(name)?.contains(document.activeElement);
  const tabbables = (d: HTMLElement) =>
    [...d.querySelectorAll<HTMLElement>('button, input, textarea, [href]')].filter(
      (e) => !(e as HTMLButtonElement).disabled,
    );

  type Row = { dialog: string; opener: string; escapeCloses: boolean };
  test.each<Row>([
    { dialog: 'About Orvella', opener: 'About', escapeCloses: true },
    { dialog: 'Local model check', opener: 'On-device', escapeCloses: true },
    { dialog: 'Chrome companion', opener: 'Chrome', escapeCloses: false },
    { dialog: 'Saved samples', opener: 'Samples', escapeCloses: true },
    { dialog: 'Sign in to Maplewick', opener: 'Account', escapeCloses: true },
  ])(
    '$dialog takes the focus, keeps Tab inside and gives it back to "$opener"',
    async ({ dialog, opener, escapeCloses }) => {
      bridge.reply('feedback_list', async () => [
        { id: 'a', ts: 1, source: 'Mail', reading: 'high', correction: 'low', preview: 'words' },
      ]);
      await mountMain();
      const button = screen.getByRole('button', { name: opener });
      button.focus();
      fireEvent.click(button);
      const d = await screen.findByRole('dialog', { name: dialog });
      await act(async () => {});
      expect(inside(dialog)).toBe(true);

      // At either end, Tab and Shift+Tab wrap around inside the dialog.
      const all = tabbables(d);
      all.at(-1)!.focus();
      press('Tab');
      expect(document.activeElement).toBe(all[0]);
      press('Tab', true);
      expect(document.activeElement).toBe(all.at(-1));

      press('Escape');
      if (!escapeCloses) {
        expect(dialogOf(dialog)).not.toBeNull();
        fireEvent.click(within(d).getByRole('button', { name: 'Close' }));
      }
      await waitFor(() => expect(dialogOf(dialog)).toBeNull());
      expect(document.activeElement).toBe(button);
    },
  );

  test('Escape closes only the topmost dialog: samples from the tray over the account panel', async () => {
    const summary = { id: 'a', ts: 1, source: 'Mail', reading: 'high', correction: 'low', preview: 'the saved words' };
    bridge.reply('feedback_list', async () => [summary]);
    bridge.reply('feedback_get', async () => ({ ...summary, text: 'the saved words in full', flags: [], scorer: 'x' }));
    await mountMain();
    const account = screen.getByRole('button', { name: 'Account' });
    account.focus();
    fireEvent.click(account);
    await act(async () => {});
    expect(inside('Sign in to Maplewick')).toBe(true);

    // Twice: once from the list, once with a sample open (it goes back to the list first).
    for (const withSample of [false, true]) {
      bridge.fire('open-samples', null);
      const preview = await screen.findByRole('button', { name: 'the saved words' });
      expect(inside('Saved samples')).toBe(true);
      if (withSample) {
        fireEvent.click(preview);
        await screen.findByText('the saved words in full');
        press('Escape');
        expect(screen.queryByText('the saved words in full')).toBeNull();
        await waitFor(() => expect(document.activeElement?.textContent).toBe('the saved words'));
      }
      expect(dialogOf('Saved samples')).not.toBeNull();
      press('Escape');
      await waitFor(() => expect(dialogOf('Saved samples')).toBeNull());
      expect(dialogOf('Sign in to Maplewick')).not.toBeNull();
      expect(inside('Sign in to Maplewick')).toBe(true);
    }
    press('Escape');
    await waitFor(() => expect(dialogOf('Sign in to Maplewick')).toBeNull());
    expect(document.activeElement).toBe(account);
  });

  test.each([
    { name: 'a settings program started', reply: async () => null, help: false },
    {
      name: 'no settings program could be started',
      reply: () => Promise.reject('no accessibility settings for this desktop'),
      help: true,
    },
  ])('"Open Settings" when $name', async ({ reply, help }) => {
    bridge.reply('ax_trusted', async () => false);
    bridge.reply('open_ax_settings', reply);
    await mountMain();
    const banner = (await waitFor(() => document.querySelector('.banner'))) as HTMLElement;
    fireEvent.click(within(banner).getByRole('button', { name: 'Open Settings' }));
    await act(async () => {});
    expect(banner.textContent).toContain('Turn on assistive technologies in Settings › Accessibility');
    expect(banner.textContent?.includes('gsettings set org.gnome.desktop.interface toolkit-accessibility true')).toBe(
      help,
    );
  });
});
