import type { Band, Confidence } from '../reading';
import { bandWords, needleAngles, NO_READING_ANGLE } from './bands';

const ARCS: { band: Band; d: string }[] = [
  { band: 'low', d: 'M 20 110 A 80 80 0 0 1 60 40.7' },
  { band: 'mixed', d: 'M 66 37.5 A 80 80 0 0 1 134 37.5' },
  { band: 'high', d: 'M 140 40.7 A 80 80 0 0 1 180 110' },
];

export interface DialMeterProps {
  band: Band | null;
  confidence?: Confidence | null;
  size?: number;
}

export function DialMeter({ band, confidence, size = 180 }: DialMeterProps) {
  const angle = band ? needleAngles[band] : NO_READING_ANGLE;
  const label = band ? `AI likelihood: ${bandWords[band]}` : 'No text scored yet';
  return (
    <svg
      className={`meter ${band ?? 'none'}`}
      role="img"
      aria-label={label}
      width={size}
      height={size * 0.62}
      viewBox="0 0 200 124"
    >
      {ARCS.map((a) => (
        <path
          key={a.band}
          className={`arc arc-${a.band}`}
          d={a.d}
          fill="none"
          strokeWidth={14}
          strokeLinecap="round"
          opacity={a.band === band ? 1 : 0.35}
        />
      ))}
      <g
        className={confidence === 'low' ? 'needle faint' : 'needle'}
        style={{ transform: `rotate(${angle}deg)`, transformOrigin: '100px 110px' }}
      >
        <line x1={100} y1={110} x2={100} y2={44} strokeWidth={6} strokeLinecap="round" />
      </g>
      <circle className="hub" cx={100} cy={110} r={9} />
    </svg>
  );
}
