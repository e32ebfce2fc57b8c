// What the page knows: the program, the selected slot's device, its samples,
// indexes, spectra, markers and recording. Replies come in through the apply*
// functions; views read the fields and listen to the events. No I/O and no DOM
// here, so the rules run under `node --test`.
//
// Events: connection, connected, slot, slots, status, device, data, markers,
// recording, starved, filters, devices, bci, spectrum, rhythms, toast,
// recordsChanged.

import { Emitter } from '../ui/emitter.js';
import { ChannelRings } from '../data/ringbuffer.js';
import { TimeSeriesRing } from '../data/history.js';
import { RateWatch } from '../data/ratewatch.js';
import { BANDS } from '../data/spectrum.js';
import { samplesFromReply } from '../api/protocol.js';

const ENVELOPE_KEYS = new Set(['command', 'result', 'time', 'error', 'jsonError']);
export const START_CONFIRM_MS = 5000;
// How long a posted start takes at most to fail in the program, so that an
// earlier failure's reason still in the status is not taken for this one's.
const START_FAILURE_SETTLE_MS = 1500;
export const RING_SECONDS = 30;
const RHYTHM_HISTORY_POINTS = 600; // 10 min of one entry per second
const MAX_MARKERS = 500;
// The clock of the newest sample may drift from the wall clock (a hidden tab,
// a stalled program); past this the anchor is set again.
const CLOCK_RESYNC_MS = 1500;
// The recording's start sample follows the program's time when they part by
// more than this share of a second (a pause, samples another client took,
// the program's time better known): the axis labels step at most that far.
const RECORDING_RESYNC_S = 0.1;
// Status replies that tell the recording clock (see RecordingClock): about
// thirty seconds' worth: enough for one to come close to a turn of the
// program's second, few enough that a wrong reading or a drift is outlived.
const CLOCK_READINGS = 30;
// A reply's own time stamp is believed when it is this close to ours (the
// same machine's clock; a remote browser's may differ).
const STAMP_TRUST_MS = 2000;

/**
 * @typedef {object} DeviceStatus  the keys of "currentdeviceinfo"
 * @property {boolean} searching
 * @property {number} currentChannels
 * @property {number} currentFrequency
 * @property {string[]} currentChannelsNames
 * @property {number[]} quality
 * @property {number} LPF
 * @property {number} HPF
 * @property {number} BSF
 * @property {number} [BSF2]
 * @property {boolean} isRecording
 * @property {number} [recordDuration]
 * @property {{name: string, serialNumber: string, model: string, battery: number, maxChannels: number, preferredChannelCount: number}} device
 */

/** @typedef {{sample: number, label: string, recorded: boolean, kind: 'marker'|'note'}} Marker */

function freshRecording() {
  return {
    active: false, duration: 0, durationAt: 0, paused: false, starting: 0, stopping: false, keptAfterLoss: false, startSample: null,
    /** The program's recording time (s) against our clock; see RecordingClock. */
    clock: new RecordingClock(),
    /** Sample at which the recording was paused (markers go there), null when running. */
    pauseSample: null,
    /** Elapsed time when the link went (the clock stops there), null while online. */
    lostElapsed: null,
    /** The program's reason why the last start failed ("recordError"), '' when none. */
    failed: '',
    /** The status's "recordError" when this start was asked for (an earlier failure's). */
    errorBefore: '',
  };
}

/**
 * The program's recording time ("recordDuration": seconds recorded so far)
 * read against our monotonic clock, in between its 1 s replies. A reply is
 * never ahead of the recording (the program may count whole seconds written,
 * and the reply travels), so each one is a lower bound of the offset between
 * the two clocks: the largest of the last few is the best guess, and the
 * time read from it neither lags nor jumps.
 */
export class RecordingClock {
  constructor() {
    /** @type {number[]} recording seconds minus our clock's seconds */
    this.offsets = [];
    this.frozenAt = null;
  }

  /** A reply said `seconds` recorded when our clock read `ms`. */
  reading(seconds, ms) {
    this.offsets.push(seconds - ms / 1000);
    if (this.offsets.length > CLOCK_READINGS) this.offsets.shift();
  }

