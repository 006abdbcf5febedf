// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode, useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AboutDialog } from '../../src/views/AboutDialog';
import { CompanionDialog } from '../../src/views/CompanionDialog';
import { ModelDialog } from '../../src/views/ModelDialog';
import { DEMO_MODEL_STATUS, type CarefulStatus, type LmStatus, type ModelState } from '../../src/views/modelStatus';
import { useModelStatus } from '../../src/views/useModelStatus';
import { deferred, installFakeBridge, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge('main');
});
afterEach(() => {
  cleanup();
  bridge.remove();
});

const status = (state: ModelState, over: Partial<LmStatus> = {}, careful: Partial<CarefulStatus> = {}): LmStatus => ({
  ...DEMO_MODEL_STATUS,
  enabled: state === 'ready',
  downloaded: 0,
  state,
  ...over,
  careful: { ...DEMO_MODEL_STATUS.careful, ...careful },
});

// The model dialog as the main view uses it: status from the hook, commands through it.
function ModelHarness() {
  const { status: s, request } = useModelStatus(false);
  return (
    <>
      <output data-testid="state">{s ? `${s.state}/${s.enabled}/${s.careful.state}` : 'none'}</output>
      <ModelDialog status={s} request={request} onClose={() => {}} />
    </>
  );
}

async function mountModel(initial: LmStatus | null) {
  bridge.reply('lm_status', async () => initial);
  render(
    <StrictMode>
      <ModelHarness />
    </StrictMode>,
  );
  await waitFor(() => expect(bridge.listening('lm-status')).toBe(1));
  await waitFor(() =>
    expect(screen.getByTestId('state').textContent).toBe(
      initial ? `${initial.state}/${initial.enabled}/${initial.careful.state}` : 'none',
    ),
  );
}

const DAMAGED = 'The model file is damaged. Download it again to use the local model.';
const CAREFUL_DAMAGED = 'A careful-check model file is damaged. Download the careful check again to use it.';

const dialogText = () => screen.getByRole('dialog', { name: 'Local model check' }).textContent ?? '';
const button = (name: string) => screen.queryByRole('button', { name });

describe('ModelDialog by state', () => {
  type Row = { name: string; s: LmStatus | null; shows: string[]; hides: string[] };
  test.each<Row>([
    {
      name: 'no status',
      s: null,
      shows: ['Model controls are available in the desktop app.'],
      hides: ['Download model', 'Careful check', 'License'],
    },
    {
      name: 'absent',
      s: status('absent', {}, { state: 'ready', enabled: true }),
      shows: [
        'Download model (676 MB)',
        '676 MB on disk, about 1 GB of memory while on',
        'Apache-2.0 (free, open weights)',
        'One download from huggingface.co, only when you press Download.',
      ],
      hides: ['Careful check', 'Use the local model', 'Cancel'],
    },
    {
      name: 'error',
      s: status('error', { error: 'Download cancelled.' }),
      shows: ['Download cancelled.', 'Download model (676 MB)'],
      hides: ['Careful check'],
    },
    {
      name: 'error after a failed download: nothing there to remove',
      s: status('error', { error: 'Download cancelled.', downloaded: 337855408 }),
      shows: ['Download cancelled.', 'Download model (676 MB)'],
      hides: ['Remove model…', 'Use the local model'],
    },
    {
      name: 'error with the whole file there: it can be removed',
      s: status('error', { enabled: true, error: DAMAGED, downloaded: 675710816 }),
      shows: [DAMAGED, 'Download model (676 MB)', 'Remove model…'],
      hides: ['Use the local model', 'Careful check', 'Checking'],
    },
    {
      name: 'checking',
      s: status('checking', { enabled: true, downloaded: 675710816 }),
      shows: ['Checking the model file…'],
      hides: ['Download model', 'Use the local model', 'Remove model…', 'Careful check'],
    },
    {
      name: 'downloading half',
      s: status('downloading', { downloaded: 337855408 }),
      shows: ['338 MB of 676 MB · 50%', 'Cancel'],
      hides: ['Download model', 'Careful check'],
    },
    {
      name: 'ready, careful absent',
      s: status('ready'),
      shows: [
        'Use the local model',
        'Remove model…',
        'Careful check (optional, slower)',
        'Qwen2.5-1.5B base + Instruct (Q6_K GGUF), Apache-2.0, 2737 MB). In our tests',
        'on an 8-core x86 virtual machine (AMD EPYC), 500 words took about 15 seconds instead of 2.7.',
        'Download careful check (2737 MB)',
      ],
      hides: ['Use the careful check', 'Cancel'],
    },
    {
      name: 'ready, careful downloading',
      s: status('ready', {}, { state: 'downloading', downloaded: 3000000000 }),
      shows: ['3000 MB of 2737 MB · 100%', 'Cancel'],
      hides: ['Download careful check'],
    },
    {
      name: 'ready, careful error',
      s: status('ready', {}, { state: 'error', error: 'size mismatch' }),
      shows: ['size mismatch', 'Download careful check (2737 MB)'],
      hides: ['Use the careful check'],
    },
    {
      name: 'ready, careful ready',
      s: status('ready', {}, { state: 'ready', enabled: false }),
      shows: ['Use the careful check', 'Remove'],
      hides: ['Download careful check'],
    },
    {
      name: 'ready, careful checking',
      s: status('ready', {}, { state: 'checking', downloaded: 2736918112 }),
      shows: ["Checking the careful check's files…"],
      hides: ['Download careful check', 'Use the careful check'],
    },
    {
      name: 'ready, careful files there but unusable',
      s: status('ready', {}, { state: 'error', error: CAREFUL_DAMAGED, downloaded: 2736918112 }),
      shows: [CAREFUL_DAMAGED, 'Download careful check (2737 MB)', 'Remove'],
      hides: ['Use the careful check'],
    },
  ])('$name', async ({ s, shows, hides }) => {
    await mountModel(s);
    for (const t of shows) expect(dialogText()).toContain(t);
    for (const t of hides) expect(dialogText()).not.toContain(t);
  });
});

