// A repeating request that never has two in flight: the next one is sent only
// after the previous reply (or failure), so a slow program gets fewer requests
// instead of a backlog.

export class Poller {
  /**
   * @param {number} intervalMs
   * @param {() => Promise<void>} tick
   * @param {() => boolean} [active] polls only while this holds
   */
  constructor(intervalMs, tick, active = () => true) {
    this.intervalMs = intervalMs;
    this.tick = tick;
    this.active = active;
    this.running = false;
    this.timer = 0;
    this.busy = false;
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.schedule(0);
  }

  stop() {
    this.running = false;
    clearTimeout(this.timer);
  }

  /** Runs the next tick now (after a change the user wants to see at once). */
  kick() {
    if (!this.running || this.busy) return;
    clearTimeout(this.timer);
    this.schedule(0);
  }

  schedule(delay) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.run(), delay);
  }

  async run() {
    if (!this.running) return;
    if (!this.active()) {
      this.schedule(this.intervalMs);
      return;
    }
    const started = performance.now();
    this.busy = true;
    try {
      await this.tick();
    } catch {
      // The tick reports its own failures; the loop goes on.
    } finally {
      this.busy = false;
    }
    if (this.running) this.schedule(Math.max(0, this.intervalMs - (performance.now() - started)));
  }
}