  /** Stops at `seconds` (a pause, a lost link) until `resume`. */
  freeze(seconds) {
    this.frozenAt = seconds;
    this.offsets = [];
  }

  /** Runs again from `seconds` as of `ms` (a continue, the link back). */
  resume(seconds, ms) {
    this.frozenAt = null;
    this.offsets = [seconds - ms / 1000];
  }

  get known() {
    return this.frozenAt !== null || this.offsets.length > 0;
  }

  /** Recording seconds at our clock's `ms`. */
  at(ms) {
    if (this.frozenAt !== null) return this.frozenAt;
    if (!this.offsets.length) return 0;
    return Math.max(0, Math.max(...this.offsets) + ms / 1000);
  }
}

export class AppState extends Emitter {
  constructor({ route = 'live', now = () => Date.now(), clock = () => performance.now() } = {}) {
    super();
    this.now = now;
    this.clock = clock;
    this.route = route;
    this.online = false;
    this.slot = 0;
    this.slotCount = 1;
    this.slotsKnown = false;
    this.version = null;
    this.screen = null;
    /** @type {{name: string, type: string, color: string}[]} */
    this.controls = [];
    /** @type {DeviceStatus|null} */
    this.status = null;
    this.running = false;
    this.deviceKey = '';
    this.grabEnabled = false;
    this.devices = [];
    this.devicesAt = 0;
    this.favourite = '';
    this.filters = null;
    this.deviceStarting = null; // {at, name}
    /** The last search of this slot: 'none', 'running' or 'ended' (found or not). */
    this.search = 'none';
    this.recording = freshRecording();
    /** Recordings that did not start, as "records" lists them: [{path, node, error}]. */
    this.failedRecordings = [];
    this.rings = new ChannelRings();
    this.rings.seconds = RING_SECONDS;
    /** Wall-clock time (ms) of one absolute sample, for the clock on the time axis. */
    this.clockAnchor = null;
    this.lastDataAt = 0;
    /** @type {Map<string, TimeSeriesRing>} */
    this.indexHistory = new Map();
    this.bci = null;
    /** @type {Marker[]} */
    this.markers = [];
    /** Whether the user was told that markers are not recorded (once per stretch without a recording). */
    this.notRecordedSaid = false;
    this.spectrum = null;
    this.rhythms = null; // last entry: one object per channel
    this.rhythmHistory = BANDS.map(() => new TimeSeriesRing(RHYTHM_HISTORY_POINTS));
    this.rateWatch = new RateWatch();
    this.starved = false;
    this.lostAt = 0;
  }

  get slotName() {
    return `C${this.slot + 1}`;
  }

  /** @param {{kind?: 'info'|'success'|'error'|'warning', title: string, detail?: string, sticky?: boolean, key?: string}} message */
  notify(message) {
    this.emit('toast', { kind: 'info', ...message });
  }

  // ---- connection -------------------------------------------------------------

  /** The link went away: the traces get a gap, a running recording is remembered. */
  connectionLost() {
    this.online = false;
    if (this.lostAt) return;
    this.lostAt = this.now();
    this.grabEnabled = false;
    if (this.rings.rate > 0) this.rings.gap(Math.ceil(this.rings.rate * 0.25));
    const rec = this.recording;
    rec.keptAfterLoss = rec.active;
    // What the program does now is unknown: the clock stops where it was.
    if (rec.active) rec.lostElapsed = this.recordingElapsed();
    // Nothing arrives, whoever else reads: no word about missed samples.
    this.setStarved(false);
    this.emit('data');
    this.emit('recording');
  }

  connectionBack() {
    this.online = true;
    this.lostAt = 0;
    this.rateWatch.reset(this.now());
    const rec = this.recording;
    if (rec.lostElapsed !== null) {
      // The program's next reply tells the time again (and whether it still
      // records); what we read before the gap may no longer hold.
      if (!rec.paused) rec.clock = new RecordingClock();
      rec.duration = rec.lostElapsed;
      rec.lostElapsed = null;
    }
  }

  selectSlot(index) {
    if (index === this.slot || index < 0 || index >= 4) return false;
    this.slot = index;
    this.resetDevice();
    this.status = null;
    this.devices = [];
    this.search = 'none';
    this.filters = null;
    this.recording = freshRecording();
    this.emit('slot', index);
    this.emit('status', null);
    this.emit('devices');
    return true;
  }

