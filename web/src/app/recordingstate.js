// How the page follows the program's recording on the selected slot: its
// state from the status replies (whoever started, paused or stopped it),
// which recording it is (the name the program gives it), its time read
// between those replies (RecordingClock), what its controls can do now, and
// the time axis of the traces while it runs (its stretches of recorded
// samples). AppState builds on this; what it reads of AppState: rings,
// status, online, running, slotName, now(), clock(), notify().
// No I/O and no DOM here.

import { Emitter } from '../ui/emitter.js';
import { sampleAtSeconds } from '../data/timeaxis.js';
import { formatElapsed } from '../data/format.js';

export const START_CONFIRM_MS = 5000;
// How long a posted start takes at most to fail in the program, so that an
// earlier failure's reason still in the status is not taken for this one's.
const START_FAILURE_SETTLE_MS = 1500;
// The first sample of the recording's running stretch follows the program's
// time when they part by more than this share of a second (samples another
// client took, the program's time better known): the axis labels step at
// most that far.
const RECORDING_RESYNC_S = 0.1;
// A pause or continue is posted in the program: its status may show the
// state before it for a moment. Ours is believed this long (ms); after that
// the program's state is.
const ASKED_PAUSE_MS = 3000;
// Status replies the program sent before our own stop ran still show the
// recording. They name it, so they are told apart from a new one; from a
// program that does not name its recordings, such a reply is not taken for a
// new recording for this long (ms) after the stop's answer.
const STOPPED_SETTLE_MS = 3000;
const ELSEWHERE = 'another page or a script';
// The program takes a marker at most a second past the time it has recorded
// ("pos"); a marker goes at most this far (ms) past the program's last word
// on its time, so that it is never refused for the page's reading of it.
const MARKER_LEAD_MS = 900;
// The groups of messages about a recording's state and end (see ToastList).
const ENDED_WITH_THE_RECORDING = ['recording-state', 'recording-ended', 'saved', 'marker-moved', 'marker-not-in-file'];
// A reply's own time stamp is believed when it is this close to ours (the
// same machine's clock; a remote browser's may differ).
const STAMP_TRUST_MS = 2000;

/**
 * One recording from its start to its end: its name in the data folder
 * (learned from the listing while it runs, or from the stop's answer) and
 * the markers and notes that went into it. A new one at every start, so
 * what its end says of them holds whoever ended it, even when the traces
 * they were drawn on are gone with the device.
 * @returns {{name: string, markers: import('./state.js').Marker[]}}
 */
export function newRecordingRun() {
  return { name: '', markers: [] };
}

function freshRecording() {
  return {
    active: false, duration: 0, durationAt: 0, paused: false, starting: 0, stopping: false, keptAfterLoss: false, toggling: false,
    /** This page's "stoprecord" went unanswered: the end the status shows next is that stop's. */
    stopUnanswered: false,
    /** The recording's rate (Hz), kept past its device (a stopped device's traces are gone). */
    rate: 0,
    run: newRecordingRun(),
    /** The program's recording time (s) against our clock; see RecordingClock. */
    clock: new RecordingClock(),
    /**
     * The samples the recording holds, as stretches of recording time
     * (data/timeaxis.js): one more after each continue, the last one
     * closed while paused.
     * @type {import('../data/timeaxis.js').Stretch[]}
     */
    stretches: [],
    /** Sample at which the recording was paused (markers go there), null when running. */
    pauseSample: null,
    /** What the program last said of the recording's time ("recordDuration", s); null before it said. Never the page's estimate. */
    reported: null,
    /**
     * The recording this page's stop ends or ended: {run, name, reported,
     * until}. A status that still names it was sent before the stop ran (one
     * of a program that names no recording: until `until`, ms of now()).
     */
    stopped: null,
    /** Our own pause or continue until the program's status shows it: {paused, until} (our clock, ms). */
    asked: null,
    /** Whether the program's recording state was read on this slot: a change after that is news. */
    seen: false,
    /**
     * Elapsed time when the link went (the clock stops there) until the
     * program's first status after it came back, null otherwise.
     */
    lostElapsed: null,
    /** The program's reason why the last start failed ("recordError"), '' when none. */
    failed: '',
    /** The status's "recordError" when this start was asked for (an earlier failure's). */
    errorBefore: '',
  };
}

