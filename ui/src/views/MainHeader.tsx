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

/** A processor chip: the model chip's mark where the header has no room for its words. */
function ChipGlyph() {
  return (
    <svg className="chip-glyph" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false">
      <rect x="4" y="4" width="8" height="8" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path
        d="M6.5 1.5v2M9.5 1.5v2M6.5 12.5v2M9.5 12.5v2M1.5 6.5h2M1.5 9.5h2M12.5 6.5h2M12.5 9.5h2"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinecap="round"
      />
    </svg>
  );
}

export function MainHeader({ mode, modelOn, modelFailed = false, onOpen, onLive, onManual }: MainHeaderProps) {
  const header = useRef<HTMLElement>(null);
  const chip = chipText(modelOn, modelFailed);
  const headerFit = useHeaderFit(header, chip);
  const failed = modelFailed && !modelOn;
  const about = failed
    ? 'The local model cannot be used, so readings use the style check alone. Click for the local model.'
    : 'Scoring runs on this computer. No text is sent anywhere. Click for the local model.';
  return (
    <header className="topbar" data-fit={headerFit} ref={header}>
      <img src="/orvella-icon.png" alt="" width={26} height={26} />
      <span className="wordmark">
        <Wordmark />
      </span>
      <button
        type="button"
        className={`chip btnlike on-device${modelOn ? ' model-on' : ''}${failed ? ' model-failed' : ''}`}
        // Drawn as a glyph, the chip's words are still its name; the tooltip says them too.
        title={headerFit === 'glyph' ? `${chip}. ${about}` : about}
        onClick={() => onOpen('model')}
      >
        <ChipGlyph />
        <span className="chip-text">{chip}</span>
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
