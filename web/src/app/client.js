// Every command the page sends, and what it does with the answers: it writes
// them into the state and tells the user about refusals. Views call these;
// they never talk to the connection themselves.
//
// Large answers (recording files, "stoprecord") go over HTTP on the page's
// own origin when there is one, apart from the live WebSocket, so a big file
// never holds up or drops the socket the traces depend on.

import { ConnectionError } from '../api/connection.js';
import { describeRefusal, encodeQueryPath, parseReply } from '../api/protocol.js';
import { readReplySkipping } from '../api/replyhead.js';
import { parseRecordingLog } from '../data/recordinglog.js';
import { FILTER_NAMES } from '../data/filternames.js';
import { fileText } from '../data/annotationtext.js';
import { displaySettingsOf } from '../data/settingsform.js';
import { formatPosition } from '../data/format.js';
import { RecordingEnds } from './recordingends.js';

const STOP_TIMEOUT_MS = 120000;
// How long the program keeps a log item given while nothing records, for a
// recording started within that time (s); its answer may say it.
const LOG_ITEM_KEPT_S = 5;
// The language of the page's texts, asked of the program for its settings' texts.
const PAGE_LANGUAGE = 'en_US';
const DOWNLOAD_TIMEOUT_MS = 300000;
// How long a marker waits for the program's word on the slot's recording
// (a slot just chosen, a start just answered, the link just back): past the
// 5 s in which a start answered true shows in the status.
const STATE_WAIT_MS = 6000;
// How long a marker's answer is awaited: the program's own limit for a
// whole request. A stalled program answers once it runs again.
const MARKER_ANSWER_MS = 60000;
// After this long without its answer, the page says that it does not know yet.
const MARKER_QUIET_MS = 3000;
export const DEFAULT_FILTERS = { LPF: 40, HPF: 2, BSF: 50 };

export class CommandClient {
  /**
   * @param {import('../api/connection.js').Connection} connection
   * @param {import('./state.js').AppState} state
   */
  constructor(connection, state) {
    this.connection = connection;
    this.state = state;
    /** Set by the pollers: runs a poller's next tick now. @type {(name: string) => void} */
    this.kick = () => {};
    this.lastGrabEnableAt = 0;
    /** Markers and notes sent and not answered yet: a stop waits for them before it places its markers. */
    this.markersInFlight = new Set();
    /** The marker request before the next one (see markerRequestInTurn). */
    this.markerTurn = Promise.resolve();
    /** However a recording ends, its markers then stand where its files hold them. */
    this.ends = new RecordingEnds(this);
  }

  /** A refusal, shown until dismissed or until what it refused is done (a success of the same `key`). */
  refused(reply, fallback, key) {
    const { title, detail } = describeRefusal(reply, { slotName: this.state.slotName, fallback });
    this.state.notify({ kind: 'error', title, detail, sticky: true, key });
  }

  /**
   * Sends a command; refusals are shown unless `quiet`. Returns the reply, or
   * null when the program could not be reached (the banner says so).
   */
  async send(command, args = {}, { node = false, quiet = false, fallback, timeoutMs, key } = {}) {
    const fullArgs = node ? { node: this.state.slot, ...args } : args;
    let reply;
    try {
      reply = await this.connection.request(command, fullArgs, timeoutMs ? { timeoutMs } : undefined);
    } catch (error) {
      if (!quiet && error instanceof ConnectionError && this.connection.online) {
        this.state.notify({ kind: 'error', title: error.message });
      }
      return null;
    }
    if (!reply.result && !quiet) this.refused(reply, fallback, key);
    return reply;
  }

  /** Whether large answers can go over HTTP beside the socket. */
  get httpAvailable() {
    return !!(this.connection.httpOrigin && this.connection.fetchImpl);
  }

