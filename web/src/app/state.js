// What the page knows: the program, the selected slot's device, its samples,
// indexes, spectra, markers and recording. Replies come in through the apply*
// functions; views read the fields and listen to the events. No I/O and no DOM
// here, so the rules run under `node --test`.
//
// Events: connection, connected, slot, slots, status, device, data, markers,
// recording, starved, filters, devices, bci, spectrum, rhythms, toast,
// recordsChanged.

import { RecordingState, START_CONFIRM_MS } from './recordingstate.js';
import { ChannelRings } from '../data/ringbuffer.js';
import { TimeSeriesRing } from '../data/history.js';
import { RateWatch } from '../data/ratewatch.js';
import { BANDS } from '../data/spectrum.js';
import { samplesFromReply } from '../api/protocol.js';
import { CLINICAL_DEFAULT } from '../data/settingsform.js';

export { RecordingClock, START_CONFIRM_MS, stampMs } from './recordingstate.js';

const ENVELOPE_KEYS = new Set(['command', 'result', 'time', 'error', 'jsonError']);
export const RING_SECONDS = 30;
const RHYTHM_HISTORY_POINTS = 600; // 10 min of one entry per second
const MAX_MARKERS = 500;
// The clock of the newest sample may drift from the wall clock (a hidden tab,
// a stalled program); past this the anchor is set again.
const CLOCK_RESYNC_MS = 1500;
// A search is posted in the program: a status without it this soon after
// ours was asked for may come before it began.
const SEARCH_START_MS = 3000;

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

/**
 * @typedef {{sample: number, label: string, text?: string, recorded: boolean, kind: 'marker'|'note', pos?: number, recording?: object|null, atPause?: boolean, atSignalEnd?: boolean, placedAt?: number}} Marker
 *   label: as drawn (for a recorded one what the EDF+ file holds); text: as
 *   typed; pos: where the program placed it (ms of recording time) in
 *   `recording` (the state's recording object it was made in; null once
 *   that recording ended and the marker stands where the file holds it);
 *   atSignalEnd: the stop moved it to the signal's end from placedAt
 */

export class AppState extends RecordingState {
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
    /** Whether the program reported the search that runs (ours is posted: it may not have begun). */
    this.searchSeen = false;
    this.searchAskedAt = 0;
    /** Recordings that did not start, as "records" lists them: [{path, node, error}]. */
    this.failedRecordings = [];
    /** This page's last stop: the name the program gave ('' when none) and what it said of it. */
    this.lastStop = null;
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
    this.spectrum = null;
    this.rhythms = null; // last entry: one object per channel
    this.rhythmHistory = BANDS.map(() => new TimeSeriesRing(RHYTHM_HISTORY_POINTS));
    this.rateWatch = new RateWatch();
    this.starved = false;
    this.lostAt = 0;
    /** The program's display settings: the clinical view's µV/mm and mm/s. */
    this.display = { ...CLINICAL_DEFAULT };
  }

  /** @param {{uvPerMm: number, mmPerS: number}} display */
  setDisplaySettings(display) {
    if (display.uvPerMm === this.display.uvPerMm && display.mmPerS === this.display.mmPerS) return;
    this.display = display;
    this.emit('display', display);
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

  /** The link is back: the recording stays unknown until the program's status (see updateRecording). */
  connectionBack() {
    this.online = true;
    this.lostAt = 0;
    this.rateWatch.reset(this.now());
  }

  selectSlot(index) {
    if (index === this.slot || index < 0 || index >= 4) return false;
    this.slot = index;
    this.resetDevice();
    this.status = null;
    this.devices = [];
    this.search = 'none';
    this.filters = null;
    this.forgetRecording();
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
    if (status.searching === true) {
      this.search = 'running';
      this.searchSeen = true;
    } else if (this.search === 'running' && (this.searchSeen || this.now() - this.searchAskedAt > SEARCH_START_MS)) {
      this.search = 'ended';
      // "Searching for devices…" no longer holds.
      this.emit('endToasts', 'search');
    }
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
    // A recording after our last stop: what was said of that stop is old news.
    if (this.recording.active) this.lastStop = null;
    const now = this.now();
    this.setStarved(running && this.grabEnabled && this.rateWatch.starved(now, rate));
    this.emit('status', status);
    return { needsGrab: running && (!wasRunning || !this.grabEnabled) };
  }

  /** Whether samples arrived lately, so that sample counts tell the time. */
  dataFlowing() {
    return this.rings.rate > 0 && this.now() - this.lastDataAt < 1000;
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