  resetDevice() {
    this.running = false;
    this.deviceKey = '';
    this.grabEnabled = false;
    this.rings.configure(0, 0);
    this.clockAnchor = null;
    this.indexHistory.clear();
    this.rhythmHistory.forEach((r) => r.clear());
    this.markers = [];
    this.bci = null;
    this.spectrum = null;
    this.rhythms = null;
    this.setStarved(false);
    this.emit('device');
  }

  setStarved(starved) {
    if (starved === this.starved) return;
    this.starved = starved;
    this.emit('starved', starved);
  }

  // ---- status -----------------------------------------------------------------

  /**
   * A "currentdeviceinfo" reply.
   * @returns {{needsGrab: boolean}} whether live data must be switched on
   */
  applyStatus(reply) {
    const running = reply.result === true;
    /** @type {DeviceStatus} */
    const status = reply;
    const names = Array.isArray(status.currentChannelsNames) ? status.currentChannelsNames : [];
    const rate = Number(status.currentFrequency) || 0;
    const key = running ? JSON.stringify([status.device?.name, status.device?.serialNumber, rate, names]) : '';
    if (key !== this.deviceKey) {
      this.resetDevice();
      this.deviceKey = key;
      if (running) this.rings.configure(names.length, rate, RING_SECONDS);
      this.rateWatch.reset(this.now());
    }
    const wasRunning = this.running;
    this.running = running;
    if (status.searching === true) this.search = 'running';
    else if (this.search === 'running') this.search = 'ended';
    this.status = status;
    this.filters = { LPF: status.LPF, HPF: status.HPF, BSF: status.BSF, BSF2: status.BSF2 ?? 0 };

    if (running && this.deviceStarting) {
      this.notify({ kind: 'success', title: `${status.device?.name || 'Device'} started on ${this.slotName}` });
      this.deviceStarting = null;
    } else if (this.deviceStarting && this.now() - this.deviceStarting.at > START_CONFIRM_MS * 2) {
      this.notify({ kind: 'error', title: `${this.deviceStarting.name} did not start on ${this.slotName}`, detail: 'The program accepted the start but no data arrived. Search again and retry.', sticky: true });
      this.deviceStarting = null;
    }

    this.updateRecording(status);
    const now = this.now();
    this.setStarved(running && this.grabEnabled && this.rateWatch.starved(now, rate));
    this.emit('status', status);
    return { needsGrab: running && (!wasRunning || !this.grabEnabled) };
  }

  updateRecording(status) {
    const rec = this.recording;
    const active = status.isRecording === true;
    const failure = typeof status.recordError === 'string' ? status.recordError : '';
    if (active) {
      rec.duration = Number(status.recordDuration) || 0;
      rec.durationAt = this.clock();
      // When the program answered, not when the answer got here: a slow
      // page or link must not make its time look earlier than it was.
      if (!rec.paused) rec.clock.reading(rec.duration, rec.durationAt - this.replyAge(status.time));
      if (!rec.paused && this.rings.rate > 0) {
        const estimate = this.rings.total - rec.clock.at(rec.durationAt) * this.rings.rate;
        if (rec.startSample === null || Math.abs(estimate - rec.startSample) > RECORDING_RESYNC_S * this.rings.rate) rec.startSample = estimate;
      }
      if (rec.starting) {
        rec.starting = 0;
        rec.failed = '';
        this.notify({ kind: 'success', title: 'Recording started' });
      }
    } else {
      // The reason of an earlier failure stays in the status until a start
      // succeeds: the same text counts only once this start had time to fail.
      const fresh = failure && (failure !== rec.errorBefore || this.now() - rec.starting > START_FAILURE_SETTLE_MS);
      if (rec.starting && fresh) {
        // The program accepted the start, then it failed: its reason, at once.
        rec.starting = 0;
        this.recordingFailed(failure);
      } else if (rec.starting && this.now() - rec.starting > START_CONFIRM_MS) {
        rec.starting = 0;
        this.recordingFailed('', 'The program accepted "startrecord" but does not report a recording.');
      }
      if (rec.active && rec.keptAfterLoss) {
        // It ended while we could not see it (the program closed or was
        // restarted): the files it closed are in Recordings.
        this.notify({ kind: 'warning', key: 'recording-ended', title: 'The recording ended while the program was not answering', detail: 'Its files are listed in Recordings.', sticky: true });
        this.emit('recordsChanged', '');
      }
      rec.paused = false;
      rec.pauseSample = null;
      rec.duration = 0;
      rec.startSample = null;
      rec.clock = new RecordingClock();
    }
    if (active !== rec.active) {
      rec.active = active;
      rec.keptAfterLoss = false;
      // A new stretch without a recording is announced once again.
      if (active) this.notRecordedSaid = false;
      this.emit('recording');
    }
  }

