// The application's state and every command it sends. Views read the state and
// listen to the events; they never talk to the connection themselves.

import { Emitter } from './ui/emitter.js';
import { Poller } from './api/poller.js';
import { ConnectionError } from './api/connection.js';
import { describeRefusal, isGrabModeRefusal, samplesFromReply, DEVICE_NOT_CONNECTED } from './api/protocol.js';
import { ChannelRings } from './data/ringbuffer.js';
import { TimeSeriesRing } from './data/history.js';
import { RateWatch } from './data/ratewatch.js';

const ENVELOPE_KEYS = new Set(['command', 'result', 'time', 'error', 'jsonError']);
const START_CONFIRM_MS = 5000;
const RING_SECONDS = 30;
const RHYTHM_HISTORY_POINTS = 600; // 10 min of one entry per second
import { BANDS } from './data/spectrum.js';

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

export class App extends Emitter {
  /** @param {import('./api/connection.js').Connection} connection */
  constructor(connection, { route = 'live' } = {}) {
    super();
    this.connection = connection;
    this.route = route;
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
    this.lastGrabEnableAt = 0;
    this.grabRefusedSince = 0;
    this.devices = [];
    this.devicesAt = 0;
    this.favourite = '';
    this.filters = null;
    this.deviceStarting = null; // {at, name}
    this.recording = { active: false, duration: 0, durationAt: 0, paused: false, starting: 0, stopping: false, keptAfterLoss: false };
    this.rings = new ChannelRings();
    this.rings.seconds = RING_SECONDS;
    /** @type {Map<string, TimeSeriesRing>} */
    this.indexHistory = new Map();
    this.bci = null;
    /** @type {{sample: number, label: string, saved: boolean}[]} */
    this.markers = [];
    this.spectrum = null;
    this.rhythms = null; // last entry: one object per channel
    this.rhythmHistory = BANDS.map(() => new TimeSeriesRing(RHYTHM_HISTORY_POINTS));
    this.rateWatch = new RateWatch();
    this.starved = false;
    this.lostAt = 0;

    this.pollers = {
      status: new Poller(1000, () => this.pollStatus(), () => this.connection.online),
      grab: new Poller(30, () => this.pollGrab(), () => this.connection.online && this.running && this.grabEnabled),
      bci: new Poller(100, () => this.pollBci(), () => this.connection.online && this.running),
      devices: new Poller(1000, () => this.pollDevices(),
        () => this.connection.online && (this.status?.searching === true || this.route === 'devices')),
      spectrum: new Poller(500, () => this.pollSpectrum(),
        () => this.connection.online && this.running && this.grabEnabled && this.route === 'spectrum' && !document.hidden),
      rhythms: new Poller(1000, () => this.pollRhythms(),
        () => this.connection.online && this.running && this.grabEnabled && this.route === 'spectrum'),
    };

    connection.on('state', (detail) => this.onConnectionState(detail));
  }

  start() {
    for (const p of Object.values(this.pollers)) p.start();
    this.connection.start();
  }

  get slotName() {
    return `C${this.slot + 1}`;
  }

  setRoute(route) {
    this.route = route;
    if (route === 'devices') this.pollers.devices.kick();
    if (route === 'spectrum') {
      this.pollers.spectrum.kick();
      this.pollers.rhythms.kick();
    }
  }

  // ---- messages to the user -------------------------------------------------

  /** @param {{kind?: 'info'|'success'|'error'|'warning', title: string, detail?: string, sticky?: boolean, key?: string}} message */
  notify(message) {
    this.emit('toast', { kind: 'info', ...message });
  }

  refused(reply, fallback) {
    const { title, detail } = describeRefusal(reply, { slotName: this.slotName, fallback });
    this.notify({ kind: 'error', title, detail, sticky: true });
  }

  /**
   * Sends a command; refusals are shown unless `quiet`. Returns the reply, or
   * null when the program could not be reached (the banner says so).
   */
  async send(command, args = {}, { node = false, quiet = false, fallback, timeoutMs } = {}) {
    const fullArgs = node ? { node: this.slot, ...args } : args;
    let reply;
    try {
      reply = await this.connection.request(command, fullArgs, timeoutMs ? { timeoutMs } : undefined);
    } catch (error) {
      if (!quiet && error instanceof ConnectionError && this.connection.online) {
        this.notify({ kind: 'error', title: error.message });
      }
      return null;
    }
    if (!reply.result && !quiet) this.refused(reply, fallback);
    return reply;
  }

  // ---- connection -----------------------------------------------------------

