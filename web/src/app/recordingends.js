// What the page says of a recording once it ended, however it ended (this
// page's stop, another client's, its device stopped, a failed write, the
// program gone): its markers then stand where its files hold them. The
// files are found by the recording's name, learned while it runs.

import { inLogOnlyText, lateMarkersInLog, movedToEndText, whereEndedMarkersStand } from '../data/signalend.js';
import { sampleAtSeconds } from '../data/timeaxis.js';

export class RecordingEnds {
  /** @param {import('./client.js').CommandClient} client */
  constructor(client) {
    this.client = client;
    this.state = client.state;
    this.state.on('recordingBegan', (run) => this.learnName(run));
    this.state.on('recordingEnded', (ending) => this.ended(ending));
  }

  /**
   * The name the data folder gives a recording that runs, for a program
   * whose status does not name it: as the listing marks it ("running", with
   * its slot); its end is read there, whoever ends it. Asked at its start
   * and again at a marker while not known.
   * @param {{name: string, learning?: boolean}} run
   */
  async learnName(run) {
    if (run.name || run.learning) return;
    const slot = this.state.slot;
    run.learning = true;
    try {
      const listing = await this.client.listRecords();
      const row = listing?.files.find((f) => f?.running === true && (Number(f.node) || 0) === slot && typeof f.path === 'string');
      if (row && !run.name) run.name = row.path;
    } finally {
      run.learning = false;
    }
  }

  /**
   * Once a recording ended, however it ended (this page's stop, another
   * client's, its device stopped, a failed write, the program gone), its
   * markers stand where its files hold them: one placed past the last whole
   * record (in the unfinished last part, or at a pause point there) sits at
   * the signal's last sample; one the file could not take, or that lay
   * past the signal of a recording the program did not close (it stopped
   * abruptly), or any of a recording that left no EDF+ file, is in the
   * event log only. The page says so instead of the time it was placed at.
   * The signal's length comes from the stop's answer, else from the
   * listing; the event log is read only when markers lie past it.
   * An end the page learnt from the program's status (`told`: what it said
   * of it) is told again with where its files are, as the listing has them.
   * @param {{run: {name: string, markers: object[]}, axis: object|null, rate: number, key?: string, told?: object|null}} ending
   *   key: the group of the message that told the end, which these join
   * @param {{baseName?: string, signalSeconds?: number}} [answer] the stop's answer, when it was this page's
   */
  async ended({ run, axis, rate, key = '', told = null }, answer = {}) {
    const s = this.state;
    const markers = run.markers.filter((m) => m.recorded && Number.isFinite(m.pos));
    // Drawn on the ended recording's own time from now on, not on a next one's.
    const standAt = (m, ms) => {
      m.sample = sampleAtSeconds(axis, ms / 1000, rate) ?? m.sample;
      m.recording = null;
    };
    for (const m of markers) standAt(m, m.pos);
    if (markers.length) s.emit('markers');
    const name = String(answer.baseName || run.name || '');
    let listing = null;
    if (told && name) {
      listing = await this.client.listRecords();
      const files = filesText(listing, name);
      if (files) s.notify({ ...told, detail: [told.detail, files].filter(Boolean).join(' '), update: true });
    }
    if (!markers.length) return;
    let signalSeconds = Number(answer.signalSeconds);
    if (!('signalSeconds' in answer) || !Number.isFinite(signalSeconds)) {
      if (!name) return;
      listing ??= await this.client.listRecords();
      const entry = listing?.files.find((f) => f.path === name);
      if (!entry) return;
      signalSeconds = Number(entry.signalSeconds);
      const hasSignal = Array.isArray(entry.files) && entry.files.some((f) => String(f).toLowerCase() === 'edf');
      // A signal file whose length cannot be read: nothing to tell.
      if (!hasSignal) signalSeconds = null;
      else if (!('signalSeconds' in entry) || !Number.isFinite(signalSeconds)) return;
    }
    let where = whereEndedMarkersStand(markers, { signalSeconds, rate, log: null });
    if (!where.moved.length && !where.logOnly.length) return;
    if (signalSeconds !== null && name) {
      const log = await this.client.recordingLogText(name);
      if (log !== null) where = whereEndedMarkersStand(markers, { signalSeconds, rate, log: lateMarkersInLog(log, `${name}.edf`) });
    }
    const { lastMs, moved, logOnly } = where;
    // Said with the times they were placed at, before they stand at the end.
    const movedText = moved.length ? movedToEndText(moved, lastMs) : null;
    for (const m of moved) {
      m.placedAt = m.pos;
      m.pos = lastMs;
      m.atSignalEnd = true;
      standAt(m, lastMs);
    }
    // Drawn dashed, as those the program kept in the log only from the first.
    for (const m of logOnly) m.recorded = false;
    s.emit('markers');
    // "Recorded at 00:00:03.5" no longer holds.
    s.emit('endToasts', 'marker-recorded');
    if (movedText) s.notify({ kind: 'warning', key: key || 'marker-moved', sticky: true, ...movedText });
    if (logOnly.length) s.notify({ kind: 'warning', key: key || 'marker-not-in-file', sticky: true, ...inLogOnlyText(logOnly, signalSeconds) });
  }
}

/**
 * Where an ended recording's files are, as the listing has them ('' when
 * the listing did not answer).
 * @param {{files: object[], error: string}|null} listing
 * @param {string} name
 */
export function filesText(listing, name) {
  if (!listing) return '';
  if (listing.files.some((f) => f?.path === name)) return `Its files are listed in Recordings as ${name}.`;
  if (listing.error) return `Recordings cannot list the data folder: ${listing.error}`;
  return `Its files are not in the data folder: Recordings does not list ${name}.`;
}
