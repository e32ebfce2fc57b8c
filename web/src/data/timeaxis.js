// Times on the traces: seconds = offset + sample ÷ rate, either the elapsed
// time of the running recording or the clock (seconds since the epoch).

const pad2 = (n) => String(n).padStart(2, '0');

/**
 * Whole seconds between two samples, as grid lines.
 * @param {{mode: 'recording'|'clock', offset: number}} axis
 * @param {number} firstSample first sample shown
 * @param {number} lastSample last sample shown
 * @param {number} rate samples per second
 * @param {number} step seconds between labelled lines
 * @returns {{sample: number, seconds: number, major: boolean}[]}
 */
export function timeTicks(axis, firstSample, lastSample, rate, step = 1) {
  if (!axis || !(rate > 0) || lastSample < firstSample) return [];
  const from = Math.ceil(axis.offset + firstSample / rate - 1e-9);
  const to = Math.floor(axis.offset + lastSample / rate + 1e-9);
  const ticks = [];
  for (let t = Math.max(from, axis.mode === 'recording' ? 0 : from); t <= to && ticks.length < 400; t++) {
    ticks.push({ sample: Math.round((t - axis.offset) * rate), seconds: t, major: t % step === 0 });
  }
  return ticks;
}

/** The seconds of one sample on an axis. */
export function secondsAt(axis, sample, rate) {
  return axis.offset + sample / rate;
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