  /** How long ago (ms) the program stamped a reply, 0 when that cannot be told. */
  replyAge(stamp) {
    const at = stampMs(stamp);
    if (at === null) return 0;
    const age = this.now() - at;
    return age >= 0 && age < STAMP_TRUST_MS ? age : 0;
  }

  /** A start that did not happen: shown as failed, with the program's reason. */
  recordingFailed(reason, fallback = '') {
    const rec = this.recording;
    rec.failed = reason || fallback || 'The recording did not start';
    this.notify({ kind: 'error', key: 'record-failed', title: 'The recording did not start', detail: reason || fallback, sticky: true });
    this.emit('recording');
  }

  /** Whether samples arrived lately, so that sample counts tell the time. */
  dataFlowing() {
    return this.rings.rate > 0 && this.now() - this.lastDataAt < 1000;
  }

  /**
   * Elapsed recording time: the program's own ("recordDuration"), read
   * between its replies on our clock (RecordingClock); stopped while paused
   * and while the program does not answer.
   * @param {number} [at] our clock's time (ms, as `performance.now()` and event time stamps)
   */
  recordingElapsed(at = this.clock()) {
    const rec = this.recording;
    if (!rec.active) return 0;
    if (rec.lostElapsed !== null) return rec.lostElapsed;
    if (!rec.clock.known) return rec.duration;
    return rec.clock.at(at);
  }

  /** Our own pause and continue (the status does not report a pause). */
  recordingPaused(paused, at = this.clock()) {
    const rec = this.recording;
    const elapsed = this.recordingElapsed(at);
    rec.duration = elapsed;
    rec.durationAt = at;
    rec.paused = paused;
    if (paused) {
      rec.clock.freeze(elapsed);
      rec.pauseSample = this.rings.total;
    } else {
      rec.clock.resume(elapsed, at);
      rec.pauseSample = null;
    }
    // Samples went on during the pause: the recording's count starts again here.
    if (!paused && this.rings.rate > 0) rec.startSample = this.rings.total - rec.duration * this.rings.rate;
    this.emit('recording');
  }

  recordingStopped() {
    this.recording.active = false;
    this.recording.paused = false;
    this.recording.pauseSample = null;
    this.recording.startSample = null;
    this.recording.clock = new RecordingClock();
    this.notRecordedSaid = false;
  }

  /**
   * The time axis of the traces: seconds = offset + sample ÷ rate. While a
   * recording runs (not paused) it is the recording's elapsed time; otherwise
   * the clock (seconds since the epoch, local time in the labels).
   * @returns {{mode: 'recording'|'clock', offset: number}|null}
   */
  timeAxis() {
    const rate = this.rings.rate;
    if (!(rate > 0)) return null;
    const rec = this.recording;
    // Counted in samples from the recording's first one, which follows the
    // program's time (see updateRecording): the labels keep still between
    // grabs and agree with the header within a few tenths of a second.
    if (rec.active && !rec.paused && rec.startSample !== null && rec.lostElapsed === null) return { mode: 'recording', offset: -rec.startSample / rate };
    if (!this.clockAnchor) return null;
    return { mode: 'clock', offset: this.clockAnchor.ms / 1000 - this.clockAnchor.sample / rate };
  }

  /** The sample on the traces at our clock's time `at` (a key press a moment ago). */
  sampleAt(at) {
    const rate = this.rings.rate;
    const total = this.rings.total;
    if (!(rate > 0)) return total;
    const back = Math.max(0, (this.clock() - at) / 1000) * rate;
    // Samples arrive in batches: the newest one is about now.
    return Math.max(0, Math.round(total - back));
  }

