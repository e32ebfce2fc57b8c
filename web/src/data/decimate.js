// Min/max decimation: every pixel column keeps the smallest and the largest
// sample it covers, so the drawing cost follows the canvas width rather than
// the sampling rate, and a one-sample spike is never lost.
//
// Column k of a window of S samples drawn in W columns covers the samples
// [floor(k*S/W), floor((k+1)*S/W)); integer arithmetic keeps the boundaries
// exact however long the device runs.

/** First sample of column k. */
export function columnStart(k, samplesPerWindow, columns) {
  return Math.floor((k * samplesPerWindow) / columns);
}

/** The column that holds sample n. */
export function columnOf(n, samplesPerWindow, columns) {
  return Math.ceil(((n + 1) * columns) / samplesPerWindow) - 1;
}

/**
 * How many columns a window gets: one per pixel, but never more columns than
 * samples (each column then holds at least one sample).
 */
export function columnCount(widthPx, samplesPerWindow) {
  return Math.max(1, Math.min(Math.floor(widthPx), Math.floor(samplesPerWindow)));
}

/**
 * Decimates a whole array into `columns` columns.
 * @param {ArrayLike<number>} values
 * @param {number} columns
 * @returns {{min: Float32Array, max: Float32Array}} NaN where a column holds no finite sample
 */
export function decimateMinMax(values, columns) {
  const n = values.length;
  const w = Math.max(1, Math.min(columns, n || 1));
  const min = new Float32Array(w).fill(NaN);
  const max = new Float32Array(w).fill(NaN);
  for (let k = 0; k < w; k++) {
    const from = columnStart(k, n, w);
    const to = columnStart(k + 1, n, w);
    let mn = Infinity;
    let mx = -Infinity;
    for (let i = from; i < to; i++) {
      const v = values[i];
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
    if (mn <= mx) {
      min[k] = mn;
      max[k] = mx;
    }
  }
  return { min, max };
}

/**
 * Decimated columns of every channel, kept up to date incrementally: a frame
 * recomputes only the columns that new samples touched. Slots are addressed by
 * absolute column number modulo the column count, which is directly the sweep
 * layout; the scroll layout rotates it so the newest column is on the right.
 */
export class ColumnCache {
  constructor() {
    this.columns = 0;
    this.samplesPerWindow = 0;
    this.channelCount = 0;
    this.generation = -1;
    /** @type {Float32Array[]} */ this.mins = [];
    /** @type {Float32Array[]} */ this.maxs = [];
    /** First absolute column not yet complete (it is recomputed next time). */
    this.pending = 0;
    /** Newest absolute column holding data; -1 before any sample. */
    this.newest = -1;
  }

  /**
   * Sets the geometry; any change drops the cache (it is rebuilt from the rings).
   * @returns {boolean} whether the cache was reset
   */
  configure(channelCount, columns, samplesPerWindow, generation) {
    if (channelCount === this.channelCount && columns === this.columns &&
        samplesPerWindow === this.samplesPerWindow && generation === this.generation) return false;
    this.channelCount = channelCount;
    this.columns = columns;
    this.samplesPerWindow = samplesPerWindow;
    this.generation = generation;
    this.mins = Array.from({ length: channelCount }, () => new Float32Array(columns).fill(NaN));
    this.maxs = Array.from({ length: channelCount }, () => new Float32Array(columns).fill(NaN));
    this.pending = 0;
    this.newest = -1;
    return true;
  }

  /**
   * Brings the columns up to the rings' newest sample.
   * @param {import('./ringbuffer.js').SampleRing[]} rings
   * @param {number} total samples written per channel
   * @returns {number} columns recomputed
   */
  update(rings, total) {
    if (total <= 0 || this.columns === 0) return 0;
    const S = this.samplesPerWindow;
    const W = this.columns;
    const last = columnOf(total - 1, S, W);
    const first = Math.max(this.pending, last - W + 1);
    const out = [0, 0];
    for (let k = first; k <= last; k++) {
      const from = columnStart(k, S, W);
      const to = columnStart(k + 1, S, W);
      const slot = k % W;
      for (let c = 0; c < this.channelCount; c++) {
        const ring = rings[c];
        if (ring && ring.minMax(from, to, out)) {
          this.mins[c][slot] = out[0];
          this.maxs[c][slot] = out[1];
        } else {
          this.mins[c][slot] = NaN;
          this.maxs[c][slot] = NaN;
        }
      }
    }
    this.newest = last;
    this.pending = columnStart(last + 1, S, W) > total ? last : last + 1;
    return last - first + 1;
  }

  /**
   * The slot drawn at display position x (0 = left edge).
   * Scroll: the newest column sits at the right edge. Sweep: slots in place.
   */
  slotAt(x, sweep) {
    const W = this.columns;
    if (sweep) return x;
    const k = this.newest - (W - 1) + x;
    return ((k % W) + W) % W;
  }

  /** Absolute column shown at display position x, for grid lines and markers. */
  columnAt(x, sweep) {
    const W = this.columns;
    if (!sweep) return this.newest - (W - 1) + x;
    const cursor = this.newest % W;
    return x <= cursor ? this.newest - (cursor - x) : this.newest - (cursor - x) - W;
  }

  /** Display position of absolute column k, or -1 when it is not shown. */
  xOf(k, sweep) {
    const W = this.columns;
    if (k > this.newest || k <= this.newest - W) return -1;
    return sweep ? k % W : k - (this.newest - (W - 1));
  }
}
