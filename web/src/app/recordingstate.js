// How the page follows the program's recording on the selected slot: its
// state from the status replies (whoever started, paused or stopped it), its
// time read between those replies (RecordingClock), and the time axis of the
// traces while it runs (its stretches of recorded samples). AppState builds on
// this; what it reads of AppState: rings, status, now(), clock(), notify().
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
// recording; for this long (ms) after the stop's answer such a reply is not
// taken for a new recording started elsewhere.
const STOPPED_SETTLE_MS = 3000;
const ELSEWHERE = 'another page or a script';
// The program's recording time never goes back within one recording: a
// status this many seconds behind the last one shows another recording, a
// start elsewhere having ended the one that ran.
const REPLACED_S = 1;
// The groups of messages about a recording's state and end (see ToastList).
const ENDED_WITH_THE_RECORDING = ['recording-state', 'recording-ended', 'saved', 'marker-moved', 'marker-not-in-file'];
// Status replies that tell the recording clock (see RecordingClock): about
// thirty seconds' worth: enough for one to come close to a turn of the
// program's second, few enough that a wrong reading or a drift is outlived.
const CLOCK_READINGS = 30;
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
    /** Until when (ms, now()) a status still recording comes from before our own stop. */
    stoppedUntil: 0,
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

  updateRecording(status) {
    const rec = this.recording;
    const active = status.isRecording === true;
    if (rec.lostElapsed !== null) {
      // A reply that arrives while the link is away was answered before it went.
      if (!this.online) return;
      // The first status since the link came back tells whether the program
      // still records, and its time: what was read before the gap may no
      // longer hold.
      if (!rec.paused) rec.clock = new RecordingClock();
      rec.duration = rec.lostElapsed;
      rec.lostElapsed = null;
      // Still recording: a later end is news as it comes, not this loss's.
      if (active) rec.keptAfterLoss = false;
    }
    if (active && !rec.active && !rec.starting && this.now() < rec.stoppedUntil) return;
    rec.stoppedUntil = 0;
    const failure = typeof status.recordError === 'string' ? status.recordError : '';
    // A change seen after a first reading is news; the first reading is how things are.
    const news = rec.seen;
    rec.seen = true;
    if (active) {
      const now = this.clock();
      if (!rec.active) this.recordingBegins(news && !rec.starting && !rec.keptAfterLoss);
      else if (news && Number(status.recordDuration) < rec.duration - REPLACED_S) this.recordingReplaced(status);
      rec.duration = Number(status.recordDuration) || 0;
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
      // However it ended, its markers are then placed as its files hold them (see RecordingEnds, app/recordingends.js).
      const ending = rec.active && !rec.stopping ? this.endingRecording(rec.keptAfterLoss ? 'lost' : rec.stopUnanswered ? 'unanswered' : failure ? 'failed' : status.result === true ? 'elsewhere' : 'device') : null;
      if (rec.active && rec.keptAfterLoss) {
        // It ended while we could not see it (the program closed or was
        // restarted): the files it closed are in Recordings.
        this.notify({ kind: 'warning', key: 'recording-ended', title: 'The recording ended while the program was not answering', detail: 'Its files are listed in Recordings.', sticky: true });
        this.emit('recordsChanged', '');
      } else if (rec.active && !rec.stopping && rec.stopUnanswered) {
        // This page's stop, whose answer never came: the program did stop it.
        this.notify({ kind: 'warning', key: 'recording-state', title: 'The recording stopped', detail: 'The program did not answer this page\'s "stoprecord"; its status says the recording ended. Its files are listed in Recordings.', sticky: true });
        this.emit('recordsChanged', '');
      } else if (rec.active && !rec.stopping && failure) {
        // The program ended it on its own (a file could not be written).
        this.notify({ kind: 'error', key: 'recording-state', title: 'The recording stopped', detail: failure, sticky: true });
        this.emit('recordsChanged', '');
      } else if (rec.active && !rec.stopping) {
        // A device that stopped (a new search stops it) ends its recording too.
        const title = status.result === true ? `The recording was stopped elsewhere (${ELSEWHERE})` : 'The recording ended: its device stopped';
        this.notify({ kind: 'warning', key: 'recording-state', title, detail: 'Its files are listed in Recordings.', sticky: true });
        this.emit('recordsChanged', '');
      }
      rec.paused = false;
      rec.pauseSample = null;
      rec.asked = null;
      rec.duration = 0;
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
   * A start elsewhere ended the recording that ran and began another: the
   * status shows a recording all along, its time back near 0. The one that
   * ended is told as any end is (its markers as its files hold them), and
   * the new one is followed from its start.
   */
  recordingReplaced(status) {
    const rec = this.recording;
    const ending = this.endingRecording('replaced');
    this.recordingBegins(false);
    this.notify({ kind: 'warning', key: 'recording-state', sticky: true, title: `A recording was started elsewhere (${ELSEWHERE})`, detail: 'It ended the recording that ran here; that one\'s files are listed in Recordings.' });
    rec.duration = Number(status.recordDuration) || 0;
    this.emit('recordingEnded', ending);
    this.emit('recordingBegan', rec.run);
    this.emit('recording');
    this.emit('recordsChanged', '');
  }

  /** A recording the page did not know of runs: its time starts with no stretch yet. */
  recordingBegins(elsewhere) {
    const rec = this.recording;
    // What was said of the recording before (stopped elsewhere, ended, saved
    // with a warning) no longer holds beside this one: a later stop is news
    // of its own, not that one again.
    for (const key of ENDED_WITH_THE_RECORDING) this.emit('endToasts', key);
    rec.paused = false;
    rec.pauseSample = null;
    rec.asked = null;
    rec.stretches = [];
    rec.clock = new RecordingClock();
    rec.stopUnanswered = false;
    rec.run = newRecordingRun();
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
   * 'replaced' by a start elsewhere, its 'device' stopped, a 'failed' write,
   * or the program 'lost' meanwhile),
   * its run, rate and time axis.
   */
  endingRecording(how) {
    const rec = this.recording;
    // What is said of its markers joins the message of an end told here, in
    // its box ("Before: The recording was stopped elsewhere …"), rather than
    // taking that box; this page's stop says "Saved as" in a box of its own.
    const key = how === 'own' ? '' : how === 'lost' ? 'recording-ended' : 'recording-state';
    return { how, key, run: rec.run, rate: rec.rate || this.rings.rate, axis: this.timeAxis() };
  }

  recordingStopped() {
    this.recording.stoppedUntil = this.now() + STOPPED_SETTLE_MS;
    this.recording.active = false;
    this.recording.paused = false;
    this.recording.pauseSample = null;
    this.recording.asked = null;
    this.recording.stretches = [];
    this.recording.clock = new RecordingClock();
    this.notRecordedSaid = false;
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


/** The program's reply time "yyyy.MM.dd-hh.mm.ss.zzz" (its local time) in ms since the epoch, or null. */
export function stampMs(stamp) {
  const m = /^(\d{4})\.(\d{2})\.(\d{2})-(\d{2})\.(\d{2})\.(\d{2})\.(\d{3})$/.exec(typeof stamp === 'string' ? stamp : '');
  if (!m) return null;
  const [y, mo, d, h, mi, sec, ms] = m.slice(1).map(Number);
  return new Date(y, mo - 1, d, h, mi, sec, ms).getTime();
}
