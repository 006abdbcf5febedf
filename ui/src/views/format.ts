/** Decimal megabytes, rounded to the nearest whole number. */
export function formatMB(bytes: number): string {
  return `${Math.round(bytes / 1_000_000)} MB`;
}

/** Download share in whole percent, 0 without a total, never above 100. */
export function downloadPercent(downloaded: number | undefined, total: number | undefined): number {
  if (!total || !(total > 0)) return 0;
  const pct = Math.round(((downloaded ?? 0) / total) * 100);
  return Math.max(0, Math.min(100, pct));
}