  // ---- live data --------------------------------------------------------------

  /**
   * A "grabfiltereddata" reply. Samples this reader lost since its last grab
   * ("skipped") become a gap, so the traces never join across them.
   * @returns {number} samples appended per channel
   */
  applyGrab(reply) {
    const channels = samplesFromReply(reply.data);
    if (channels.length && channels.length !== this.rings.rings.length) {
      // The montage changed under us: start again with the new channel count.
      this.rings.configure(channels.length, this.rings.rate || Number(this.status?.currentFrequency) || 250, RING_SECONDS);
      this.markers = [];
      this.clockAnchor = null;
      this.emit('device');
    }
    const skipped = Math.floor(Number(reply.skipped) || 0);
    if (skipped > 0 && this.rings.rings.length) this.rings.gap(skipped);
    const n = this.rings.append(channels);
    const now = this.now();
    this.rateWatch.add(now, n);
    if (n || skipped > 0) {
      this.lastDataAt = now;
      this.anchorClock(now);
      this.emit('data');
    }
    return n;
  }

  anchorClock(now) {
    const rate = this.rings.rate;
    if (!(rate > 0)) return;
    const total = this.rings.total;
    const a = this.clockAnchor;
    if (a && Math.abs(a.ms + ((total - a.sample) / rate) * 1000 - now) < CLOCK_RESYNC_MS) return;
    this.clockAnchor = { sample: total, ms: now };
  }

  /** @param {Marker} marker */
  addMarker(marker) {
    this.markers.push(marker);
    if (this.markers.length > MAX_MARKERS) this.markers.shift();
    this.emit('markers');
  }

  applyBci(reply) {
    const now = this.now();
    const values = {};
    for (const [key, value] of Object.entries(reply)) {
      if (ENVELOPE_KEYS.has(key) || typeof value !== 'number') continue;
      values[key] = value;
      if (!this.indexHistory.has(key)) this.indexHistory.set(key, new TimeSeriesRing(6000));
      this.indexHistory.get(key).push(now, value);
    }
    this.bci = values;
    this.emit('bci', values);
  }

  applySpectrum(reply) {
    this.spectrum = {
      channels: reply.spectrum,
      step: Number(reply.frequencyStepHz) || 0,
      windowSeconds: reply.windowSeconds,
      deviceFrequencyHz: reply.deviceFrequencyHz,
    };
    this.emit('spectrum', this.spectrum);
  }

  applyRhythms(history) {
    for (const entry of history) {
      if (!Array.isArray(entry) || !entry.length) continue;
      const t = Number(entry[0]?.t) || this.now();
      BANDS.forEach((band, i) => {
        const shares = entry.map((ch) => shareOf(ch, band)).filter((v) => v !== null);
        const mean = shares.length ? shares.reduce((a, b) => a + b, 0) / shares.length : -1;
        this.rhythmHistory[i].push(t, mean);
      });
    }
    // Take and clear: the last entry is now.
    this.rhythms = history[history.length - 1];
    this.emit('rhythms', this.rhythms);
  }

  applyDevices(devices) {
    this.devices = Array.isArray(devices) ? devices : [];
    this.devicesAt = this.now();
    this.emit('devices');
  }

  applyFilters(reply) {
    this.filters = { LPF: reply.LPF, HPF: reply.HPF, BSF: reply.BSF, BSF2: reply.BSF2 ?? 0 };
    this.emit('filters');
  }
}

function shareOf(channel, band) {
  const v = channel?.[band];
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null;
}

/** The program's reply time "yyyy.MM.dd-hh.mm.ss.zzz" (its local time) in ms since the epoch, or null. */
export function stampMs(stamp) {
  const m = /^(\d{4})\.(\d{2})\.(\d{2})-(\d{2})\.(\d{2})\.(\d{2})\.(\d{3})$/.exec(typeof stamp === 'string' ? stamp : '');
  if (!m) return null;
  const [y, mo, d, h, mi, sec, ms] = m.slice(1).map(Number);
  return new Date(y, mo - 1, d, h, mi, sec, ms).getTime();
}
