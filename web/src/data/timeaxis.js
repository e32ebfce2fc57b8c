// Times on the traces: the clock (seconds since the epoch), or the recording's
// own time. A recording's time runs only while it records: the samples of a
// pause are in no file, so they carry no recording time, and what was
// recorded before a pause keeps its time after it. Such an axis is a list of
// stretches, each a run of samples recorded from a point of recording time on.

const pad2 = (n) => String(n).padStart(2, '0');

/**
 * @typedef {{from: number, to: number|null, at: number}} Stretch
 *   samples [from, to) were recorded from `at` s of recording time on; `to`
 *   null while it records
 * @typedef {{mode: 'clock', offset: number}
 *   | {mode: 'recording', offset: number, stretches?: Stretch[]}} TimeAxis
 *   clock: seconds = offset + sample ÷ rate; recording: the same for the
 *   newest stretch (`offset`), each stretch on its own for older samples
 */

/**
 * The stretch that holds a sample, or null (before the recording, or
 * paused). A closed stretch holds its end too: the pause point, where a
 * marker made while paused goes.
 */
export function stretchOf(axis, sample) {
  const stretches = axis?.stretches;
  if (!stretches) return null;
  for (let i = stretches.length - 1; i >= 0; i--) {
    const s = stretches[i];
    if (sample >= s.from) return s.to === null || sample <= s.to ? s : null;
  }
  return null;
}

/**
 * Whole seconds between two samples, as grid lines; none in a pause or
 * before the recording.
 * @param {TimeAxis} axis
 * @param {number} firstSample first sample shown
 * @param {number} lastSample last sample shown
 * @param {number} rate samples per second
 * @param {number} step seconds between labelled lines
 * @returns {{sample: number, seconds: number, major: boolean}[]}
 */
export function timeTicks(axis, firstSample, lastSample, rate, step = 1) {
  if (!axis || !(rate > 0) || lastSample < firstSample) return [];
  const ticks = [];
  if (axis.mode === 'recording' && axis.stretches) {
    for (const s of axis.stretches) {
      const lo = Math.max(firstSample, s.from);
      const hi = Math.min(lastSample, s.to === null ? Infinity : s.to - 1);
      if (hi >= lo) pushTicks(ticks, s.at - s.from / rate, lo, hi, rate, step, s.at);
    }
    return ticks;
  }
  pushTicks(ticks, axis.offset, firstSample, lastSample, rate, step, axis.mode === 'recording' ? 0 : -Infinity);
  return ticks;
}

function pushTicks(ticks, offset, firstSample, lastSample, rate, step, least) {
  const from = Math.max(Math.ceil(offset + firstSample / rate - 1e-9), Math.ceil(least - 1e-9)) + 0; // never -0
  const to = Math.floor(offset + lastSample / rate + 1e-9);
  for (let t = from; t <= to && ticks.length < 400; t++) {
    ticks.push({ sample: Math.round((t - offset) * rate), seconds: t, major: t % step === 0 });
  }
}

/** The seconds of one sample on an axis; null for a sample no recording holds (paused, before it). */
export function secondsAt(axis, sample, rate) {
  if (axis.mode === 'recording' && axis.stretches) {
    const s = stretchOf(axis, sample);
    return s ? s.at + (sample - s.from) / rate : null;
  }
  return axis.offset + sample / rate;
}

/**
 * The sample that holds a point of recording time, or null when no stretch
 * on the axis holds it. A pause point (the end of one stretch, the start of
 * the next) is the last stretch's end while paused.
 */
export function sampleAtSeconds(axis, seconds, rate) {
  if (!axis || axis.mode !== 'recording' || !(rate > 0)) return null;
  const stretches = axis.stretches || [{ from: -axis.offset * rate, to: null, at: 0 }];
  for (let i = stretches.length - 1; i >= 0; i--) {
    const s = stretches[i];
    if (seconds < s.at - 1e-9) continue;
    const sample = s.from + (seconds - s.at) * rate;
    if (s.to === null || sample <= s.to) return Math.round(sample);
    return null;
  }
  return null;
}

/**
 * The stretches between `firstSample` and `lastSample` that no recording
 * holds while one runs: paused (in no file) and before its start.
 * @returns {{from: number, to: number, kind: 'paused'|'before'}[]}
 */
export function unrecorded(axis, firstSample, lastSample) {
  if (!axis || axis.mode !== 'recording' || !axis.stretches?.length) return [];
  const out = [];
  const add = (from, to, kind) => {
    const a = Math.max(from, firstSample);
    const b = Math.min(to, lastSample + 1);
    if (b > a) out.push({ from: a, to: b, kind });
  };
  const stretches = axis.stretches;
  add(-Infinity, stretches[0].from, 'before');
  stretches.forEach((s, i) => {
    if (s.to === null) return;
    add(s.to, i + 1 < stretches.length ? stretches[i + 1].from : Infinity, 'paused');
  });
  return out;
}

/**
 * What the time under the mouse reads: "00:01:05.120" in a recording,
 * "14:03:25.120" on the clock, or why a sample has no recording time.
 */
export function describeSample(axis, sample, rate) {
  const seconds = secondsAt(axis, sample, rate);
  if (seconds !== null) return formatAxisTime(axis, seconds, { ms: true });
  return sample < (axis.stretches?.[0]?.from ?? 0) ? 'before the recording' : 'paused, not recorded';
}

/**
 * A time on the axis: "00:01:05" into a recording, "14:03:25" on the clock
 * (local time). With `ms` the milliseconds follow (".120").
 */
export function formatAxisTime(axis, seconds, { ms = false } = {}) {
  if (axis.mode === 'recording') {
    const s = Math.max(0, seconds);
    const whole = Math.floor(s);
    const text = `${pad2(Math.floor(whole / 3600))}:${pad2(Math.floor((whole % 3600) / 60))}:${pad2(whole % 60)}`;
    return ms ? `${text}.${String(Math.floor((s - whole) * 1000)).padStart(3, '0')}` : text;
  }
  const date = new Date(seconds * 1000);
  const text = `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
  return ms ? `${text}.${String(date.getMilliseconds()).padStart(3, '0')}` : text;
}
