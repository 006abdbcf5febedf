import type { Band } from '../reading';

export const needleAngles: Record<Band, number> = { low: -60, mixed: 0, high: 60 };
/** Flat to the left, at the low arc's outer end. */
export const NO_READING_ANGLE = -90;

export const bandWords: Record<Band, string> = { low: 'Low', mixed: 'Mixed', high: 'High' };

export const bandDescriptions: Record<Band, string> = {
  low: 'Reads mostly human',
  mixed: 'Some generated-style signals',
  high: 'Reads strongly generated',
};
