// What the device's rate allows: nothing at or above half of it can be
// filtered or seen in a spectrum (the program leaves such filters out).

import { FILTER_NAMES } from './filternames.js';
import { formatHz } from './format.js';

export const SPECTRUM_RANGES = [30, 50, 100];

/**
 * The filters that are on at or above half the rate, each with a sentence.
 * @param {{LPF?: number, HPF?: number, BSF?: number, BSF2?: number}|null} filters
 * @param {number} rate samples per second (0 when no device runs)
 * @returns {{kind: string, text: string}[]}
 */
export function filtersAboveHalfRate(filters, rate) {
  const half = rate / 2;
  if (!filters || !(half > 0)) return [];
  const out = [];
  for (const kind of ['HPF', 'LPF', 'BSF', 'BSF2']) {
    const value = Number(filters[kind]);
    if (!(value > 0) || value < half) continue;
    const name = kind === 'BSF2' ? 'Second notch' : FILTER_NAMES[kind];
    out.push({ kind, text: `${name} ${value} Hz is at or above half the device's rate (${formatHalf(half)} Hz): the program leaves it out.` });
  }
  return out;
}

/**
 * What the filters leave of the signal, as warnings: those at or above half
 * the rate (left out by the program), and a high-pass at or above the
 * low-pass, which together pass nothing (flat traces).
 * @param {{LPF?: number, HPF?: number, BSF?: number, BSF2?: number}|null} filters
 * @param {number} rate samples per second (0 when no device runs)
 * @returns {{kind: string, text: string}[]}
 */
export function filterProblems(filters, rate) {
  const out = filtersAboveHalfRate(filters, rate);
  const hpf = Number(filters?.HPF);
  const lpf = Number(filters?.LPF);
  const half = rate / 2;
  const inUse = (v) => v > 0 && !(half > 0 && v >= half);
  if (inUse(hpf) && inUse(lpf) && hpf >= lpf) {
    out.push({ kind: 'crossed', text: `High-pass ${hpf} Hz is at or above low-pass ${lpf} Hz: together they pass nothing, so the traces stay flat. Lower the high-pass or raise the low-pass.` });
  }
  return out;
}

/**
 * The upper ends the spectrum's Range menu offers: the presets up to half
 * the rate, and half the rate itself when a preset lies beyond it.
 * @param {number} rate samples per second (0: not known, all presets)
 * @returns {number[]}
 */
export function spectrumRanges(rate) {
  const half = rate / 2;
  if (!(half > 0)) return [...SPECTRUM_RANGES];
  const below = SPECTRUM_RANGES.filter((hz) => hz <= half);
  return below.length < SPECTRUM_RANGES.length && !below.includes(half) ? [...below, half] : below;
}

/** A Range menu entry, its end rounded as rates are ("0–71.43 Hz" at 1000/7 Hz). */
export function spectrumRangeText(hz) {
  return `0–${formatHz(hz)}`;
}

function formatHalf(half) {
  return String(Math.round(half * 100) / 100);
}