describe('ModelDialog actions', () => {
  test('a double click on Download starts one download; its reply replaces the status', async () => {
    const reply = deferred();
    bridge.reply('lm_download', () => reply.promise);
    await mountModel(status('absent'));
    const b = button('Download model (676 MB)')!;
    fireEvent.click(b);
    fireEvent.click(b);
    await act(async () => reply.resolve(status('downloading')));
    await waitFor(() => expect(screen.getByTestId('state').textContent).toBe('downloading/false/absent'));
    expect(bridge.named('lm_download')).toHaveLength(1);
  });

  test.each([
    ['Download model (676 MB)', status('absent'), 'lm_download'],
    ['Download careful check (2737 MB)', status('ready'), 'lm_download_careful'],
    ['Remove', status('ready', {}, { state: 'ready' }), 'lm_remove_careful'],
    [
      'Remove',
      status('ready', {}, { state: 'error', error: CAREFUL_DAMAGED, downloaded: 2736918112 }),
      'lm_remove_careful',
    ],
  ])('the second click of a double click on "%s" does nothing, even after a fast reply', async (name, s, cmd) => {
    await mountModel(s);
    fireEvent.click(button(name)!, { detail: 1 });
    await waitFor(() => expect(bridge.named(cmd)).toHaveLength(1));
    await act(async () => {});
    fireEvent.click(button(name)!, { detail: 2 });
    await act(async () => {});
    expect(bridge.named(cmd)).toHaveLength(1);
  });

  test('a double click on a switch sends one change', async () => {
    bridge.reply('lm_set_enabled', async () => status('ready', { enabled: false }));
    await mountModel(status('ready'));
    const sw = screen.getByRole('switch', { name: 'Use the local model' });
    fireEvent.click(sw, { detail: 1 });
    await waitFor(() => expect((sw as HTMLInputElement).checked).toBe(false));
    fireEvent.click(sw, { detail: 2 });
    await act(async () => {});
    expect(bridge.named('lm_set_enabled')).toEqual([{ cmd: 'lm_set_enabled', args: { on: false } }]);
  });

  test('"Keep" invokes nothing; "Delete" removes once', async () => {
    await mountModel(status('ready'));
    fireEvent.click(button('Remove model…')!);
    expect(dialogText()).toContain('Delete the 676 MB model file? Delete · Keep');
    // The focus goes with the question, to its safe answer, and back once it is answered.
    expect(document.activeElement).toBe(button('Keep'));
    fireEvent.click(button('Keep')!);
    expect(button('Remove model…')).toBeTruthy();
    expect(document.activeElement).toBe(button('Remove model…'));
    fireEvent.click(button('Remove model…')!);
    const del = button('Delete')!;
    fireEvent.click(del);
    fireEvent.click(del);
    await waitFor(() => expect(bridge.named('lm_remove')).toHaveLength(1));
    await act(async () => {});
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c !== 'lm_status')).toEqual(['lm_remove']);
  });

  test('switches send the new position and move only with a new status', async () => {
    bridge.reply('lm_set_enabled', () => new Promise(() => {}));
    await mountModel(status('ready', {}, { state: 'ready', enabled: true }));
    const sw = screen.getByRole('switch', { name: 'Use the local model' }) as HTMLInputElement;
    fireEvent.click(sw);
    await waitFor(() =>
      expect(bridge.named('lm_set_enabled')).toEqual([{ cmd: 'lm_set_enabled', args: { on: false } }]),
    );
    expect(sw.checked).toBe(true);
    fireEvent.click(screen.getByRole('switch', { name: 'Use the careful check' }));
    await waitFor(() =>
      expect(bridge.named('lm_set_careful')).toEqual([{ cmd: 'lm_set_careful', args: { on: false } }]),
    );
    bridge.fire('lm-status', status('ready', { enabled: false }, { state: 'ready', enabled: false }));
    expect(sw.checked).toBe(false);
  });

  test('careful "Remove" removes at once; "Cancel" cancels', async () => {
    await mountModel(status('downloading', {}, { state: 'ready' }));
    fireEvent.click(button('Cancel')!);
    await waitFor(() => expect(bridge.named('lm_cancel')).toHaveLength(1));
    bridge.fire('lm-status', status('ready', {}, { state: 'ready' }));
    fireEvent.click(button('Remove')!);
    await waitFor(() => expect(bridge.named('lm_remove_careful')).toHaveLength(1));
  });

  const READ_ONLY = 'Could not save to ~/.local/share/com.brannick.orvella: the folder is read-only.';
  test.each([
    ['Download model (676 MB)', 'button', status('absent'), 'lm_download', READ_ONLY, false],
    [
      'Use the local model',
      'switch',
      status('ready'),
      'lm_set_enabled',
      `${READ_ONLY} The change lasts only until Orvella quits.`,
      false,
    ],
    [
      'Use the careful check',
      'switch',
      status('ready', {}, { state: 'ready' }),
      'lm_set_careful',
      `${READ_ONLY} The change lasts only until Orvella quits.`,
      true,
    ],
    ['Remove', 'button', status('ready', {}, { state: 'ready' }), 'lm_remove_careful', READ_ONLY, true],
  ] as const)(
    'a failed "%s" says why beside it, and the status is read again',
    async (name, role, s, cmd, shown, careful) => {
      bridge.reply(cmd, () => Promise.reject(READ_ONLY));
      await mountModel(s);
      const statusReads = bridge.named('lm_status').length;
      fireEvent.click(screen.getByRole(role, { name }));
      const alert = await screen.findByRole('alert');
      expect(alert.textContent).toBe(shown);
      expect(!!alert.closest('.careful')).toBe(careful);
      await waitFor(() => expect(bridge.named('lm_status')).toHaveLength(statusReads + 1));
      expect(screen.getByTestId('state').textContent).toBe(`${s.state}/${s.enabled}/${s.careful.state}`);
    },
  );

  test('the message goes with the next action', async () => {
    let fail = true;
    bridge.reply('lm_set_enabled', () => (fail ? Promise.reject(READ_ONLY) : Promise.resolve(status('ready'))));
    await mountModel(status('ready'));
    fireEvent.click(screen.getByRole('switch', { name: 'Use the local model' }));
    await screen.findByRole('alert');
    fail = false;
    fireEvent.click(screen.getByRole('switch', { name: 'Use the local model' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  test('a model file that cannot be used shows why once, and is removed from the dialog', async () => {
    bridge.reply('lm_remove', async () => status('absent', { downloaded: 675710816 }));
    await mountModel(status('error', { enabled: true, error: DAMAGED, downloaded: 675710816 }));
    expect(dialogText().split(DAMAGED)).toHaveLength(2);
    expect(button('Download model (676 MB)')).toBeTruthy();
    expect(screen.queryByRole('switch', { name: 'Use the local model' })).toBeNull();
    fireEvent.click(button('Remove model…')!);
    expect(dialogText()).toContain('Delete the 676 MB model file? Delete · Keep');
    fireEvent.click(button('Delete')!);
    await waitFor(() => expect(screen.getByTestId('state').textContent).toBe('absent/false/absent'));
    expect(bridge.named('lm_remove')).toHaveLength(1);
    expect(dialogText()).not.toContain(DAMAGED);
    expect(button('Remove model…')).toBeNull();
  });

  test('opening the dialog reads the status afresh: a file put in place since shows as being checked', async () => {
    // The main view keeps the status; the dialog opens later.
    function ViewWithDialog() {
      const { status: s, request } = useModelStatus(false);
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            open
          </button>
          {open && <ModelDialog status={s} request={request} onClose={() => setOpen(false)} />}
        </>
      );
    }
    bridge.reply('lm_status', async () => status('absent', { enabled: true }));
    render(<ViewWithDialog />);
    await waitFor(() => expect(bridge.named('lm_status')).toHaveLength(1));
    bridge.reply('lm_status', async () => status('checking', { enabled: true, downloaded: 675710816 }));
    fireEvent.click(button('open')!);
    expect((await screen.findByText('Checking the model file…')).getAttribute('role')).toBe('status');
    expect(button('Download model (676 MB)')).toBeNull();
    bridge.fire('lm-status', status('error', { enabled: true, error: DAMAGED, downloaded: 675710816 }));
    expect(dialogText()).toContain(DAMAGED);
    expect(button('Remove model…')).toBeTruthy();
  });
});

describe('useModelStatus', () => {
  test('a reply that arrives after a newer "lm-status" event does not overwrite it', async () => {
    const first = deferred();
    bridge.reply('lm_status', () => first.promise);
    render(<ModelHarness />);
    await waitFor(() => expect(bridge.listening('lm-status')).toBe(1));
    bridge.fire('lm-status', status('downloading'));
    await act(async () => first.resolve(status('absent')));
    expect(screen.getByTestId('state').textContent).toBe('downloading/false/absent');

    const later = deferred();
    bridge.reply('lm_set_careful', () => later.promise);
    bridge.fire('lm-status', status('ready', {}, { state: 'ready' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Use the careful check' }));
    await waitFor(() => expect(bridge.named('lm_set_careful')).toHaveLength(1));
    bridge.fire('lm-status', status('ready', {}, { state: 'downloading' }));
    await act(async () => later.resolve(status('ready', {}, { state: 'ready', enabled: true })));
    expect(screen.getByTestId('state').textContent).toBe('ready/true/downloading');
  });

  test('outside the app the demo status is kept and the buttons invoke nothing', async () => {
    bridge.remove();
    function Demo() {
      const { status: s, request } = useModelStatus(true);
      return <ModelDialog status={s} request={request} onClose={() => {}} />;
    }
    render(<Demo />);
    expect(dialogText()).toContain('676 MB on disk');
    fireEvent.click(screen.getByRole('switch', { name: 'Use the local model' }));
    fireEvent.click(button('Download careful check (2737 MB)')!);
    await act(async () => {});
    expect((screen.getByRole('switch', { name: 'Use the local model' }) as HTMLInputElement).checked).toBe(true);
    expect(bridge.calls).toEqual([]);
  });
});

describe('Escape and the backdrop', () => {
  test.each([
    ['Local model check', true],
    ['About Orvella', true],
    ['Chrome companion', false],
  ])('%s: Escape closes it: %s; a backdrop click closes it, a panel click does not', (name, escapes) => {
    const onClose = vi.fn();
    if (name === 'Local model check')
      render(<ModelDialog status={null} request={async () => null} onClose={onClose} />);
    else if (name === 'About Orvella') render(<AboutDialog onClose={onClose} />);
    else render(<CompanionDialog onClose={onClose} />);
    const panel = screen.getByRole('dialog', { name });
    fireEvent.click(panel);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(escapes ? 1 : 0);
    fireEvent.click(document.querySelector('.about-backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(escapes ? 2 : 1);
  });
});

describe('CompanionDialog', () => {
  test('shows the pairing code and copies it; "Copied" stays until it is opened again', async () => {
    const writeText = vi.fn(() => Promise.reject(new Error('denied')));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    bridge.reply('ext_info', async () => ({ port: 47613, token: 'a1b2c3' }));
    const { unmount } = render(<CompanionDialog onClose={() => {}} />);
    const copy = screen.getByRole('button', { name: 'Copy' });
    expect(copy).toHaveProperty('disabled', true);
    expect(document.querySelector('.token')?.textContent).toBe('…');
    await waitFor(() => expect(document.querySelector('.token')?.textContent).toBe('a1b2c3'));
    expect(document.querySelector('.ext-dialog')?.textContent).not.toContain('47613');
    fireEvent.click(copy);
    await screen.findByRole('button', { name: 'Copied' });
    expect(writeText).toHaveBeenCalledWith('a1b2c3');
    unmount();
    render(<CompanionDialog onClose={() => {}} />);
    await waitFor(() => expect(document.querySelector('.token')?.textContent).toBe('a1b2c3'));
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
    expect(bridge.named('ext_info')).toHaveLength(2);
  });

  // A code that could not be saved changes at every start: the dialog says so, beside the code.
  test.each([
    { name: 'saved', reply: { saved: true, save_error: null }, says: null },
    { name: 'an older reply', reply: {}, says: null },
    {
      name: 'a read-only data folder',
      reply: { saved: false, save_error: 'Read-only file system (os error 30)' },
      says: 'Orvella could not save it (Read-only file system (os error 30)), so it gets a new code at every start',
    },
    { name: 'no reason given', reply: { saved: false }, says: 'Orvella could not save it, so it gets a new code' },
  ])('pairing that cannot survive a restart: $name', async ({ reply, says }) => {
    bridge.reply('ext_info', async () => ({ port: 47613, token: 'a1b2c3', listening: true, error: null, ...reply }));
    render(<CompanionDialog onClose={() => {}} />);
    await waitFor(() => expect(document.querySelector('.token')?.textContent).toBe('a1b2c3'));
    const alert = screen.queryByRole('alert');
    if (says === null) {
      expect(alert).toBeNull();
      return;
    }
    expect(alert?.textContent).toContain('This pairing code lasts only until Orvella quits.');
    expect(alert?.textContent).toContain(says);
  });

  test.each([
    ['a failed ext_info', () => Promise.reject('no'), '…'],
    ['a reply without a token', async () => ({ port: 1 }), '…'],
  ])('%s leaves the placeholder and Copy disabled', async (_n, reply, shown) => {
    bridge.reply('ext_info', reply);
    render(<CompanionDialog onClose={() => {}} />);
    await waitFor(() => expect(bridge.named('ext_info')).toHaveLength(1));
    await act(async () => {});
    expect(document.querySelector('.token')?.textContent).toBe(shown);
    expect(screen.getByRole('button', { name: 'Copy' })).toHaveProperty('disabled', true);
  });

  // The reply of a program whose extension channel could not start, or of one that
  // does not say (older programs): only an explicit "not listening" hides the code.
  test.each([
    {
      name: 'port taken',
      reply: {
        port: 47613,
        token: 'a1b2c3',
        listening: false,
        error: 'Address already in use (os error 98)',
        port_taken: true,
      },
      says: 'Orvella could not listen on port 47613: Address already in use (os error 98). Another program is using port 47613.',
    },
    {
      name: 'another failure',
      reply: {
        port: 47613,
        token: 'a1b2c3',
        listening: false,
        error: 'Permission denied (os error 13)',
        port_taken: false,
      },
      says: 'Orvella could not listen on port 47613: Permission denied (os error 13). Quit Orvella and start it again to try once more.',
    },
    { name: 'listening', reply: { port: 47613, token: 'a1b2c3', listening: true, error: null }, says: null },
    { name: 'no listening key', reply: { port: 47613, token: 'a1b2c3' }, says: null },
  ])('extension channel: $name', async ({ reply, says }) => {
    bridge.reply('ext_info', async () => reply);
    render(<CompanionDialog onClose={() => {}} />);
    await waitFor(() => expect(bridge.named('ext_info')).toHaveLength(1));
    await act(async () => {});
    const alert = screen.queryByRole('alert');
    if (says === null) {
      expect(alert).toBeNull();
      expect(document.querySelector('.token')?.textContent).toBe('a1b2c3');
      return;
    }
    expect(alert?.textContent).toContain('The extension channel is off.');
    expect(alert?.textContent).toContain(says);
    expect(document.querySelector('.token')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Copy' })).toBeNull();
    expect(document.querySelector('.ext-dialog')?.textContent).not.toContain('a1b2c3');
  });

  test('outside the app', () => {
    bridge.remove();
    render(<CompanionDialog onClose={() => {}} />);
    expect(document.querySelector('.token')?.textContent).toBe('(shown in the app)');
  });
});

describe('AboutDialog', () => {
  test('shows the version; the link opens the site through the program', async () => {
    render(<AboutDialog onClose={() => {}} />);
    expect(screen.getByText('Version 0.6.1')).toBeTruthy();
    expect(document.querySelector('h2.wordmark')?.textContent).toBe('OV Dialet');
    fireEvent.click(document.querySelector('.about-dialog .link-btn')!);
    await waitFor(() => expect(bridge.opened).toHaveLength(1));
  });

  test('outside the app the link opens a new tab without a way back', () => {
    bridge.remove();
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    render(<AboutDialog onClose={() => {}} />);
    fireEvent.click(document.querySelector('.about-dialog .link-btn')!);
    expect(open).toHaveBeenCalledWith(expect.stringMatching(/^https:\/\//), '_blank', 'noopener,noreferrer');
    open.mockRestore();
  });
});