  onConnectionState(detail) {
    this.emit('connection', detail);
    if (detail.state === 'online') {
      this.lostAt = 0;
      this.connectSequence();
    } else if (detail.state === 'lost' && !this.lostAt) {
      this.lostAt = Date.now();
      this.grabEnabled = false;
      // The traces stop with a visible gap rather than joining across it.
      if (this.rings.rate > 0) this.rings.gap(Math.ceil(this.rings.rate * 0.25));
      this.recording.keptAfterLoss = this.recording.active;
      this.emit('data');
    }
  }

  async connectSequence() {
    const version = await this.send('version', {}, { quiet: true });
    if (version?.result) this.version = version;
    const screens = await this.send('screeninfo', {}, { quiet: true });
    if (screens?.result && Array.isArray(screens.screens) && screens.screens.length) this.screen = screens.screens[0];
    const controls = await this.send('controloptions', {}, { quiet: true });
    if (controls && Array.isArray(controls.controls)) this.controls = controls.controls;
    // "currentdevicesinfo" answers false whatever the state; its "devices" hold one entry per slot.
    const all = await this.send('currentdevicesinfo', {}, { quiet: true });
    if (all && Array.isArray(all.devices) && all.devices.length) {
      this.slotCount = Math.min(4, all.devices.length);
      this.slotsKnown = true;
      if (this.slot >= this.slotCount) this.selectSlot(0);
    }
    const favourite = await this.send('getfavoritedevicename', {}, { quiet: true });
    if (favourite?.result) this.favourite = favourite.device || '';
    this.emit('connected');
    this.pollers.status.kick();
  }

  selectSlot(index) {
    if (index === this.slot || index < 0 || index >= 4) return;
    this.slot = index;
    this.resetDevice();
    this.status = null;
    this.devices = [];
    this.filters = null;
    this.recording = { active: false, duration: 0, durationAt: 0, paused: false, starting: 0, stopping: false, keptAfterLoss: false };
    this.emit('slot', index);
    this.emit('status', null);
    this.emit('devices');
    this.pollers.status.kick();
    this.pollers.devices.kick();
  }

  resetDevice() {
    this.running = false;
    this.deviceKey = '';
    this.grabEnabled = false;
    this.rings.configure(0, 0);
    this.indexHistory.clear();
    this.rhythmHistory.forEach((r) => r.clear());
    this.markers = [];
    this.bci = null;
    this.spectrum = null;
    this.rhythms = null;
    this.starved = false;
    this.emit('device');
  }

  // ---- status ---------------------------------------------------------------

  async pollStatus() {
    const reply = await this.send('currentdeviceinfo', {}, { node: true, quiet: true });
    if (!reply) return;
    if (reply.error === 'This node index does not exist') {
      // A slot the program does not have: hide it and go back to the first.
      this.slotCount = Math.max(1, this.slot);
      this.emit('slots');
      this.selectSlot(0);
      return;
    }
    this.applyStatus(reply);
  }

