#!/usr/bin/env node
// Development-only stand-in for the program's command API, to work on the page
// without building the application. It serves dist/ and answers the commands
// the page uses. Its fixed answers (version, screens, index controls, the
// settings) and the form and texts of the others come from replies recorded
// from the program (fixtures/program-replies.json, dev/recordfixtures.mjs);
// tests/unit/mock.test.js checks it against them, and the browser tests
// check it against the running program. Tests that claim to test the real
// program never use it.
//
//   npm run build && npm run mock            # http://127.0.0.1:6336/?ws=1336
//   MOCK_HTTP=7000 MOCK_WS=7001 MOCK_SLOTS=4 npm run mock
//   MOCK_STEAL=1   a second reader takes samples now and then ("skipped" in grab replies)

import http from 'node:http';
import { readFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { WebSocketServer } from 'ws';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FIXTURES = JSON.parse(readFileSync(path.join(HERE, 'fixtures/program-replies.json'), 'utf8'));
/** A recorded reply (a fresh copy). */
const recorded = (name) => structuredClone(FIXTURES[name].reply);
const recordedError = (name) => FIXTURES[name].reply.error;

let HTTP_PORT = 0;
let WS_PORT = 0;
let SLOTS = 2;
let STEAL = false;
const ROOT = path.resolve(HERE, '../dist');
const records = new Map(); // base → {edf: Buffer, log: Buffer, kvd: Buffer}
const signalSeconds = new Map(); // base → seconds of signal its EDF+ holds (whole 1 s records)

const FOUND = [
  { name: 'GeneratorDevice', serialNumber: '', model: 'Generator', preferredChannelCount: 6, maxChannels: 6, battery: -1, channelModes: [{ channels: 6, frequency: 250 }] },
  { name: 'EDFVirtualDevice', serialNumber: '', model: 'EDF player', preferredChannelCount: 8, maxChannels: 8, battery: -1, channelModes: [{ channels: 8, frequency: 125 }] },
  { name: 'Kelvora-8 A1B2', serialNumber: '00A1B2', model: 'Kelvora 8', preferredChannelCount: 8, maxChannels: 8, battery: 76, channelModes: [{ channels: 4, frequency: 250 }, { channels: 8, frequency: 250 }] },
];
const NAMES = { 6: ['O1', 'T3', 'Fp1', 'Fp2', 'T4', 'O2'], 8: ['Fp1', 'Fp2', 'F7', 'F8', 'T3', 'T4', 'O1', 'O2'], 4: ['Fp1', 'Fp2', 'O1', 'O2'] };

const settings = recorded('getallsettings').settings;
const virtualSettings = recorded('getallsettings').virtualDeviceSettings;
const CONTROLS = recorded('controloptions').controls;
let storageTime = 30;
let favourite = '';

class Core {
  constructor(index) {
    this.index = index;
    this.searching = false;
    this.searchStarted = 0;
    this.device = null;
    this.names = [];
    this.rate = 0;
    this.filters = { LPF: 40, HPF: 2, BSF: 50, BSF2: 0 };
    this.grab = false;
    this.pending = [];
    this.produced = 0;
    this.startedAt = 0;
    this.recording = null;
    this.rhythms = [];
    this.lastRhythmAt = 0;
    this.skipped = 0;
    this.lastStealAt = 0;
  }

  found() {
    if (!this.searchStarted) return [];
    const elapsed = Date.now() - this.searchStarted;
    return FOUND.filter((_, i) => elapsed > 300 + i * 700);
  }

  start(info, channels) {
    const mode = info.channelModes.find((m) => m.channels === channels) || info.channelModes.find((m) => m.channels === info.preferredChannelCount) || info.channelModes[0];
    this.searching = false;
    this.device = { ...info };
    this.rate = mode.frequency;
    this.names = [...(NAMES[mode.channels] || NAMES[8]).slice(0, mode.channels)];
    this.startedAt = Date.now();
    this.produced = 0;
    this.pending = this.names.map(() => []);
  }

  /** Generates the samples that are due (alpha 10 Hz waxing and waning, slow drift, noise, blinks on Fp). */
  tick() {
    if (!this.device) return;
    const due = Math.floor(((Date.now() - this.startedAt) / 1000) * this.rate) - this.produced;
    // Another reader of the same device takes 0.3 s every 2 s: this reader misses them.
    if (STEAL && this.grab && Date.now() - this.lastStealAt > 2000) {
      this.lastStealAt = Date.now();
      this.stealUntil = Date.now() + 300;
    }
    const stealing = STEAL && this.grab && Date.now() < (this.stealUntil || 0);
    if (stealing) this.skipped += due;
    for (let i = 0; i < due; i++) {
      const n = this.produced + i;
      const t = n / this.rate;
      this.names.forEach((name, c) => {
        const alpha = (name.startsWith('O') ? 28 : 10) * (0.6 + 0.4 * Math.sin(2 * Math.PI * 0.15 * t + c)) * Math.sin(2 * Math.PI * (10 + c * 0.2) * t);
        const theta = 8 * Math.sin(2 * Math.PI * 6 * t + c * 0.7);
        const beta = 4 * Math.sin(2 * Math.PI * 21 * t + c);
        const noise = (Math.random() - 0.5) * 9;
        const blinkPhase = t % 4.3;
        const blink = name.startsWith('Fp') && blinkPhase < 0.3 ? 90 * Math.sin(Math.PI * blinkPhase / 0.3) : 0;
        const v = alpha + theta + beta + noise + blink;
        if (this.grab && !stealing) this.pending[c].push(Math.trunc(v * 100) / 100);
      });
    }
    this.produced += due;
    if (this.grab) for (const p of this.pending) if (p.length > this.rate * storageTime) p.splice(0, p.length - this.rate * storageTime);
    if (this.grab && Date.now() - this.lastRhythmAt > 1000) {
      this.lastRhythmAt = Date.now();
      const t = Date.now();
      this.rhythms.push(this.names.map((name, c) => {
        const a = 30 + 12 * Math.sin(t / 9000 + c) + (name.startsWith('O') ? 15 : 0);
        const parts = { delta: 18 + 4 * Math.sin(t / 7000), theta: 14, alpha: a, beta: 16 + 3 * Math.cos(t / 5000), gamma: 5 };
        const sum = Object.values(parts).reduce((x, y) => x + y, 0);
        return Object.fromEntries([...Object.entries(parts).map(([k, v]) => [k, (v / sum) * 100]), ['t', t]]);
      }));
      if (this.rhythms.length > storageTime) this.rhythms.shift();
    }
  }

  quality() {
    const t = Date.now() / 1000;
    return this.names.map((_, c) => (c === 3 ? Math.round(70 + 15 * Math.sin(t / 3)) : c === 5 && this.names.length > 6 ? 12 : Math.round(93 + 5 * Math.sin(t / 5 + c))));
  }

  indexValue(which) {
    if (!this.device || Date.now() - this.startedAt < 1500) return -1;
    const t = Date.now() / 1000;
    return which === 0 ? 55 + 20 * Math.sin(t / 13) + 5 * Math.sin(t * 1.3) : 45 + 25 * Math.sin(t / 17 + 2) + 4 * Math.cos(t * 0.9);
  }

  spectrum() {
    const step = this.rate / 512;
    const bins = 257;
    return this.names.map((name) => Array.from({ length: bins }, (_, i) => {
      const f = i * step;
      const pink = 30 / (1 + f);
      const alpha = (name.startsWith('O') ? 9 : 3.5) * Math.exp(-((f - 10) ** 2) / 2);
      const notch = this.filters.BSF > 0 && Math.abs(f - this.filters.BSF) < 2 ? 0.05 : 1;
      const lp = this.filters.LPF > 0 ? 1 / (1 + (f / this.filters.LPF) ** 8) : 1;
      return Math.trunc((pink + alpha + Math.random() * 0.3) * notch * lp * 100) / 100;
    }));
  }
}

let cores = [];

const GRAB_TEXT = "For general optimisation this data is available in data grab mode only. Use command 'enableDataGrabMode' to start grabbing data history";

function status(core, out) {
  out.searching = core.searching;
  out.currentChannels = core.names.length;
  out.currentFrequency = core.rate;
  out.currentChannelsNames = core.names;
  out.quality = core.device ? core.quality() : [];
  Object.assign(out, { LPF: core.filters.LPF, HPF: core.filters.HPF, BSF: core.filters.BSF });
  if (core.filters.BSF2 > 0) out.BSF2 = core.filters.BSF2;
  out.isRecording = !!core.recording;
  out.recordPaused = !!core.recording?.paused;
  if (core.recording) {
    out.recordDuration = core.recording.elapsed + (core.recording.paused ? 0 : (Date.now() - core.recording.since) / 1000);
    out.recordName = core.recording.base;
  }
  const device = core.device ? { ...core.device } : { name: '', serialNumber: '', model: '', preferredChannelCount: 0, maxChannels: 0, battery: -1 };
  delete device.channelModes;
  out.device = device;
  return !!core.device;
}

function timeText() {
  const d = new Date();
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `${d.getFullYear()}.${p(d.getMonth() + 1)}.${p(d.getDate())}-${p(d.getHours())}.${p(d.getMinutes())}.${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`;
}

function fakeEdf(base, seconds, names) {
  const header = `0       ${'X X X X'.padEnd(80)}${`Startdate ${base}`.padEnd(80)}`;
  return Buffer.concat([Buffer.from(header), Buffer.alloc(Math.max(256, Math.round(seconds * 250 * names.length * 2)))]);
}

/** One command: mirrors the program's rules (node read from the exact key "node"). */
function run(name, args) {
  const out = { command: name };
  const nodeIndex = 'node' in args ? (Number.parseInt(args.node, 10) || 0) : 0;
  const core = cores[nodeIndex];
  const nodeCommands = new Set(['startsearch', 'stopsearch', 'listdevices', 'startdevice', 'currentdeviceinfo', 'enabledatagrabmode', 'grabfiltereddata', 'bci', 'lastspectrum', 'rhythmshistory', 'getfilters', 'setlpf', 'sethpf', 'setbsf', 'startrecord', 'stoprecord', 'pauserecord', 'continuerecord', 'addedfannotation', 'addlogitem', 'setmontage']);
  // The recording commands but "startrecord" need an open recording, not a device.
  const needsDevice = new Set(['grabfiltereddata', 'bci', 'lastspectrum', 'rhythmshistory', 'startrecord', 'setmontage']);
  const needsGrab = new Set(['grabfiltereddata', 'lastspectrum', 'rhythmshistory']);
  const fail = (error) => { if (error) out.error = error; out.result = false; return out; };
  if (nodeCommands.has(name)) {
    if (!core) return fail('This node index does not exist');
    if (needsDevice.has(name) && !core.device) return fail('Device is not connected');
    if (needsGrab.has(name) && !core.grab) return fail(GRAB_TEXT);
  }
  let result = true;
  switch (name) {
    case 'version': Object.assign(out, recorded('version'), { port: HTTP_PORT, wsPort: WS_PORT }); break;
    case 'screeninfo': out.screens = recorded('screeninfo').screens; break;
    case 'controloptions': out.controls = structuredClone(CONTROLS); break;
    case 'currentdevicesinfo':
      out.devices = cores.map((c) => { const o = { node: c.index }; status(c, o); return o; });
      result = recorded('currentdevicesinfo').result;
      break;
    case 'getfavoritedevicename': out.device = favourite; break;
    case 'makefavorite':
      if (!('value' in args)) return fail(`Please specify 'value' as an argument (e.g. 'makefavorite?value=XXX or {"command": "makefavorite", "value": "XXX"})`);
      if (args.value.length < 4) return fail('Please provide a string of minimum 4 letters long');
      favourite = args.value;
      break;
    case 'startsearch':
      core.device = null; core.names = []; core.rate = 0; core.grab = false; core.recording = null;
      core.searching = true; core.searchStarted = Date.now();
      break;
    case 'stopsearch': core.searching = false; break;
    case 'listdevices': out.devices = core.found(); break;
    case 'startdevice': {
      const found = core.found();
      if (!('id' in args) && !('sn' in args)) return fail("Please specify any of 'id' or 'sn' as an argument");
      if (!found.length) return fail('There are no devices to choose from');
      let info;
      if ('id' in args) {
        const i = Number.parseInt(args.id, 10) || 0;
        if (i >= found.length) return fail('Index is out of range');
        info = found[Math.max(0, i)];
      } else {
        info = found.find((d) => d.name.toLowerCase().includes(args.sn.toLowerCase()));
        if (!info) return fail(`Device with serial number '${args.sn}' not found`);
      }
      const channels = Number.parseInt(args.channels, 10);
      setTimeout(() => core.start(info, Number.isFinite(channels) ? channels : -1), 600);
      break;
    }
    case 'currentdeviceinfo': result = status(core, out); break;
    case 'enabledatagrabmode': setTimeout(() => { core.grab = true; }, 50); break;
    case 'grabfiltereddata':
      out.data = core.pending.map((p) => p.splice(0));
      if (core.skipped > 0) out.skipped = core.skipped;
      core.skipped = 0;
      break;
    case 'bci': CONTROLS.forEach((c, i) => { out[c.name] = Math.trunc(core.indexValue(i % 2)); }); break;
    case 'lastspectrum':
      out.spectrum = core.spectrum();
      Object.assign(out, { frequencyStepHz: core.rate / 512, windowSeconds: 2.048, windowStepSeconds: 0.2, hanningPercent: 10, deviceFrequencyHz: core.rate });
      break;
    case 'rhythmshistory': out.history = core.rhythms.splice(0); break;
    case 'getfilters': Object.assign(out, core.filters); break;
    case 'setfilters': cores[0].filters = { LPF: 40, HPF: 2, BSF: 50, BSF2: 0 }; Object.assign(out, cores[0].filters); break;
    case 'setlpf': case 'sethpf': case 'setbsf': {
      if (!('value' in args)) return fail(`Please specify 'value' as an argument (e.g. '${name}?value=XXX or {"command": "${name}", "value": "XXX"})`);
      if (!/^-?\d+(\.\d+)?$/.test(args.value.trim())) return fail(`Could not parse '${args.value}' as float`);
      const v = Number(args.value);
      if (v < 0 || v > 100) return fail(`Filter value should be between 0 (off) and 100 Hz, '${args.value}' given`);
      core.filters[{ setlpf: 'LPF', sethpf: 'HPF', setbsf: 'BSF' }[name]] = v;
      break;
    }
    case 'getdatastoragetime': out.storageTime = storageTime; break;
    case 'setdatastoragetime': {
      const v = Number(args.value);
      if (!Number.isInteger(v) || v < 1 || v > 3600) return fail('Provide a number between 1 and 3600 seconds');
      storageTime = v;
      break;
    }
    case 'setmontage': {
      if (core.recording) return fail('Cannot change montage while recording is on');
      if (!('channelnames' in args)) return fail();
      const names = args.channelnames.split(',');
      if (names.length !== core.names.length) return fail();
      core.names = names;
      break;
    }
    case 'startrecord':
      setTimeout(() => {
        if (core.recording) return;
        const now = Date.now();
        const notes = [['Device', core.device.name], ['Date', new Date(now).toISOString().slice(0, 23)], ['Timestamp', String(now)], ['Frequency', String(core.rate)],
          ['Channels', core.names.join(',')], ['ChannelCount', String(core.names.length)]].map(([t, v]) => `${now}\t${t}\t${v}`);
        core.recording = { base: timeText(), since: now, elapsed: 0, paused: false, notes };
      }, 200);
      break;
    case 'pauserecord':
      if (!core.recording) return fail(recordedError('stoprecord without recording'));
      setTimeout(() => { const r = core.recording; if (r && !r.paused) { r.elapsed += (Date.now() - r.since) / 1000; r.paused = true; } }, 50);
      break;
    case 'continuerecord':
      if (!core.recording) return fail(recordedError('stoprecord without recording'));
      setTimeout(() => { const r = core.recording; if (r && r.paused) { r.since = Date.now(); r.paused = false; } }, 50);
      break;
    case 'stoprecord': {
      const r = core.recording;
      if (!r) return fail(recordedError('stoprecord without recording'));
      core.recording = null;
      const seconds = r.elapsed + (r.paused ? 0 : (Date.now() - r.since) / 1000);
      r.notes.push(`${Date.now()}\tStopRecord\t`);
      const files = { edf: fakeEdf(r.base, seconds, core.names), kvd: Buffer.from('timestamp;alpha_O1;\r\n'), log: Buffer.from(`${r.notes.join('\r\n')}\r\n`) };
      records.set(r.base, files);
      signalSeconds.set(r.base, Math.floor(seconds));
      out.files = Object.entries(files).map(([type, data]) => ({ type, data: data.toString('base64') }));
      out.baseName = r.base;
      out.signalSeconds = Math.floor(seconds);
      out.written = `${out.signalSeconds} s of signal went into ${r.base}.edf, in records of 1 s; the samples after the last whole record (less than 1 s) were not written`;
      break;
    }
    case 'addedfannotation': {
      if (!('text' in args)) return fail("Provide 'text' parameter");
      // The recording that runs when it comes; one meant for another is refused.
      const running = core.recording ? core.recording.base : '';
      out.recordName = running;
      if (args.recordName && args.recordName !== running) {
        Object.assign(out, { inFile: false, paused: false, pos: -1 });
        return fail(running
          ? `The recording '${args.recordName}' the annotation is meant for no longer runs ('${running}' runs in its place): the annotation is not placed`
          : `The recording '${args.recordName}' the annotation is meant for no longer runs, and none runs in its place: the annotation is not placed`);
      }
      if (!core.recording) { Object.assign(out, { inFile: false, paused: false, pos: -1 }); return fail(recordedError('addedfannotation without recording')); }
      const r = core.recording;
      core.recording.notes.push(`${Date.now()}\tAnnotation\t${args.text}`);
      // Recording time in ms; while paused the pause point, as the program places it.
      const recorded = Math.round((r.elapsed + (r.paused ? 0 : (Date.now() - r.since) / 1000)) * 1000);
      const asked = 'pos' in args ? Number(args.pos) : recorded;
      Object.assign(out, { inFile: true, paused: r.paused, pos: r.paused ? recorded : Math.min(asked, recorded) });
      break;
    }
    case 'addlogitem':
      if (!('text' in args)) return fail("Provide 'text' parameter");
      if (!core.recording) return fail(recordedError('addlogitem without recording'));
      core.recording.notes.push(`${Date.now()}\t${args.type || ''}\t${args.text}`);
      break;
    case 'records': {
      const action = (args.action || 'files').toLowerCase();
      if (action === 'files') {
        out.files = [...records.keys()].map((base) => {
          const entry = { path: base, files: Object.keys(records.get(base)) };
          // As the program reads it from the header: only while there is an EDF+.
          if (records.get(base).edf) entry.signalSeconds = signalSeconds.get(base) ?? 0;
          return entry;
        });
        // A running recording's files are there, marked with the slot that records it.
        for (const c of cores) {
          const r = c.recording;
          if (r) out.files.push({ path: r.base, files: ['edf', 'kvd', 'log'], signalSeconds: Math.floor(r.elapsed + (r.paused ? 0 : (Date.now() - r.since) / 1000)), running: true, node: c.index });
        }
        out.files.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
        break;
      }
      if ('path' in args) out.path = args.path;
      if (!['get', 'set', 'delete', 'remove'].includes(action)) return fail('Unknown action; use files, get, set, delete or remove');
      if (!args.path) return fail("Provide the recording's name in 'path'");
      const rec = records.get(args.path);
      const wanted = new Set((args.extensions || '').toLowerCase().split(';').filter(Boolean));
      if (args.extension) wanted.add(args.extension.toLowerCase());
      const pick = rec ? Object.keys(rec).filter((e) => !wanted.size || wanted.has(e)) : [];
      const noFiles = 'No files of that recording with the extensions asked for (give its name without an extension)';
      if (action === 'get') {
        if (!pick.length) return fail(noFiles);
        out.files = Object.fromEntries(pick.map((e) => [e, rec[e].toString('base64')]));
      } else if (action === 'delete' || action === 'remove') {
        if (!pick.length) return fail(noFiles);
        // Every extension asked about is marked, removed or not.
        const asked = wanted.size ? [...wanted] : ['edf', 'kvd', 'gamelog', 'log', 'kvx'];
        out.files = Object.fromEntries(asked.map((e) => [e, rec[e] !== undefined && delete rec[e]]));
        if (!Object.keys(rec).length) records.delete(args.path);
      } else return fail();
      break;
    }
    case 'getallsettings':
      // The recorded texts are English; another language the mock has none of.
      if ('language' in args && !/^(en|ru)([_-](US|RU))?$/i.test(args.language)) return fail(recordedError('getallsettings unknown language'));
      out.settings = settings;
      out.virtualDeviceSettings = virtualSettings;
      break;
    case 'getsettings': {
      const s = settings.find((x) => x.name === args.key);
      if (!s) return fail();
      out.value = s.value;
      break;
    }
    case 'setsettings': {
      if (!('key' in args) || !('value' in args)) return fail("Provide 'key' and 'value'");
      const list = (args.type || '').toLowerCase() === 'virtualdevices' ? virtualSettings : settings;
      const s = list.find((x) => x.name.toLowerCase() === args.key.toLowerCase());
      if (!s || s.readOnly) return fail();
      s.value = s.type === 'bool' ? args.value === 'true' : ['int', 'float', 'double'].includes(s.type) ? Number(args.value) : args.value;
      break;
    }
    default:
      return fail(`Unsupported command '${name}'. Please use 'help' command to see the list of supported commands`);
  }
  out.result = result;
  return out;
}

function answer(name, args) {
  let out;
  try {
    out = run(name.toLowerCase(), args);
  } catch (error) {
    console.error(error);
    out = { command: name.toLowerCase(), error: `mock failure: ${error.message}`, result: false };
  }
  out.time = timeText();
  // The program writes an object's keys in name order.
  return Object.fromEntries(Object.keys(out).sort().map((k) => [k, out[k]]));
}

function parseMessage(text) {
  if (text.startsWith('{')) {
    try {
      const obj = JSON.parse(text);
      const args = {};
      let command = '';
      for (const key of Object.keys(obj).sort()) {
        const value = typeof obj[key] === 'string' ? obj[key] : '';
        if (key.toLowerCase() === 'command') command = value;
        else args[key.toLowerCase()] = value;
      }
      return { command, args };
    } catch (e) {
      return { command: '', args: {}, jsonError: String(e.message) };
    }
  }
  if (!text.includes('?')) return { command: text, args: {} };
  const parts = text.split('?');
  if (parts.length !== 2) return { command: '', args: {} };
  const args = {};
  for (const item of parts[1].split('&').filter(Boolean)) {
    const [k, v = ''] = item.split('=');
    args[k] = v;
  }
  return { command: parts[0], args };
}

const MIME = { '.html': 'text/html; charset=UTF-8', '.js': 'application/javascript; charset=UTF-8', '.css': 'text/css', '.txt': 'text/plain', '.svg': 'image/svg+xml', '.png': 'image/png' };

/**
 * Starts the mock; port 0 picks a free one.
 * @returns {Promise<{httpPort: number, wsPort: number, close: () => Promise<void>}>}
 */
export async function startMock({ httpPort = 6336, wsPort = 1336, slots = 2, autostart = false, steal = false } = {}) {
  SLOTS = Math.min(4, Math.max(1, slots));
  STEAL = steal;
  cores = Array.from({ length: SLOTS }, (_, i) => new Core(i));
  const ticker = setInterval(() => cores.forEach((c) => c.tick()), 20);
  if (autostart) cores[0].start(FOUND[0], 6);
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const target = decodeURIComponent(url.pathname.slice(1));
    const name = target.replaceAll('/', '').toLowerCase();
    if (name.includes('.') || name === '') {
      const file = path.resolve(ROOT, name === '' ? 'index.html' : target);
      if (file.startsWith(ROOT + path.sep)) {
        try {
          const body = await readFile(file);
          res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream', 'Content-Length': body.length });
          res.end(body);
          return;
        } catch { /* falls through to the command path, as the program does */ }
      }
    }
    const args = {};
    for (const [k, v] of url.searchParams) args[k] = v;
    const body = JSON.stringify(answer(name, args), null, 'pretty' in args ? 4 : undefined);
    res.writeHead(200, { 'Content-Type': 'application/json; charset=UTF-8', 'Access-Control-Allow-Origin': '*' });
    res.end(body);
  });

  // WebSocket: messages are queued and answered by a 30 ms timer, like the program.
  const queue = [];
  const wss = new WebSocketServer({ host: '127.0.0.1', port: wsPort });
  wss.on('connection', (socket) => {
    socket.on('message', (data, isBinary) => {
      if (isBinary) socket.send(data, { binary: true });
      else queue.push({ socket, text: data.toString() });
    });
  });
  const drain = setInterval(() => {
    while (queue.length) {
      const { socket, text } = queue.shift();
      if (socket.readyState !== socket.OPEN) continue;
      const { command, args, jsonError } = parseMessage(text);
      let reply;
      if (!command) {
        reply = { error: 'Please specify a command (e.g. \'{"command":"listDevices"}\')', result: false, time: timeText() };
        if (jsonError) reply.jsonError = jsonError;
      } else reply = answer(command, args);
      socket.send(JSON.stringify(reply));
    }
  }, 30);
  await new Promise((resolve) => server.listen(httpPort, '127.0.0.1', resolve));
  await new Promise((resolve) => (wss.address() ? resolve() : wss.once('listening', resolve)));
  HTTP_PORT = server.address().port;
  WS_PORT = wss.address().port;
  return {
    httpPort: HTTP_PORT,
    wsPort: wss.address().port,
    async close() {
      clearInterval(ticker);
      clearInterval(drain);
      for (const client of wss.clients) client.terminate();
      await new Promise((resolve) => wss.close(resolve));
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const env = process.env;
  const mock = await startMock({
    httpPort: Number(env.MOCK_HTTP || 6336),
    wsPort: Number(env.MOCK_WS || 1336),
    slots: Number(env.MOCK_SLOTS || 2),
    autostart: env.MOCK_AUTOSTART === '1',
    steal: env.MOCK_STEAL === '1',
  });
  console.log(`mock: http://127.0.0.1:${mock.httpPort}/?ws=${mock.wsPort}  (${SLOTS} slot${SLOTS > 1 ? 's' : ''})`);
}
