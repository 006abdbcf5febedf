// The main window's header: the on-device chip, the live/paste switch and the buttons
// that open the dialogs. It fits its row to the fonts the system has (see useHeaderFit).
import { useRef } from 'react';
import { inApp, invokeCommand } from '../bridge';
import { Wordmark } from './AboutDialog';
import { useHeaderFit } from './useHeaderFit';
import type { Mode } from './useReading';

export type DialogName = 'about' | 'account' | 'model' | 'companion' | 'samples';

export interface MainHeaderProps {
  mode: Mode;
  modelOn: boolean;
  /** The local model is switched on but cannot be used. */
  modelFailed?: boolean;
  onOpen: (d: DialogName) => void;
  onLive: () => void;
  onManual: () => void;
}

function chipText(modelOn: boolean, modelFailed: boolean): string {
  if (modelOn) return 'On-device · model';
  return modelFailed ? 'On-device · model not used' : 'On-device';
}

export function MainHeader({ mode, modelOn, modelFailed = false, onOpen, onLive, onManual }: MainHeaderProps) {
  const header = useRef<HTMLElement>(null);
  const chip = chipText(modelOn, modelFailed);
  const headerFit = useHeaderFit(header, chip);
  return (
    <header className="topbar" data-fit={headerFit} ref={header}>
      <img src="/orvella-icon.png" alt="" width={26} height={26} />
      <span className="wordmark">
        <Wordmark />
      </span>
      <button
        type="button"
        className={`chip btnlike on-device${modelOn ? ' model-on' : ''}${modelFailed && !modelOn ? ' model-failed' : ''}`}
        title={
          modelFailed && !modelOn
            ? 'The local model cannot be used, so readings use the style check alone. Click for the local model.'
            : 'Scoring runs on this computer. No text is sent anywhere. Click for the local model.'
        }
        onClick={() => onOpen('model')}
      >
        {chip}
      </button>
      <span className="spacer" />
      <div className="seg" role="group">
        <button type="button" className={mode === 'live' ? 'on' : undefined} onClick={onLive}>
          Live window
        </button>
        <button type="button" className={mode === 'manual' ? 'on' : undefined} onClick={onManual}>
          Paste / drop
        </button>
      </div>
      <button
        type="button"
        className="btn ghost"
        disabled={!inApp()}
        onClick={() => void invokeCommand('toggle_dialet').catch(() => {})}
      >
        Dialet
      </button>
      <button type="button" className="btn ghost" onClick={() => onOpen('samples')}>
        Samples
      </button>
      <button type="button" className="btn ghost" onClick={() => onOpen('companion')}>
        Chrome
      </button>
      <button type="button" className="btn ghost" title="Optional Maplewick account" onClick={() => onOpen('account')}>
        Account
      </button>
      <button type="button" className="btn ghost" onClick={() => onOpen('about')}>
        About
      </button>
    </header>
  );
}