/**
 * The program's recording time ("recordDuration": seconds recorded so far,
 * to the ms) read against our monotonic clock, in between its 1 s replies:
 * its newest reading, run on at our clock's pace. The program's time does
 * not keep pace with ours: it falls behind when the program stalls (a slow
 * disk, a loaded machine) or a headset drops samples (lost samples are not
 * filled in), and gains while the program catches up. Only its newest word
 * tells where it stands; an older one, however good, may be from before a
 * stall.
 */
export class RecordingClock {
  constructor() {
    /** @type {{seconds: number, ms: number}|null} the newest reading: `seconds` recorded when our clock read `ms` */
    this.last = null;
    this.frozenAt = null;
    /** How many readings it has had. */
    this.readings = 0;
  }

  /** A reply said `seconds` recorded when our clock read `ms`. */
  reading(seconds, ms) {
    this.last = { seconds, ms };
    this.readings += 1;
  }

  /** Stops at `seconds` (a pause, a lost link) until `resume`. */
  freeze(seconds) {
    this.frozenAt = seconds;
    this.last = null;
  }

  /** Runs again from `seconds` as of `ms` (a continue, the link back). */
  resume(seconds, ms) {
    this.frozenAt = null;
    this.last = { seconds, ms };
  }

  get known() {
    return this.frozenAt !== null || this.last !== null;
  }

  /** Recording seconds at our clock's `ms`. */
  at(ms) {
    if (this.frozenAt !== null) return this.frozenAt;
    if (!this.last) return 0;
    return Math.max(0, this.last.seconds + (ms - this.last.ms) / 1000);
  }
}

/** The recording as the program has it; the base of AppState (see app/state.js). */
export class RecordingState extends Emitter {
  constructor() {
    super();
    this.recording = freshRecording();
    /** Whether the user was told that markers are not recorded (once per stretch without a recording). */
    this.notRecordedSaid = false;
  }

  /** A new slot: its recording is read afresh. */
  forgetRecording() {
    this.recording = freshRecording();
  }

  /**
   * Whether the page cannot tell if the recording it showed still runs: the
   * link went, or came back and the program has not sent its status since
   * (a program restarted at once may record nothing, or another recording).
   */
  get recordingUnknown() {
    return this.recording.lostElapsed !== null;
  }

  /**
   * Whether the page waits for the program's word on the slot's recording:
   * none read since the slot was chosen, this page's start answered and not
   * shown yet, or the link back without a status since (recordingUnknown).
   */
  get recordingStateUnknown() {
    const rec = this.recording;
    return !rec.seen || !!rec.starting || this.recordingUnknown;
  }