  /** @param {any} reply */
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
      this.rateWatch.reset(Date.now());
    }
    const wasRunning = this.running;
    this.running = running;
    this.status = status;
    this.filters = { LPF: status.LPF, HPF: status.HPF, BSF: status.BSF, BSF2: status.BSF2 ?? 0 };

    if (running && this.deviceStarting) {
      this.notify({ kind: 'success', title: `${status.device?.name || 'Device'} started on ${this.slotName}` });
      this.deviceStarting = null;
    } else if (this.deviceStarting && Date.now() - this.deviceStarting.at > START_CONFIRM_MS * 2) {
      this.notify({ kind: 'error', title: `${this.deviceStarting.name} did not start on ${this.slotName}`, detail: 'The program accepted the start but no data arrived. Search again and retry.', sticky: true });
      this.deviceStarting = null;
    }
    if (running && (!wasRunning || !this.grabEnabled)) this.enableGrab();

    this.updateRecording(status);
    const now = Date.now();
    const starved = running && this.grabEnabled && this.rateWatch.starved(now, rate);
    if (starved !== this.starved) {
      this.starved = starved;
      this.emit('starved', starved);
    }
    this.emit('status', status);
  }

  updateRecording(status) {
    const rec = this.recording;
    const active = status.isRecording === true;
    if (active) {
      rec.duration = Number(status.recordDuration) || 0;
      rec.durationAt = performance.now();
      if (rec.starting) {
        rec.starting = 0;
        this.notify({ kind: 'success', title: 'Recording started' });
      }
    } else {
      if (rec.starting && Date.now() - rec.starting > START_CONFIRM_MS) {
        rec.starting = 0;
        this.notify({ kind: 'error', title: 'The recording did not start', detail: 'The program accepted "startrecord" but does not report a recording.', sticky: true });
      }
      rec.paused = false;
      rec.duration = 0;
    }
    if (active !== rec.active) {
      rec.active = active;
      rec.keptAfterLoss = false;
      this.emit('recording');
    }
  }

  /** Elapsed recording time, ticking locally between the 1 s status updates. */
  recordingElapsed() {
    const rec = this.recording;
    if (!rec.active) return 0;
    if (rec.paused) return rec.duration;
    return rec.duration + (performance.now() - rec.durationAt) / 1000;
  }

  async enableGrab() {
    if (Date.now() - this.lastGrabEnableAt < 1000) return;
    this.lastGrabEnableAt = Date.now();
    const reply = await this.send('enabledatagrabmode', {}, { node: true, quiet: true });
    if (!reply?.result) return;
    // The switch is posted to the core's thread: the first grab may still be
    // refused; the grab poller retries once after 100 ms without a message.
    this.grabEnabled = true;
    this.grabRefusedSince = 0;
    this.pollers.grab.kick();
    const filters = await this.send('getfilters', {}, { node: true, quiet: true });
    if (filters?.result) {
      this.filters = { LPF: filters.LPF, HPF: filters.HPF, BSF: filters.BSF, BSF2: filters.BSF2 ?? 0 };
      this.emit('filters');
    }
  }

  // ---- live data --------------------------------------------------------------

  async pollGrab() {
    const reply = await this.send('grabfiltereddata', {}, { node: true, quiet: true });
    if (!reply) return;
    if (!reply.result) {
      if (isGrabModeRefusal(reply)) {
        if (!this.grabRefusedSince) {
          this.grabRefusedSince = Date.now();
          await new Promise((r) => setTimeout(r, 100));
        } else if (Date.now() - this.grabRefusedSince > 1000) {
          // Someone switched grab mode off (another client): switch it on again.
          this.grabEnabled = false;
          this.enableGrab();
        }
      } else if (reply.error === DEVICE_NOT_CONNECTED) {
        this.pollers.status.kick();
      }
      return;
    }
    this.grabRefusedSince = 0;
    const channels = samplesFromReply(reply.data);
    if (channels.length && channels.length !== this.rings.rings.length) {
      // The montage changed under us: start again with the new channel count.
      this.rings.configure(channels.length, this.rings.rate || Number(this.status?.currentFrequency) || 250, RING_SECONDS);
      this.markers = [];
      this.emit('device');
    }
    const n = this.rings.append(channels);
    this.rateWatch.add(Date.now(), n);
    if (n) this.emit('data');
  }

  async pollBci() {
    const reply = await this.send('bci', {}, { node: true, quiet: true });
    if (!reply?.result) return;
    const now = Date.now();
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

  async pollSpectrum() {
    const reply = await this.send('lastspectrum', {}, { node: true, quiet: true });
    if (!reply?.result || !Array.isArray(reply.spectrum)) return;
    this.spectrum = {
      channels: reply.spectrum,
      step: Number(reply.frequencyStepHz) || 0,
      windowSeconds: reply.windowSeconds,
      deviceFrequencyHz: reply.deviceFrequencyHz,
    };
    this.emit('spectrum', this.spectrum);
  }

  async pollRhythms() {
    const reply = await this.send('rhythmshistory', {}, { node: true, quiet: true });
    if (!reply?.result || !Array.isArray(reply.history) || !reply.history.length) return;
    for (const entry of reply.history) {
      if (!Array.isArray(entry) || !entry.length) continue;
      const t = Number(entry[0]?.t) || Date.now();
      BANDS.forEach((band, i) => {
        const shares = entry.map((ch) => shareOf(ch, band)).filter((v) => v !== null);
        const mean = shares.length ? shares.reduce((a, b) => a + b, 0) / shares.length : -1;
        this.rhythmHistory[i].push(t, mean);
      });
    }
    // Take and clear: the last entry is now.
    this.rhythms = reply.history[reply.history.length - 1];
    this.emit('rhythms', this.rhythms);
  }

  // ---- devices ----------------------------------------------------------------

  async pollDevices() {
    const reply = await this.send('listdevices', {}, { node: true, quiet: true });
    if (!reply?.result) return;
    this.devices = Array.isArray(reply.devices) ? reply.devices : [];
    this.devicesAt = Date.now();
    this.emit('devices');
  }

  async startSearch() {
    const reply = await this.send('startsearch', {}, { node: true });
    if (reply?.result) {
      this.notify({ kind: 'info', title: `Searching for devices on ${this.slotName}…` });
      if (this.status) this.status.searching = true;
      this.pollers.devices.kick();
      this.pollers.status.kick();
    }
  }

  async stopSearch() {
    const reply = await this.send('stopsearch', {}, { node: true });
    if (reply?.result) this.pollers.status.kick();
  }

  async startDevice(index, channels) {
    const device = this.devices[index];
    const args = { id: index };
    if (channels > 0) args.channels = channels;
    const reply = await this.send('startdevice', args, { node: true });
    if (!reply?.result) return;
    this.deviceStarting = { at: Date.now(), name: device?.name || 'The device' };
    this.notify({ kind: 'info', title: `Starting ${this.deviceStarting.name}…` });
    this.pollers.status.kick();
  }

  async makeFavourite(name) {
    const reply = await this.send('makefavorite', { value: name });
    if (!reply?.result) return;
    this.favourite = name;
    this.notify({ kind: 'success', title: `${name} is the favourite device` });
    this.emit('devices');
  }

  // ---- recording ----------------------------------------------------------------

  async startRecording() {
    if (this.recording.active || this.recording.starting) return;
    const reply = await this.send('startrecord', {}, { node: true });
    if (!reply?.result) return;
    this.recording.starting = Date.now();
    this.emit('recording');
    this.pollers.status.kick();
  }

  async togglePause() {
    const rec = this.recording;
    if (!rec.active) return;
    const command = rec.paused ? 'continuerecord' : 'pauserecord';
    const reply = await this.send(command, {}, { node: true });
    if (!reply?.result) return;
    // The status does not report a pause: keep it from our own commands.
    rec.duration = this.recordingElapsed();
    rec.durationAt = performance.now();
    rec.paused = !rec.paused;
    this.notify({ kind: 'info', title: rec.paused ? 'Recording paused' : 'Recording continued' });
    this.emit('recording');
  }

  async stopRecording() {
    if (this.recording.stopping) return;
    this.recording.stopping = true;
    this.emit('recording');
    // The reply carries every file as Base64; only the name is kept.
    const reply = await this.send('stoprecord', {}, { node: true, timeoutMs: 60000 });
    this.recording.stopping = false;
    if (reply?.result || reply?.baseName) {
      const base = reply.baseName || '';
      this.notify({ kind: reply.error ? 'warning' : 'success', title: `Saved as ${base}`, detail: reply.error || '', sticky: !!reply.error });
      this.recording.active = false;
      this.recording.paused = false;
      this.emit('recordsChanged', base);
    }
    this.emit('recording');
    this.pollers.status.kick();
  }

  /** A marker now: drawn on the traces, saved in the recording when one runs. */
  async addMarker(label, { durationMs } = {}) {
    const text = String(label || '').trim();
    if (!text) return false;
    const sample = this.rings.total;
    const args = { text };
    if (durationMs > 0) args.duration = Math.round(durationMs);
    const reply = await this.send('addedfannotation', args, { node: true, quiet: true });
    if (!reply) return false;
    if (reply.error) {
      this.refused(reply);
      return false;
    }
    this.markers.push({ sample, label: text, saved: reply.result });
    if (this.markers.length > 500) this.markers.shift();
    this.emit('markers');
    if (reply.result) this.notify({ kind: 'success', title: `Marker “${text}” saved` });
    else this.notify({ kind: 'warning', title: `Marker “${text}” shown, not saved`, detail: 'Annotations are written only while a recording runs.' });
    return true;
  }

  async addLogItem(text, type) {
    const value = String(text || '').trim();
    if (!value) return false;
    const reply = await this.send('addlogitem', { text: value, type: type || 'Note' }, { node: true, quiet: true });
    if (!reply) return false;
    if (reply.error) {
      this.refused(reply);
      return false;
    }
    if (reply.result) this.notify({ kind: 'success', title: 'Log item written' });
    else this.notify({ kind: 'warning', title: 'Log item kept for the next recording', detail: 'No recording runs now; the program writes it when one starts.' });
    return true;
  }

  // ---- filters, montage, storage -------------------------------------------------

  async setFilter(kind, value) {
    const command = { LPF: 'setlpf', HPF: 'sethpf', BSF: 'setbsf' }[kind];
    const reply = await this.send(command, { value }, { node: true });
    if (reply?.result) {
      this.filters = { ...(this.filters || {}), [kind]: Number(value) };
      this.notify({ kind: 'success', title: `${kind} ${Number(value) === 0 ? 'off' : `${value} Hz`}` });
    }
    this.emit('filters');
    return !!reply?.result;
  }

  async resetFilters() {
    // "setfilters" acts on the first slot only; other slots get the same
    // defaults one filter at a time.
    if (this.slot === 0) {
      const reply = await this.send('setfilters');
      if (reply?.result) this.filters = { LPF: reply.LPF, HPF: reply.HPF, BSF: reply.BSF, BSF2: reply.BSF2 };
    } else {
      for (const [kind, value] of [['LPF', 40], ['HPF', 2], ['BSF', 50]]) {
        if (!(await this.setFilter(kind, value))) break;
      }
    }
    this.notify({ kind: 'success', title: 'Filters reset to 2–40 Hz with a 50 Hz notch' });
    this.emit('filters');
  }

  async setMontage(names) {
    if (this.recording.active) {
      this.notify({ kind: 'error', title: 'Stop the recording before changing the montage', sticky: true });
      return false;
    }
    const count = this.status?.currentChannelsNames?.length ?? 0;
    const reply = await this.send('setmontage', { channelnames: names.join(',') }, { node: true, quiet: true });
    if (!reply) return false;
    if (!reply.result) {
      if (reply.error) this.refused(reply);
      else this.notify({ kind: 'error', title: `Give exactly ${count} names, separated by commas`, detail: 'The program refused the montage.', sticky: true });
      return false;
    }
    this.notify({ kind: 'success', title: 'Montage applied' });
    this.pollers.status.kick();
    return true;
  }

  async getStorageTime() {
    const reply = await this.send('getdatastoragetime', {}, { quiet: true });
    return reply?.result ? reply.storageTime : null;
  }

  async setStorageTime(seconds) {
    const reply = await this.send('setdatastoragetime', { value: seconds });
    if (reply?.result) this.notify({ kind: 'success', title: `The program keeps ${seconds} s of data` });
    return !!reply?.result;
  }

  // ---- settings ------------------------------------------------------------------

  async getAllSettings() {
    const reply = await this.send('getallsettings', {}, { quiet: true });
    if (!reply?.result) return null;
    return { settings: reply.settings || [], virtualDeviceSettings: reply.virtualDeviceSettings || [] };
  }

  async setSetting(key, text, virtual) {
    const args = { key, value: text };
    if (virtual) args.type = 'VirtualDevices';
    const reply = await this.send('setsettings', args, { quiet: true });
    return reply;
  }

  // ---- recordings ----------------------------------------------------------------

  async listRecords() {
    const reply = await this.send('records', { action: 'files' }, { quiet: true });
    if (!reply?.result) return null;
    return Array.isArray(reply.files) ? reply.files : [];
  }

  /** @returns {Promise<Blob|null>} */
  async downloadRecordFile(base, extension) {
    const reply = await this.send('records', { action: 'get', path: base, extension }, { quiet: true, timeoutMs: 120000 });
    if (!reply) return null;
    const data = reply.result && reply.files ? reply.files[extension.toLowerCase()] : null;
    if (typeof data !== 'string') {
      this.notify({ kind: 'error', title: `Could not read ${base}.${extension}`, detail: reply.error || 'The program returned no file.', sticky: true });
      return null;
    }
    return base64ToBlob(data, extension);
  }

  async deleteRecord(base) {
    const reply = await this.send('records', { action: 'delete', path: base }, { quiet: true });
    if (!reply?.result) {
      this.notify({ kind: 'error', title: `Could not delete ${base}`, detail: reply?.error || 'No file was removed.', sticky: true });
      return false;
    }
    const failed = Object.entries(reply.files || {}).filter(([, ok]) => !ok).map(([ext]) => ext);
    this.notify({ kind: failed.length ? 'warning' : 'success', title: `Deleted ${base}`, detail: failed.length ? `Not removed: ${failed.join(', ')}` : '' });
    return true;
  }
}

function shareOf(channel, band) {
  const v = channel?.[band];
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null;
}

const MIME = { edf: 'application/octet-stream', log: 'text/plain', kvd: 'text/csv', kvx: 'application/octet-stream', gamelog: 'text/plain' };

/** Base64 text to a Blob without building one huge string. */
export function base64ToBlob(base64, extension) {
  const chunks = [];
  const step = 1 << 20; // a multiple of 4: chunks decode independently
  for (let i = 0; i < base64.length; i += step) {
    const text = atob(base64.slice(i, i + step));
    const bytes = new Uint8Array(text.length);
    for (let j = 0; j < text.length; j++) bytes[j] = text.charCodeAt(j);
    chunks.push(bytes);
  }
  return new Blob(chunks, { type: MIME[extension] || 'application/octet-stream' });
}
