// A bounded history of (time, value) points, kept from our own polls: the
// index gauges poll every 100 ms, so ten minutes are 6000 points.

export class TimeSeriesRing {
  constructor(capacity = 6000) {
    this.capacity = capacity;
    this.times = new Float64Array(capacity);
    this.values = new Float64Array(capacity);
    this.count = 0;
    this.head = 0; // next write position
  }

  push(timeMs, value) {
    this.times[this.head] = timeMs;
    this.values[this.head] = value;
    this.head = (this.head + 1) % this.capacity;
    if (this.count < this.capacity) this.count++;
  }

  clear() {
    this.count = 0;
    this.head = 0;
  }

  /**
   * Points newer than `sinceMs`, oldest first, as plain arrays for a chart.
   * Values below 0 (the program's "no value yet") become null.
   * @returns {[number[], (number|null)[]]} seconds and values
   */
  since(sinceMs) {
    const xs = [];
    const ys = [];
    const start = (this.head - this.count + this.capacity) % this.capacity;
    for (let i = 0; i < this.count; i++) {
      const j = (start + i) % this.capacity;
      const t = this.times[j];
      if (t < sinceMs) continue;
      xs.push(t / 1000);
      const v = this.values[j];
      ys.push(v < 0 || !Number.isFinite(v) ? null : v);
    }
    return [xs, ys];
  }

  last() {
    if (!this.count) return null;
    const j = (this.head - 1 + this.capacity) % this.capacity;
    return { t: this.times[j], v: this.values[j] };
  }
}
