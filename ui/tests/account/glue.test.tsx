// @vitest-environment jsdom
import { cleanup, render, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { accountClient } from '../../src/account/client';
import { openExternalUrl, useAccountSync } from '../../src/account/glue';
import { installFakeBridge } from '../views/fakeBridge';

afterEach(() => {
  cleanup();
  delete window.__ORVELLA_INTERNALS__;
  vi.restoreAllMocks();
});

function Host({ watched }: { watched: unknown[] }) {
  useAccountSync('orvella', [], watched, () => {});
  return null;
}

describe('useAccountSync', () => {
  it('outside the app starts nothing', () => {
    const notify = vi.spyOn(accountClient, 'notifyLocalChange');
    const { rerender } = render(<Host watched={[1]} />);
    rerender(<Host watched={[2]} />);
    expect(accountClient.getState()).toEqual({ status: 'signed-out' });
    expect(notify).toHaveBeenCalledTimes(1); // a change is recorded; the client ignores it before start
  });

  it('inside the app starts the shared client once and reports only later changes', async () => {
    const bridge = installFakeBridge('main');
    bridge.reply('ov_account_get_secret', async () =>
      JSON.stringify({ refreshToken: 'r', displayName: 'Ada', userId: 'u' }),
    );
    const notify = vi.spyOn(accountClient, 'notifyLocalChange');
    const view = (watched: unknown[]) => (
      <StrictMode>
        <Host watched={watched} />
      </StrictMode>
    );
    const { rerender } = render(view(['a']));
    await waitFor(() => expect(accountClient.getState()).toMatchObject({ status: 'signed-in', displayName: 'Ada' }));
    expect(bridge.named('ov_account_get_secret')).toEqual([
      { cmd: 'ov_account_get_secret', args: { appId: 'orvella' } },
    ]);
    rerender(view(['a']));
    expect(notify).not.toHaveBeenCalled();
    rerender(view(['b']));
    expect(notify).toHaveBeenCalledTimes(1);
  });
});

describe('openExternalUrl', () => {
  it.each([
    ['outside the app: a new tab', null, 'tab'],
    ['inside the app: the system browser', 'ok', 'opener'],
    ['inside the app, opener failing: no browser, said so', 'fail', 'none'],
  ] as const)('%s', async (_name, opener, where) => {
    const opened: string[] = [];
    if (opener) {
      window.__ORVELLA_INTERNALS__ = {
        label: 'main',
        invoke: async () => null,
        listen: () => 1,
        unlisten: () => {},
        emitTo: async () => {},
        startDragging: async () => {},
        openUrl: async (url: string) => {
          if (opener === 'fail') throw 'no handler';
          opened.push(url);
        },
      };
    }
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    if (where === 'none') {
      await expect(openExternalUrl('https://account.example/')).rejects.toThrow('No web browser could be opened.');
      expect(open).not.toHaveBeenCalled();
      return;
    }
    await openExternalUrl('https://account.example/');
    if (where === 'tab') {
      expect(open).toHaveBeenCalledWith('https://account.example/', '_blank', 'noopener,noreferrer');
      expect(opened).toEqual([]);
    } else {
      expect(open).not.toHaveBeenCalled();
      expect(opened).toEqual(['https://account.example/']);
    }
  });
});
