// Signal quality per channel, in percent as the program reports it:
// 90 and above good, 20 to 89 average, below 20 bad.

/** @typedef {'good'|'average'|'bad'|'none'} QualityLevel */

/** @param {number|null|undefined} percent @returns {QualityLevel} */
export function qualityLevel(percent) {
  if (typeof percent !== 'number' || !Number.isFinite(percent) || percent < 0) return 'none';
  if (percent >= 90) return 'good';
  if (percent >= 20) return 'average';
  return 'bad';
}

/** Colour is never the only cue: each level also has a shape and a word. */
export const QUALITY_LOOK = {
  good: { symbol: '✓', word: 'good' },
  average: { symbol: '!', word: 'average' },
  bad: { symbol: '✕', word: 'bad' },
  none: { symbol: '–', word: 'no value' },
};

/** "Fp1 quality 84 % (average)" */
export function qualityTooltip(channelName, percent) {
  const level = qualityLevel(percent);
  if (level === 'none') return `${channelName} quality unknown`;
  return `${channelName} quality ${Math.round(percent)} % (${QUALITY_LOOK[level].word})`;
}

/**
 * The banner of the signal check.
 * @param {number[]} qualities
 * @returns {{ready: boolean, text: string}}
 */
export function readiness(qualities) {
  if (!qualities.length) return { ready: false, text: 'No quality values yet' };
  const levels = qualities.map(qualityLevel);
  const bad = levels.filter((l) => l === 'bad' || l === 'none').length;
  const average = levels.filter((l) => l === 'average').length;
  if (bad === 0 && average === 0) return { ready: true, text: 'All channels good — ready to record' };
  const parts = [];
  if (bad) parts.push(`${bad} bad`);
  if (average) parts.push(`${average} average`);
  return { ready: false, text: `${parts.join(', ')} — adjust those electrodes` };
}
