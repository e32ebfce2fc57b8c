// Sample storage behind the traces: one ring per channel, addressed by the
// absolute sample number since the buffers were last cleared, so that columns,
// grid lines and markers stay tied to samples while the ring wraps.

export class SampleRing {
  /** @param {number} capacity samples kept */
  constructor(capacity) {
    this.capacity = Math.max(1, Math.floor(capacity));
    this.data = new Float32Array(this.capacity).fill(NaN);
    /** Number of samples ever written: the next sample's absolute number. */
    this.total = 0;
  }

  /**
   * Appends samples. When more arrive than the ring holds (a hidden tab that
   * catches up), only the newest are kept; the total still counts them all.
   * @param {ArrayLike<number>} values
   */
  push(values) {
    const n = values.length;
    const cap = this.capacity;
    const skip = n > cap ? n - cap : 0;
    let pos = (this.total + skip) % cap;
    for (let i = skip; i < n; i++) {
      this.data[pos] = values[i];
      pos = pos + 1 === cap ? 0 : pos + 1;
    }
    this.total += n;
  }

  /** Appends `count` NaN samples: a visible gap. */
  pushGap(count) {
    const n = Math.max(0, Math.floor(count));
    if (n === 0) return;
    const cap = this.capacity;
    const fillN = Math.min(n, cap);
    let pos = (this.total + n - fillN) % cap;
    for (let i = 0; i < fillN; i++) {
      this.data[pos] = NaN;
      pos = pos + 1 === cap ? 0 : pos + 1;
    }
    this.total += n;
  }

  /** The oldest absolute sample number still held. */
  get first() {
    return Math.max(0, this.total - this.capacity);
  }

  /** The sample with absolute number `n`, NaN when it is not held. */
  at(n) {
    if (n < this.first || n >= this.total || n < 0) return NaN;
    return this.data[n % this.capacity];
  }

  /**
   * Min and max of the samples [from, to) that are held; NaN samples are
   * skipped. Returns false when none is finite.
   * @param {number} from
   * @param {number} to
   * @param {Float64Array|number[]} out two slots: min, max
   */
  minMax(from, to, out) {
    const lo = Math.max(from, this.first);
    const hi = Math.min(to, this.total);
    let mn = Infinity;
    let mx = -Infinity;
    const cap = this.capacity;
    const d = this.data;
    let pos = lo % cap;
    for (let n = lo; n < hi; n++) {
      const v = d[pos];
      if (v < mn) mn = v;
      if (v > mx) mx = v;
      pos = pos + 1 === cap ? 0 : pos + 1;
    }
    if (mn > mx) return false;
    out[0] = mn;
    out[1] = mx;
    return true;
  }

  /** Copies the newest `count` samples (NaN where not held) into a new array. */
  latest(count) {
    const out = new Float32Array(Math.max(0, count));
    const start = this.total - out.length;
    for (let i = 0; i < out.length; i++) out[i] = this.at(start + i);
    return out;
  }
}

/** The rings of every channel of one device, cleared together. */
export class ChannelRings {
  constructor() {
    /** @type {SampleRing[]} */
    this.rings = [];
    this.rate = 0;
    this.seconds = 30;
    /** Incremented on every clear so that caches built on the old data are dropped. */
    this.generation = 0;
  }

  /**
   * (Re)creates the rings when the channel count or the rate changes.
   * Returns true when the buffers were cleared.
   */
  configure(channelCount, rate, seconds = this.seconds) {
    const capacity = Math.max(1, Math.ceil(Math.max(rate, 1) * seconds));
    if (channelCount === this.rings.length && rate === this.rate && seconds === this.seconds) return false;
    this.rate = rate;
    this.seconds = seconds;
    this.rings = Array.from({ length: channelCount }, () => new SampleRing(capacity));
    this.generation++;
    return true;
  }

  clear() {
    const capacity = this.rings[0]?.capacity ?? 1;
    this.rings = this.rings.map(() => new SampleRing(capacity));
    this.generation++;
  }

  get total() {
    return this.rings.length ? this.rings[0].total : 0;
  }

  /**
   * Appends one reply's per-channel arrays. Channels are kept aligned: every
   * ring advances by the longest array; shorter ones are padded with gaps.
   * @param {Float32Array[]} channels
   * @returns {number} samples appended per channel
   */
  append(channels) {
    let n = 0;
    for (const c of channels) n = Math.max(n, c.length);
    if (n === 0) return 0;
    for (let i = 0; i < this.rings.length; i++) {
      const values = channels[i];
      if (values) this.rings[i].push(values);
      const missing = n - (values ? values.length : 0);
      if (missing > 0) this.rings[i].pushGap(missing);
    }
    return n;
  }

  /** A gap of `count` samples on every channel (a lost connection). */
  gap(count) {
    for (const r of this.rings) r.pushGap(count);
  }
}