  updateRecording(status) {
    const rec = this.recording;
    const active = status.isRecording === true;
    // Which recording the program says runs, and its time: facts, never the page's estimate.
    const name = active && typeof status.recordName === 'string' ? status.recordName : null;
    const said = active && status.recordDuration !== undefined && status.recordDuration !== null ? Number(status.recordDuration) : NaN;
    const reported = Number.isFinite(said) ? said : null;
    if (rec.lostElapsed !== null) {
      // A reply that arrives while the link is away was answered before it went.
      if (!this.online) return;
      // The first status since the link came back tells whether the program
      // still records, which recording, and its time: what was read before
      // the gap may no longer hold.
      if (!rec.paused) rec.clock = new RecordingClock();
      rec.duration = rec.lostElapsed;
      rec.lostElapsed = null;
      // Still recording the same one: a later end is news as it comes, not this loss's.
      if (active && this.isFollowedRecording(name, reported)) rec.keptAfterLoss = false;
    }
    if (active && !rec.active && this.fromStoppedRecording(name, reported)) return;
    // Past the stop's answer, the first status that is not from before it: later ones are newer still.
    if (rec.stopped && rec.stopped.until !== Infinity) rec.stopped = null;
    const failure = typeof status.recordError === 'string' ? status.recordError : '';
    // A change seen after a first reading is news; the first reading is how things are.
    const news = rec.seen;
    rec.seen = true;
    if (active) {
      const now = this.clock();
      if (!rec.active) this.recordingBegins(news && !rec.starting && !rec.keptAfterLoss, name);
      else if (!this.isFollowedRecording(name, reported)) this.recordingReplaced(name);
      // Named only now (a recording found before the program named it): its name from here on.
      if (name !== null && !rec.run.name) rec.run.name = name;
      rec.reported = reported;
      rec.duration = reported ?? 0;
      rec.durationAt = now;
      if (this.rings.rate > 0) rec.rate = this.rings.rate;
      const current = this.followPause(status, now, news);
      if (!rec.paused && current) {
        // When the program answered, not when the answer got here: a slow
        // page or link must not make its time look earlier than it was.
        rec.clock.reading(rec.duration, now - this.replyAge(status.time));
        this.followRunningStretch();
      }
      if (rec.starting) {
        rec.starting = 0;
        rec.failed = '';
        this.notify({ kind: 'success', key: 'record-start', title: 'Recording started' });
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
      // However it ended, its markers are then placed as its files hold them
      // (see RecordingEnds, app/recordingends.js); this page's own stop tells its end itself.
      const ending = rec.active && !this.stoppingHere ? this.endingRecording(this.howItEnded(failure, status), failure) : null;
      if (ending) {
        this.notify(ending.told);
        this.emit('recordsChanged', '');
      }
      rec.paused = false;
      rec.pauseSample = null;
      rec.asked = null;
      rec.duration = 0;
      rec.reported = null;
      rec.stretches = [];
      rec.clock = new RecordingClock();
      rec.stopUnanswered = false;
      if (ending) this.emit('recordingEnded', ending);
    }
    if (active !== rec.active) {
      rec.active = active;
      rec.keptAfterLoss = false;
      // A new stretch without a recording is announced once again.
      if (active) this.notRecordedSaid = false;
      this.emit('recording');
      // Its name, so that its end can be read in the listing whoever ends it.
      if (active) this.emit('recordingBegan', rec.run);
      // Its files are in the data folder now (ours or another's start).
      if (active && news) this.emit('recordsChanged', '');
    }
  }

  /**
   * Whether a status that shows a recording shows the one the page follows.
   * The program names each recording, and a recording's time never goes
   * back: another name, or the same one with a time behind what the
   * program said before, is another recording. The page's own reading of
   * the time plays no part: a stall, a lost link or a pause is never taken
   * for another recording.
   * @param {string|null} name the status's "recordName" (null: the program gives none)
   * @param {number|null} reported the status's "recordDuration"
   */
  isFollowedRecording(name, reported) {
    const rec = this.recording;
    if (name !== null && rec.run.name && name !== rec.run.name) return false;
    return !(reported !== null && rec.reported !== null && reported < rec.reported);
  }

  /** Whether a status that shows a recording shows the one this page's stop ended (sent before the stop ran). */
  fromStoppedRecording(name, reported) {
    const rec = this.recording;
    const stopped = rec.stopped;
    if (!stopped) return false;
    if (name !== null && stopped.name) return name === stopped.name && !(reported !== null && stopped.reported !== null && reported < stopped.reported);
    // A program that names no recording: its replies from before the stop settle within a while.
    return !rec.starting && this.now() < stopped.until;
  }

  /** Whether this page's stop of the recording it follows is under way. */
  get stoppingHere() {
    const rec = this.recording;
    return rec.stopping && rec.stopped?.run === rec.run;
  }

  /** How the recording the page followed ended, when the status shows none (see endingRecording). */
  howItEnded(failure, status) {
    const rec = this.recording;
    if (rec.keptAfterLoss) return 'lost';
    if (rec.stopUnanswered) return 'unanswered';
    if (failure) return 'failed';
    return status.result === true ? 'elsewhere' : 'device';
  }

  /**
   * Another recording runs in the place of the one the page followed (a
   * start elsewhere ended it; a stop and a start came between two statuses;
   * the program was restarted while the page could not see). The one that
   * ended is told as any end is (its markers as its files hold them), unless
   * this page's own stop tells it; the new one is followed from its start.
   */
  recordingReplaced(name) {
    const rec = this.recording;
    const how = rec.keptAfterLoss ? 'lost' : rec.stopUnanswered ? 'unanswered' : 'replaced';
    const ending = this.stoppingHere ? null : this.endingRecording(how);
    this.recordingBegins(!ending || how !== 'replaced', name);
    if (ending) this.notify(ending.told);
    rec.keptAfterLoss = false;
    if (ending) this.emit('recordingEnded', ending);
    this.emit('recordingBegan', rec.run);
    this.emit('recording');
    this.emit('recordsChanged', '');
  }

  /**
   * A recording the page did not know of runs: its time starts with no stretch yet.
   * @param {boolean} elsewhere whether to say that another client started it
   * @param {string|null} [name] its name, as the program gives it
   */
  recordingBegins(elsewhere, name = null) {
    const rec = this.recording;
    // What was said of the recording before (stopped elsewhere, ended, saved
    // with a warning) no longer holds beside this one: a later stop is news
    // of its own, not that one again. This page's stop still in flight says its own.
    for (const key of ENDED_WITH_THE_RECORDING) this.emit('endToasts', key);
    rec.paused = false;
    rec.pauseSample = null;
    rec.asked = null;
    rec.stretches = [];
    rec.clock = new RecordingClock();
    rec.reported = null;
    rec.stopUnanswered = false;
    rec.run = newRecordingRun();
    if (name !== null) rec.run.name = name;
    if (elsewhere) this.notify({ kind: 'info', key: 'recording-state', title: `A recording was started elsewhere (${ELSEWHERE})` });
  }

  /**
   * Pause and continue as the program has them ("recordPaused"), whoever
   * asked; our own, posted in the program, until its status shows it. A
   * program that does not report its pause leaves our own commands' state.
   * The first reading is how things are, not news: nothing is said.
   * @returns {boolean} whether the status tells the recording as it is now
   *   (not before our own pause or continue ran)
   */
  followPause(status, now, news = true) {
    const rec = this.recording;
    const reported = typeof status.recordPaused === 'boolean' ? status.recordPaused : null;
    if (reported === null) return true;
    const asked = rec.asked;
    if (asked && reported !== asked.paused && now < asked.until) return false;
    rec.asked = null;
    if (reported === rec.paused) {
      // While paused the program's time stands at the pause point: the
      // paused stretch begins exactly there.
      if (reported) this.closeStretch(rec.duration);
      return true;
    }
    if (reported) {
      this.closeStretch(rec.duration);
      const where = formatElapsed(rec.duration);
      if (news) this.notify(asked
        ? { kind: 'warning', key: 'recording-state', title: 'The recording did not continue: the program keeps it paused', sticky: true }
        : { kind: 'info', key: 'recording-state', title: `Recording paused elsewhere (${ELSEWHERE}) at ${where}` });
    } else {
      // It went on (reported - paused point) seconds before the program answered.
      const pausedAt = rec.clock.frozenAt ?? rec.duration;
      const answeredAt = now - this.replyAge(status.time);
      this.openStretch(pausedAt, this.rings.total - Math.max(0, rec.duration - pausedAt) * this.rings.rate);
      rec.clock = new RecordingClock();
      rec.clock.reading(rec.duration, answeredAt);
      if (news) this.notify(asked
        ? { kind: 'warning', key: 'recording-state', title: 'The recording did not pause: the program still records', sticky: true }
        : { kind: 'info', key: 'recording-state', title: `Recording continued elsewhere (${ELSEWHERE})` });
    }
    this.emit('recording');
    return true;
  }

  /**
   * The running stretch's first sample follows the program's time (see
   * RECORDING_RESYNC_S): the samples it had recorded when it answered are
   * those the grabs answered before it brought (one socket, in order), so
   * the count is read against the count, with no clock in between that a
   * busy page or a slow link would put off.
   */
  followRunningStretch() {
    const rec = this.recording;
    const rate = this.rings.rate;
    if (!(rate > 0)) return;
    const last = rec.stretches[rec.stretches.length - 1];
    if (!last || last.to !== null) {
      if (!last) rec.stretches.push({ from: this.rings.total - rec.duration * rate, to: null, at: 0 });
      return;
    }
    const before = rec.stretches[rec.stretches.length - 2];
    const estimate = Math.max(this.rings.total - (rec.duration - last.at) * rate, before ? before.to : -Infinity);
    if (Math.abs(estimate - last.from) > RECORDING_RESYNC_S * rate) last.from = estimate;
  }

  /** The recording stands at `seconds` of its time: its running stretch ends there. */
  closeStretch(seconds) {
    const rec = this.recording;
    const rate = this.rings.rate;
    rec.paused = true;
    rec.clock.freeze(seconds);
    rec.duration = seconds;
    const last = rec.stretches[rec.stretches.length - 1];
    if (last && rate > 0) {
      last.to = Math.round(Math.min(this.rings.total, Math.max(last.from, last.from + (seconds - last.at) * rate)));
      rec.pauseSample = last.to;
    } else if (rec.pauseSample === null) {
      // Found paused: what the traces hold before now is in no stretch.
      rec.pauseSample = this.rings.total;
    }
  }

  /** The recording goes on from `seconds` of its time at `sample`. */
  openStretch(seconds, sample) {
    const rec = this.recording;
    rec.paused = false;
    rec.pauseSample = null;
    if (!(this.rings.rate > 0)) return;
    const last = rec.stretches[rec.stretches.length - 1];
    if (last && last.to === null) last.to = Math.round(Math.min(this.rings.total, last.from + (seconds - last.at) * this.rings.rate));
    rec.stretches.push({ from: Math.max(last ? last.to : -Infinity, Math.round(sample)), to: null, at: seconds });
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
    this.notify({ kind: 'error', key: 'record-start', title: 'The recording did not start', detail: reason || fallback, sticky: true });
    this.emit('recording');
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

  /** Our own pause or continue, answered by the program (which runs it a moment later). */
  recordingPaused(paused, at = this.clock()) {
    const rec = this.recording;
    const elapsed = this.recordingElapsed(at);
    rec.durationAt = at;
    rec.asked = { paused, until: this.clock() + ASKED_PAUSE_MS };
    if (paused) {
      this.closeStretch(elapsed);
    } else {
      this.openStretch(elapsed, this.sampleAt(at));
      rec.duration = elapsed;
      rec.clock.resume(elapsed, at);
    }
    this.emit('recording');
  }

  /**
   * The recording as it ends, for placing its markers where its files hold
   * them once the end is known: how it ended ('own' stop, this page's stop
   * 'unanswered' and the status showing it ended, stopped 'elsewhere',
   * 'replaced' by another recording, its 'device' stopped, a 'failed'
   * write, or the program 'lost' meanwhile), what the page tells of that
   * end (`told`, null for its own stop: the stop's answer tells), its run,
   * rate and time axis.
   * @param {string} how
   * @param {string} [failure] the program's reason, for a failed write
   */
  endingRecording(how, failure = '') {
    const rec = this.recording;
    // What is said of its markers joins the message of an end told here, in
    // its box ("Before: The recording was stopped elsewhere …"), rather than
    // taking that box; this page's stop says "Saved as" in a box of its own.
    const key = how === 'own' ? '' : how === 'lost' ? 'recording-ended' : 'recording-state';
    return { how, key, told: endMessage(how, key, failure), run: rec.run, rate: rec.rate || this.rings.rate, axis: this.timeAxis() };
  }

  /** This page's stop of the recording it follows goes out: statuses that still name that recording come from before it ran. */
  recordingStopping() {
    const rec = this.recording;
    rec.stopping = true;
    rec.stopped = { run: rec.run, name: rec.run.name, reported: rec.reported, until: Infinity };
  }

  /** This page's stop came back (answered or not): statuses from before it settle from now on. */
  stopCameBack() {
    const rec = this.recording;
    rec.stopping = false;
    if (rec.stopped) rec.stopped.until = this.now() + STOPPED_SETTLE_MS;
  }

  /** This page's stop was answered: the recording it ended no longer runs. */
  recordingStopped() {
    const rec = this.recording;
    rec.active = false;
    rec.paused = false;
    rec.pauseSample = null;
    rec.asked = null;
    rec.reported = null;
    rec.stretches = [];
    rec.clock = new RecordingClock();
    this.notRecordedSaid = false;
  }

  /**
   * Where a marker pressed at our clock's `at` goes, in ms of recording
   * time: the program's time then, as the clock reads it, and never further
   * past the program's last word on its time than the program takes (a
   * marker is never refused for the page's reading of the time).
   */
  markerPositionMs(at) {
    const rec = this.recording;
    const read = this.recordingElapsed(at) * 1000;
    const ceiling = rec.reported === null ? Infinity : rec.reported * 1000 + MARKER_LEAD_MS;
    return Math.max(0, Math.round(Math.min(read, ceiling)));
  }

  /**
   * What the recording controls can do now, for the header's buttons and
   * for their keys alike (R: Record, or Stop while a recording runs; P:
   * Pause or Continue): whether each shows, and why it cannot act when it
   * cannot ('' when it can).
   * @returns {{record: {shown: boolean, why: string}, stop: {shown: boolean, why: string}, pause: {shown: boolean, why: string}}}
   */
  recordingControls() {
    const rec = this.recording;
    const offline = !this.online;
    const saving = rec.stopping ? 'the recording is being saved' : '';
    return {
      record: {
        shown: !rec.active,
        why: offline ? 'Record needs the program: it does not answer'
          : saving ? `Record waits: ${saving}`
            : rec.starting ? 'A recording is already starting'
              : !this.running ? `Record needs a device: none runs on ${this.slotName}` : '',
      },
      stop: {
        shown: rec.active,
        why: offline ? 'Stop needs the program: it does not answer' : saving ? `Stop waits: ${saving}` : '',
      },
      pause: {
        shown: rec.active,
        why: !rec.active ? 'No recording runs: there is nothing to pause'
          : offline ? 'Pause needs the program: it does not answer'
            : saving ? `Pause waits: ${saving}` : '',
      },
    };
  }

  /**
   * The time axis of the traces. While a recording runs (paused or not) it
   * is the recording's time, counted in samples from the first of each of
   * its stretches, which follow the program's time (see updateRecording):
   * the labels keep still between grabs and agree with the header within a
   * few tenths of a second, and a pause neither moves what was recorded
   * before it nor gets a time of its own. Otherwise it is the clock.
   * @returns {import('../data/timeaxis.js').TimeAxis|null}
   */
  timeAxis() {
    const rate = this.rings.rate;
    if (!(rate > 0)) return null;
    const rec = this.recording;
    const last = rec.stretches[rec.stretches.length - 1];
    if (rec.active && last && rec.lostElapsed === null) return { mode: 'recording', offset: last.at - last.from / rate, stretches: rec.stretches };
    if (!this.clockAnchor) return null;
    return { mode: 'clock', offset: this.clockAnchor.ms / 1000 - this.clockAnchor.sample / rate };
  }

  /** The sample of a point of the recording's time, null when the traces hold none. */
  sampleOfRecordingTime(seconds) {
    return sampleAtSeconds(this.timeAxis(), seconds, this.rings.rate);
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
}


/**
 * What the page says of a recording's end that it learns from the program's
 * status ('' for its own stop: the stop's answer says it). Where its files
 * are is added once the listing has been read (see RecordingEnds).
 * @param {string} how see RecordingState.endingRecording
 * @param {string} key the group of the message
 * @param {string} failure the program's reason, for a failed write
 */
function endMessage(how, key, failure) {
  const told = { kind: 'warning', key, sticky: true, detail: '' };
  switch (how) {
    case 'own': return null;
    case 'lost': return { ...told, title: 'The recording ended while the program was not answering' };
    case 'unanswered': return { ...told, title: 'The recording stopped', detail: 'The program did not answer this page\'s "stoprecord"; its status says the recording ended.' };
    case 'failed': return { ...told, kind: 'error', title: 'The recording stopped', detail: failure };
    case 'replaced': return { ...told, title: `A recording was started elsewhere (${ELSEWHERE})`, detail: 'The recording that ran here has ended.' };
    case 'device': return { ...told, title: 'The recording ended: its device stopped' };
    default: return { ...told, title: `The recording was stopped elsewhere (${ELSEWHERE})` };
  }
}

/** The program's reply time "yyyy.MM.dd-hh.mm.ss.zzz" (its local time) in ms since the epoch, or null. */
export function stampMs(stamp) {
  const m = /^(\d{4})\.(\d{2})\.(\d{2})-(\d{2})\.(\d{2})\.(\d{2})\.(\d{3})$/.exec(typeof stamp === 'string' ? stamp : '');
  if (!m) return null;
  const [y, mo, d, h, mi, sec, ms] = m.slice(1).map(Number);
  return new Date(y, mo - 1, d, h, mi, sec, ms).getTime();
}
