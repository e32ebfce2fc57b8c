// Notices when the samples we receive fall short of the device's rate: grab
// commands take and clear, so a second viewer of the same device steals
// samples from us.

export class RateWatch {
  /**
   * @param {object} [options]
   * @param {number} [options.windowMs] how long the shortfall must last
   * @param {number} [options.ratio] the share of the rate below which it counts
   */
  constructor({ windowMs = 5000, ratio = 0.9 } = {}) {
    this.windowMs = windowMs;
    this.ratio = ratio;
    /** @type {{t: number, n: number}[]} */
    this.events = [];
    this.startedAt = null;
  }

  reset(now) {
    this.events = [];
    this.startedAt = now;
  }

  /** Records `samples` received at `now` (ms). */
  add(now, samples) {
    if (this.startedAt === null) this.startedAt = now;
    this.events.push({ t: now, n: samples });
    const cutoff = now - this.windowMs;
    while (this.events.length && this.events[0].t < cutoff) this.events.shift();
  }

  /**
   * Whether the last `windowMs` brought fewer than `ratio` × rate samples per
   * second. Needs a full window of observation first.
   */
  starved(now, rate) {
    if (!(rate > 0) || this.startedAt === null || now - this.startedAt < this.windowMs) return false;
    const cutoff = now - this.windowMs;
    let n = 0;
    for (const e of this.events) if (e.t >= cutoff) n += e.n;
    return n < this.ratio * rate * (this.windowMs / 1000);
  }
}
