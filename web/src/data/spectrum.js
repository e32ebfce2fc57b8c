// Reading spectra and rhythm shares.

export const BANDS = ['delta', 'theta', 'alpha', 'beta', 'gamma'];

// The program's standard rhythm bands (Hz).
export const BAND_INFO = {
  delta: { symbol: 'δ', low: 0.5, high: 4 },
  theta: { symbol: 'θ', low: 4, high: 8 },
  alpha: { symbol: 'α', low: 8, high: 14 },
  beta: { symbol: 'β', low: 14, high: 35 },
  gamma: { symbol: 'γ', low: 35, high: 50 },
};

/**
 * The strongest local maximum between `fromHz` and `toHz`.
 * @param {number[]} values
 * @param {number} step Hz per bin
 */
export function peakOf(values, step, fromHz = 3, toHz = Infinity) {
  // The highest local maximum: the falling 1/f slope at the low end is not a peak.
  let best = -1;
  for (let i = Math.max(1, Math.ceil(fromHz / step)); i < values.length - 1 && i * step <= toHz; i++) {
    const v = values[i];
    if (typeof v !== 'number' || !(v >= values[i - 1] && v > values[i + 1])) continue;
    if (best < 0 || v > values[best]) best = i;
  }
  return best < 0 ? null : { hz: best * step, value: values[best] };
}

/** Shares of one channel's rhythm object as fractions that add up to 1. */
export function normaliseShares(rhythm) {
  const values = BANDS.map((b) => (typeof rhythm?.[b] === 'number' && rhythm[b] > 0 ? rhythm[b] : 0));
  const sum = values.reduce((a, b) => a + b, 0);
  return values.map((v) => (sum > 0 ? v / sum : 0));
}