  /** One command over HTTP GET on the page's origin (not the socket). */
  async fetchReply(command, args, timeoutMs) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    try {
      const response = await this.connection.fetchImpl(this.connection.httpOrigin + encodeQueryPath(command, args), { cache: 'no-store', signal: controller.signal });
      return parseReply(await response.text());
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  // ---- connect ------------------------------------------------------------------

  async connectSequence() {
    const s = this.state;
    const version = await this.send('version', {}, { quiet: true });
    if (version?.result) s.version = version;
    const screens = await this.send('screeninfo', {}, { quiet: true });
    if (screens?.result && Array.isArray(screens.screens) && screens.screens.length) s.screen = screens.screens[0];
    const controls = await this.send('controloptions', {}, { quiet: true });
    if (controls && Array.isArray(controls.controls)) s.controls = controls.controls;
    // "currentdevicesinfo" answers false whatever the state; its "devices" hold one entry per slot.
    const all = await this.send('currentdevicesinfo', {}, { quiet: true });
    if (all && Array.isArray(all.devices) && all.devices.length) {
      s.slotCount = Math.min(4, all.devices.length);
      s.slotsKnown = true;
      if (s.slot >= s.slotCount) this.selectSlot(0);
    }
    const favourite = await this.send('getfavoritedevicename', {}, { quiet: true });
    if (favourite?.result) s.favourite = favourite.device || '';
    s.emit('connected');
    this.kick('status');
    // The display settings (clinical scale) and the texts of the settings.
    this.getAllSettings();
  }

  selectSlot(index) {
    if (!this.state.selectSlot(index)) return;
    this.kick('status');
    this.kick('devices');
  }

  async enableGrab() {
    const s = this.state;
    if (Date.now() - this.lastGrabEnableAt < 1000) return;
    this.lastGrabEnableAt = Date.now();
    const slot = s.slot;
    const reply = await this.send('enabledatagrabmode', {}, { node: true, quiet: true });
    // Switched on for a slot left behind meanwhile: the new one's grabs would be refused.
    if (!reply?.result || s.slot !== slot) return;
    // The switch is posted to the core's thread: the first grab may still be
    // refused; the grab poller retries once after 100 ms without a message.
    s.grabEnabled = true;
    this.kick('grab');
    const filters = await this.send('getfilters', {}, { node: true, quiet: true });
    if (filters?.result && s.slot === slot) s.applyFilters(filters);
  }

  // ---- devices --------------------------------------------------------------------

  async startSearch() {
    const s = this.state;
    const reply = await this.send('startsearch', {}, { node: true });
    if (reply?.result) {
      // Said while it is so: the message goes when the status says the search ended.
      s.notify({ kind: 'info', key: 'search', title: `Searching for devices on ${s.slotName}…` });
      if (s.status) s.status.searching = true;
      s.search = 'running';
      s.searchSeen = false;
      s.searchAskedAt = s.now();
      this.kick('devices');
      this.kick('status');
    }
  }

  async stopSearch() {
    const reply = await this.send('stopsearch', {}, { node: true });
    if (!reply?.result) return;
    // Stopped: the next status without a search is its end.
    this.state.searchSeen = true;
    this.kick('status');
  }

  async startDevice(index, channels) {
    const s = this.state;
    const device = s.devices[index];
    const args = { id: index };
    if (channels > 0) args.channels = channels;
    const reply = await this.send('startdevice', args, { node: true });
    if (!reply?.result) return;
    s.deviceStarting = { at: Date.now(), name: device?.name || 'The device' };
    s.notify({ kind: 'info', title: `Starting ${s.deviceStarting.name}…` });
    this.kick('status');
  }

  async makeFavourite(name) {
    const reply = await this.send('makefavorite', { value: name });
    if (!reply?.result) return;
    this.state.favourite = name;
    this.state.notify({ kind: 'success', title: `${name} is the favourite device` });
    this.state.emit('devices');
  }

  // ---- recording ----------------------------------------------------------------

  async startRecording() {
    const rec = this.state.recording;
    if (rec.active || rec.starting || rec.stopping) return;
    rec.failed = '';
    rec.errorBefore = this.state.status?.recordError || '';
    const reply = await this.send('startrecord', {}, { node: true, quiet: true });
    if (!reply) return;
    if (!reply.result) {
      // Refused before anything started (a name taken, a folder not writable):
      // the program's reason, and the header says the start failed.
      this.refused(reply, 'The recording did not start', 'record-start');
      rec.failed = reply.error || 'The program refused "startrecord"';
      this.state.emit('recording');
      return;
    }
    rec.starting = this.state.now();
    this.state.emit('recording');
    this.kick('status');
  }

  /** Pause or continue, whichever fits the state the program has (whoever changed it last). */
  async togglePause() {
    const rec = this.state.recording;
    if (!rec.active || rec.toggling || rec.stopping) return;
    const pause = !rec.paused;
    rec.toggling = true;
    try {
      const at = this.state.clock();
      const reply = await this.send(pause ? 'pauserecord' : 'continuerecord', {}, { node: true, key: 'recording-state' });
      if (!reply?.result || !rec.active || rec.paused === pause) return;
      this.state.recordingPaused(pause, at);
      this.state.notify({ kind: 'info', key: 'recording-state', title: pause ? 'Recording paused' : 'Recording continued' });
    } finally {
      rec.toggling = false;
    }
  }

  /**
   * "stoprecord" takes no arguments and always answers with every file as
   * Base64. The page needs only the texts around them: over HTTP it reads the
   * answer through, its "files" skipped as they pass and never kept ("result",
   * "signalSeconds" and "written" come after them); without HTTP it takes the
   * whole answer from the socket and keeps only the texts.
   *
   * Whatever it answers, the stop is ours: "stoprecord" ends what records on
   * the slot. An answer with "baseName" (empty when the program could not
   * name it) stopped a recording, and its texts are what the program says of
   * it; "result" says whether it was saved (false: shorter than a second, or
   * its files went with a removed data folder). One without had none to stop
   * (it ended just before, some other way).
   */
  async stopRecording() {
    const s = this.state;
    if (s.recording.stopping) return;
    // The recording this stop ends, whatever the page follows by the time it is answered.
    const ending = s.endingRecording('own');
    s.recordingStopping();
    s.emit('recording');
    // A marker pressed before the stop goes first: the stop travels on
    // another connection and could overtake it, and the marker would find
    // no recording.
    await Promise.allSettled([...this.markersInFlight]);
    let reply = null;
    if (this.httpAvailable) {
      reply = await this.stopOverHttp();
    } else {
      reply = await this.send('stoprecord', {}, { node: true, quiet: true, timeoutMs: STOP_TIMEOUT_MS });
    }
    s.stopCameBack();
    // A recording that began elsewhere meanwhile (the status named it) runs on: the page follows it.
    const stillFollowed = s.recording.run === ending.run;
    if (reply && 'baseName' in reply) {
      const base = String(reply.baseName || '');
      const said = [reply.error, reply.written].filter((t) => typeof t === 'string' && t.trim()).map((t) => t.trim()).join(' ');
      // An answer that broke off after its head does not say whether it saved (null).
      const saved = 'result' in reply ? reply.result === true : null;
      s.notify(stopText(saved, base, said, typeof reply.error === 'string' && !!reply.error));
      s.lastStop = { base, said };
      if (stillFollowed) s.recordingStopped();
      s.emit('recordsChanged', base);
    } else if (reply) {
      this.refused(reply, 'The recording could not be stopped');
      if (stillFollowed) s.recordingStopped();
    } else {
      // The program may have stopped it all the same: its status tells, and that end is this stop's.
      if (s.recording.active && stillFollowed) s.recording.stopUnanswered = true;
      s.notify({ kind: 'error', title: 'No answer to "stoprecord"', detail: 'The program may still be recording; see the header.', sticky: true });
    }
    s.emit('recording');
    this.kick('status');
    if (reply) await this.ends.ended(ending, 'baseName' in reply ? reply : {});
  }

  async stopOverHttp() {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), STOP_TIMEOUT_MS);
    try {
      const url = this.connection.httpOrigin + encodeQueryPath('stoprecord', { node: this.state.slot });
      const response = await this.connection.fetchImpl(url, { cache: 'no-store', signal: controller.signal });
      return await readReplySkipping(response.body, 'files');
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  /**
   * A marker or a note at our clock's time `at` (the key press's time stamp:
   * a busy page or a slow link must not move it). While a recording runs it
   * is sent with that moment as its position in recording time, meant for
   * that recording by the name the program gave it, and drawn where and as
   * the program placed it: solid when it is in the file, dashed when only in
   * the event log, at the pause point while paused. Otherwise, and after this
   * page's Stop while that recording is being saved, it is not sent at all
   * (the program would keep it and write it at the start of the next
   * recording) and is drawn dashed as "not recorded". Until the page has the
   * program's word on the slot's recording (a slot just chosen, a start just
   * answered, the link just back) it waits for it, then does what it would
   * have done at the press. Offline the marker buttons cannot be pressed,
   * and their keys do nothing either: they say why.
   * @returns {Promise<{ok: boolean, recorded?: boolean, refused?: boolean, unknown?: boolean}>}
   *   ok false: not sent, refused or no answer (the caller keeps a note's text)
   */
  async addMarker(label, { kind = 'marker', at = this.state.clock() } = {}) {
    const s = this.state;
    const text = String(label || '').trim();
    if (!text) return { ok: false };
    if (!this.connection.online) {
      s.notify({ kind: 'info', key: 'not-recorded', title: 'Markers need the program: it does not answer', detail: 'Nothing was drawn or sent. Press the key again once the page is connected.' });
      return { ok: false };
    }
    const slot = s.slot;
    const sample = s.sampleAt(at);
    // Until it is drawn as the program placed it, a stop waits for it.
    const placing = this.placeMarker(text, kind, at, sample, slot);
    this.markersInFlight.add(placing);
    try {
      return await placing;
    } finally {
      this.markersInFlight.delete(placing);
    }
  }

  /** A marker the program's word on the recording decides (see addMarker). */
  async placeMarker(text, kind, at, sample, slot) {
    const s = this.state;
    const what = kind === 'note' ? 'Note' : 'Marker';
    const slotName = s.slotName;
    if (s.recordingStateUnknown && !(await this.recordingStateOf(slot))) {
      const why = s.slot !== slot ? `another slot was chosen before the program said whether a recording runs on ${slotName}`
        : `the program did not say within ${STATE_WAIT_MS / 1000} s whether a recording runs on ${slotName}`;
      // The traces it was pressed on are gone with another slot: drawn only where they still are.
      if (s.slot === slot) s.addMarker({ sample, label: text, recorded: false, kind });
      s.notify({ kind: 'warning', key: 'marker-recorded', sticky: true, title: `${what} “${text}” is not recorded`, detail: `It was not sent: ${why}.` });
      return { ok: false };
    }
    if (s.stoppingHere) {
      // Pressed after this page's Stop: the recording is ending, and the
      // program may already have closed it or begun another by the time the
      // marker came. It goes into no file, and the page says so.
      s.addMarker({ sample, label: text, recorded: false, kind });
      s.notify({ kind: 'info', key: 'not-recorded', title: 'Markers are drawn but not recorded: the recording is being saved', detail: 'A marker after Stop is in no file. Start a new recording to save markers and notes.' });
      return { ok: true, recorded: false };
    }
    if (!s.recording.active) {
      s.addMarker({ sample, label: text, recorded: false, kind });
      if (!s.notRecordedSaid) {
        s.notRecordedSaid = true;
        s.notify({ kind: 'info', key: 'not-recorded', title: 'Markers are drawn but not recorded: no recording runs', detail: 'Dashed lines are in no file. Start a recording to save markers and notes.' });
      }
      return { ok: true, recorded: false };
    }
    return this.sendMarker(text, kind, at, sample, slot);
  }

  /**
   * Waits for the program's word on the recording of `slot` (its next
   * status); false when none came in time or another slot was chosen.
   */
  recordingStateOf(slot) {
    const s = this.state;
    return new Promise((resolve) => {
      const stops = [];
      const done = (known) => {
        clearTimeout(timer);
        for (const stop of stops) stop();
        resolve(known);
      };
      const timer = setTimeout(() => done(false), STATE_WAIT_MS);
      stops.push(s.on('status', () => {
        if (s.slot !== slot) done(false);
        else if (!s.recordingStateUnknown) done(true);
      }));
      stops.push(s.on('slot', () => done(false)));
      this.kick('status');
    });
  }

  /** A marker or note sent while a recording runs (see addMarker). */
  async sendMarker(text, kind, at, sample, slot) {
    const s = this.state;
    const what = kind === 'note' ? 'Note' : 'Marker';
    const rec = s.recording;
    const run = rec.run;
    const paused = rec.paused;
    const pauseSample = rec.pauseSample;
    const pos = s.markerPositionMs(at);
    const args = { node: slot, text, pos };
    // Meant for this recording: the program refuses it, rather than place it
    // at this recording's time in another, when another one runs by then.
    if (run.name) args.recordName = run.name;
    // Drawn and said while its answer is awaited: the program may be stalled.
    const shown = { sample, label: `${text} ?`, text, recorded: false, kind, pending: true };
    let waiting = false;
    const quiet = setTimeout(() => {
      waiting = true;
      s.addMarker(shown);
      s.notify({ kind: 'warning', key: 'marker-recorded', sticky: true, title: `No answer yet about ${what.toLowerCase()} “${text}”`, detail: 'The program has not answered: whether it is recorded is not known until it does, and the page says so then.' });
    }, MARKER_QUIET_MS);
    const reply = await this.markerRequestInTurn(args);
    clearTimeout(quiet);
    /** Draws the marker as it turned out (in place of the one drawn while waiting). */
    const draw = (marker) => {
      if (!waiting) return s.addMarker(marker);
      delete shown.pending;
      Object.assign(shown, marker);
      s.emit('markers');
    };
    if (!reply) {
      draw({ sample, label: text, recorded: false, kind });
      s.notify({ kind: 'warning', key: 'marker-recorded', sticky: true, title: `${what} “${text}”: whether it is recorded is not known`, detail: `The program did not answer within ${MARKER_ANSWER_MS / 1000} s. The recording's event log (Recordings) lists the markers it took.` });
      return { ok: false, unknown: true };
    }
    if (!reply.result) {
      draw({ sample, label: text, recorded: false, kind });
      if (args.recordName && typeof reply.recordName === 'string' && reply.recordName !== args.recordName) {
        // Another recording runs in its place, or none: the status tells the page which.
        s.notify({ kind: 'error', key: 'marker-recorded', sticky: true, title: `${what} “${text}” is not recorded: the recording it was pressed in had ended`, detail: reply.error || '' });
        this.kick('status');
      } else {
        this.refused(reply, `The program did not record “${text}”`);
      }
      return { ok: false, refused: true };
    }
    const placed = Number.isFinite(Number(reply.pos)) ? Number(reply.pos) : pos;
    const atPause = reply.paused === true || (reply.paused === undefined && paused);
    const inFile = reply.inFile !== false;
    const where = formatPosition(placed);
    // What the EDF+ file holds of the text: said when it is not the text typed.
    const stored = fileText(text);
    const label = inFile ? stored.text : text;
    const kept = stored.transliterated && stored.cut ? 'its first 40 bytes, in Latin letters'
      : stored.cut ? 'its first 40 bytes' : 'it in Latin letters';
    const asStored = inFile && stored.text !== text ? `The EDF+ file keeps ${kept}; the event log keeps the whole text: “${text}”.` : '';
    let title;
    let detail = '';
    if (!inFile) {
      title = `${what} “${text}” is in the event log only`;
      detail = `It lies past the recorded signal (${where}), so the EDF+ file does not hold it.`;
    } else if (atPause) {
      title = `${what} “${label}” recorded at the pause point, ${where}`;
      detail = ['While paused nothing is recorded: the marker goes where the recording stopped.', asStored].filter(Boolean).join(' ');
    } else {
      title = `${what} “${label}” recorded at ${where}`;
      detail = asStored;
    }
    // Drawn where the program placed it, on the recording's own time.
    const placedSample = atPause && pauseSample !== null ? pauseSample : s.sampleOfRecordingTime(placed / 1000) ?? sample;
    const marker = { sample: placedSample, label, text, recorded: inFile, kind, pos: placed, recording: rec, atPause };
    draw(marker);
    if (inFile) {
      run.markers.push(waiting ? shown : marker);
      // Its end is read by name: one not learned at the start is asked for now.
      if (!run.name) this.ends.learnName(run);
    }
    s.notify({ kind: inFile ? 'success' : 'warning', key: 'marker-recorded', title, detail });
    return { ok: true, recorded: inFile };
  }

  /**
   * "addedfannotation", over HTTP beside the socket where the page has an
   * origin: a program that stalls answers it once it runs again, where the
   * socket would be closed at its 3 s limit with the marker on it, and only
   * its answer tells whether it took the marker. Null: no answer.
   */
  /**
   * One marker request at a time, in the order of the presses: requests on
   * connections of their own would reach the program, and their answers the
   * page, in any order.
   */
  markerRequestInTurn(args) {
    const turn = this.markerTurn.then(() => this.markerRequest(args));
    this.markerTurn = turn.catch(() => {});
    return turn;
  }

  async markerRequest(args) {
    if (this.httpAvailable) return this.fetchReply('addedfannotation', args, MARKER_ANSWER_MS);
    try {
      return await this.connection.request('addedfannotation', args);
    } catch {
      return null;
    }
  }

  async addLogItem(text, type) {
    const s = this.state;
    const value = String(text || '').trim();
    if (!value) return false;
    const reply = await this.send('addlogitem', { text: value, type: type || 'Note' }, { node: true, quiet: true });
    if (!reply) return false;
    if (reply.result) {
      s.notify({ kind: 'success', key: 'log-item', title: 'Log item written' });
      return true;
    }
    // Without a recording the program keeps the item (with its time) for a
    // recording started within a few seconds, and says so; that is not a
    // refusal. How long: as its answer says, else its known rule.
    if (!s.recording.active && /^Record has not been started/.test(reply.error || '')) {
      const within = /within (\d+(?:\.\d+)?) ?s\b/.exec(reply.error);
      const seconds = within ? Number(within[1]) : LOG_ITEM_KEPT_S;
      s.notify({ kind: 'warning', key: 'log-item', title: `Log item kept for a recording started within ${seconds} s`, detail: reply.error });
      return true;
    }
    this.refused(reply, 'The program did not write the log item');
    return false;
  }

  // ---- filters, montage, storage -------------------------------------------------

  async setFilter(kind, value) {
    const s = this.state;
    const command = { LPF: 'setlpf', HPF: 'sethpf', BSF: 'setbsf' }[kind];
    const reply = await this.send(command, { value }, { node: true, key: 'filters' });
    if (reply?.result) {
      s.filters = { ...(s.filters || {}), [kind]: Number(value) };
      s.notify({ kind: 'success', key: 'filters', title: `${FILTER_NAMES[kind]} ${Number(value) === 0 ? 'off' : `${value} Hz`}` });
    }
    s.emit('filters');
    return !!reply?.result;
  }

  async resetFilters() {
    const s = this.state;
    // "setfilters" acts on the first slot only; other slots get the same
    // defaults one filter at a time.
    if (s.slot === 0) {
      const reply = await this.send('setfilters', {}, { key: 'filters' });
      if (!reply?.result) return;
      s.filters = { LPF: reply.LPF, HPF: reply.HPF, BSF: reply.BSF, BSF2: reply.BSF2 };
    } else {
      for (const [kind, value] of Object.entries(DEFAULT_FILTERS)) {
        if (!(await this.setFilter(kind, value))) return;
      }
    }
    s.notify({ kind: 'success', key: 'filters', title: 'Filters reset to 2–40 Hz with a 50 Hz notch' });
    s.emit('filters');
  }

  async setMontage(names) {
    const s = this.state;
    if (s.recording.active) {
      s.notify({ kind: 'error', key: 'montage', title: 'Stop the recording before changing the montage', sticky: true });
      return false;
    }
    const count = s.status?.currentChannelsNames?.length ?? 0;
    const reply = await this.send('setmontage', { channelnames: names.join(',') }, { node: true, quiet: true });
    if (!reply) return false;
    if (!reply.result) {
      if (reply.error) this.refused(reply, undefined, 'montage');
      else s.notify({ kind: 'error', key: 'montage', title: `Give exactly ${count} names, separated by commas`, detail: 'The program refused the montage.', sticky: true });
      return false;
    }
    s.notify({ kind: 'success', key: 'montage', title: 'Montage applied' });
    this.kick('status');
    return true;
  }

  async getStorageTime() {
    const reply = await this.send('getdatastoragetime', {}, { quiet: true });
    return reply?.result ? reply.storageTime : null;
  }

  async setStorageTime(seconds) {
    const reply = await this.send('setdatastoragetime', { value: seconds });
    if (reply?.result) this.state.notify({ kind: 'success', title: `The program keeps ${seconds} s of data` });
    return !!reply?.result;
  }

  // ---- settings ------------------------------------------------------------------

  /**
   * The program's settings with their texts in English, the page's language,
   * whatever language the program itself shows (one page, one language).
   */
  async getAllSettings() {
    let reply = await this.send('getallsettings', { language: PAGE_LANGUAGE }, { quiet: true });
    // A program without English texts: its own, rather than none.
    if (reply && !reply.result && reply.error) reply = await this.send('getallsettings', {}, { quiet: true });
    if (!reply?.result) return null;
    const all = { settings: reply.settings || [], virtualDeviceSettings: reply.virtualDeviceSettings || [] };
    this.state.setDisplaySettings(displaySettingsOf(all));
    return all;
  }

  async setSetting(key, text, virtual) {
    const args = { key, value: text };
    if (virtual) args.type = 'VirtualDevices';
    return this.send('setsettings', args, { quiet: true });
  }

  // ---- recordings ----------------------------------------------------------------

  /**
   * The recordings of the data folder. A listing the program refuses (the
   * data folder cannot be used) lists none, with its reason: "error".
   * @returns {Promise<{files: object[], error: string}|null>} null: no answer
   */
  async listRecords() {
    const reply = await this.send('records', { action: 'files' }, { quiet: true });
    if (!reply) return null;
    // Starts the program accepted and then could not make: [{path, node, error}].
    this.state.failedRecordings = Array.isArray(reply.failed) ? reply.failed : [];
    const files = reply.result && Array.isArray(reply.files) ? reply.files : [];
    const error = reply.result ? '' : String(reply.error || 'The program did not list the data folder.');
    return { files, error };
  }

  /** Files of one recording, over HTTP when the page has an origin. */
  async getRecordFiles(base, extensions, timeoutMs = DOWNLOAD_TIMEOUT_MS) {
    const args = { action: 'get', path: base, extensions: extensions.join(';') };
    if (this.httpAvailable) return this.fetchReply('records', args, timeoutMs);
    return this.send('records', args, { quiet: true, timeoutMs });
  }

  /**
   * What a recording's event log says about it (start, stop, channels, rate),
   * null when it has no log or the log cannot be read.
   */
  async recordingInfo(base) {
    const bytes = await this.recordingLogBytes(base);
    return bytes && { ...parseRecordingLog(new TextDecoder().decode(bytes)), logBytes: bytes.length };
  }

  /** A recording's event log as text, null when it cannot be read. */
  async recordingLogText(base) {
    const bytes = await this.recordingLogBytes(base);
    return bytes && new TextDecoder().decode(bytes);
  }

  async recordingLogBytes(base) {
    const reply = await this.getRecordFiles(base, ['log'], 30000);
    const data = reply?.result ? reply.files?.log : null;
    return typeof data === 'string' ? base64ToBytes(data) : null;
  }

  /** @returns {Promise<Blob|null>} */
  async downloadRecordFile(base, extension) {
    const reply = await this.getRecordFiles(base, [extension.toLowerCase()]);
    const data = reply?.result && reply.files ? reply.files[extension.toLowerCase()] : null;
    if (typeof data !== 'string') {
      this.state.notify({ kind: 'error', title: `Could not read ${base}.${extension}`, detail: reply?.error || 'The program returned no file.', sticky: true });
      return null;
    }
    return base64ToBlob(data, extension);
  }

  /** Deletes the files the recording has (`kinds`), and says which of those stayed. */
  async deleteRecord(base, kinds = []) {
    const args = { action: 'delete', path: base };
    if (kinds.length) args.extensions = kinds.join(';');
    const reply = await this.send('records', args, { quiet: true });
    if (!reply?.result) {
      this.state.notify({ kind: 'error', title: `Could not delete ${base}`, detail: reply?.error || 'No file was removed.', sticky: true });
      return false;
    }
    const failed = notRemoved(reply.files, kinds);
    this.state.notify({ kind: failed.length ? 'warning' : 'success', title: `Deleted ${base}`, detail: failed.length ? `Not removed: ${failed.join(', ')}` : '' });
    return true;
  }
}

/**
 * What the page says of its own stop: "result" tells whether a recording was
 * saved, whatever else the answer carries ("baseName" names the recording
 * also when nothing of it was saved).
 * @param {boolean|null} saved the answer's "result"; null when the answer broke off before it
 * @param {string} base the recording's name ('' when the program gave none)
 * @param {string} said what the program said of the stop ("error", "written")
 * @param {boolean} trouble whether it said something went wrong ("error")
 */
export function stopText(saved, base, said, trouble) {
  if (saved === null) {
    const unknown = 'The program\'s answer broke off before it said whether the recording was saved: Recordings lists what the data folder holds.';
    return { kind: 'warning', key: 'saved', title: base ? `The recording ${base} stopped` : 'The recording stopped', detail: [said, unknown].filter(Boolean).join(' '), sticky: true };
  }
  if (!saved) return { kind: 'error', key: 'saved', title: 'No recording was saved', detail: said || 'The program did not save the recording.', sticky: true };
  return { kind: trouble ? 'warning' : 'success', key: 'saved', title: base ? `Saved as ${base}` : 'The recording stopped', detail: said, sticky: trouble };
}

/**
 * The kinds a delete left in place: only those the recording had (the
 * program marks every extension it was asked about).
 * @param {Record<string, boolean>|undefined} files
 * @param {string[]} kinds
 */
export function notRemoved(files, kinds) {
  const had = new Set(kinds.map((k) => k.toLowerCase()));
  return Object.entries(files || {}).filter(([ext, ok]) => !ok && (had.size === 0 || had.has(ext.toLowerCase()))).map(([ext]) => ext);
}

const MIME = { edf: 'application/octet-stream', log: 'text/plain', kvd: 'text/csv', kvx: 'application/octet-stream', gamelog: 'text/plain' };

/** Base64 text to byte chunks, a megabyte at a time (no second huge string). */
function base64Chunks(base64) {
  const chunks = [];
  const step = 1 << 20; // a multiple of 4: chunks decode independently
  for (let i = 0; i < base64.length; i += step) {
    const text = atob(base64.slice(i, i + step));
    const bytes = new Uint8Array(text.length);
    for (let j = 0; j < text.length; j++) bytes[j] = text.charCodeAt(j);
    chunks.push(bytes);
  }
  return chunks;
}

/** Base64 text to bytes. */
export function base64ToBytes(base64) {
  const chunks = base64Chunks(base64);
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

/** Base64 text to a Blob, its chunks handed over as they are. */
export function base64ToBlob(base64, extension) {
  return new Blob(base64Chunks(base64), { type: MIME[extension] || 'application/octet-stream' });
}
