// What a recording's event log tells about it. Each line: the time in ms since
// the epoch, the item type and the value, tab-separated, CR LF at the end. The
// program writes the device, the start ("Timestamp"), the rate ("Frequency"),
// the channels, the filters, pauses ("RECORD_PAUSE" / "RECORD_CONTINUE") and
// the end ("StopRecord"); items kept from before the start may come first.

import { dateFromBaseName } from './format.js';

/**
 * @param {string} text
 * @returns {{start: number|null, stop: number|null, duration: number|null, rate: number|null,
 *   channels: number|null, device: string, annotations: number}}
 *   times in ms since the epoch, duration in seconds without the pauses
 */
export function parseRecordingLog(text) {
  const info = { start: null, stop: null, duration: null, rate: null, channels: null, device: '', annotations: 0 };
  let pausedAt = null;
  let paused = 0;
  let last = null;
  for (const raw of String(text).split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const parts = line.split('\t');
    if (parts.length < 2) continue;
    const t = Number(parts[0]);
    if (!Number.isFinite(t)) continue;
    const type = parts[1];
    const value = parts.slice(2).join('\t');
    last = t;
    switch (type) {
      case 'Timestamp': {
        const v = Number(value);
        info.start = Number.isFinite(v) ? v : t;
        break;
      }
      case 'Frequency': info.rate = positive(value); break;
      case 'ChannelCount': info.channels = positive(value); break;
      case 'Channels':
        if (info.channels === null && value) info.channels = value.split(',').length;
        break;
      case 'Device': info.device = value; break;
      case 'Annotation': info.annotations++; break;
      case 'RECORD_PAUSE': if (pausedAt === null) pausedAt = t; break;
      case 'RECORD_CONTINUE':
        if (pausedAt !== null) paused += Math.max(0, t - pausedAt);
        pausedAt = null;
        break;
      case 'StopRecord': info.stop = t; break;
      default: break;
    }
  }
  // A log without its end (the program stopped abruptly): its last item.
  const end = info.stop ?? last;
  if (info.start !== null && end !== null && end >= info.start) {
    if (pausedAt !== null) paused += Math.max(0, end - pausedAt);
    info.duration = Math.max(0, (end - info.start - paused) / 1000);
  }
  return info;
}

function positive(text) {
  const v = Number(text);
  return Number.isFinite(v) && v > 0 ? v : null;
}

/**
 * Recordings newest first, by their start: the one in their event log, else
 * the one in their name (the program names them by their start time, and a
 * running one's log may not be read yet); then the files without either
 * (copied in, named by someone) by name. One order, whatever mixes.
 * @param {{path: string, info?: {start: number|null}|null}[]} records
 */
export function newestFirst(records) {
  const started = (r) => r.info?.start ?? dateFromBaseName(r.path)?.getTime() ?? null;
  const byName = (a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);
  return records.map((r) => ({ r, t: started(r) })).sort((a, b) => {
    if (a.t !== null && b.t !== null) return b.t - a.t || byName(b.r, a.r);
    if (a.t !== null || b.t !== null) return a.t !== null ? -1 : 1;
    return byName(a.r, b.r);
  }).map(({ r }) => r);
}

/**
 * The Recordings row's duration: the signal the EDF+ file holds ("signalSeconds"
 * of the listing, from its header), else the event log's span without pauses.
 * Where the log spans noticeably more (a last part that was not written, as
 * when the program ended during the recording), `note` says so.
 * @param {{signalSeconds?: number}} record an entry of "records" "files"
 * @param {{duration: number|null}|null} info what its event log says
 * @returns {{seconds: number|null, fromFile: boolean, note: string}}
 */
export function recordingDuration(record, info) {
  const signal = Number(record?.signalSeconds);
  const logged = info?.duration ?? null;
  if (!(record && 'signalSeconds' in record && Number.isFinite(signal) && signal >= 0)) return { seconds: logged, fromFile: false, note: '' };
  const missing = logged !== null ? logged - signal : 0;
  const note = missing >= NOT_WRITTEN_S
    ? `The EDF+ file holds ${seconds1(signal)} s of signal; the event log spans ${seconds1(logged)} s: its last ${seconds1(missing)} s are not in the file (an unfinished last part is not written).`
    : '';
  return { seconds: signal, fromFile: true, note };
}

// Less than this between the log's span and the file's signal is the log's own inexactness.
const NOT_WRITTEN_S = 0.5;

function seconds1(s) {
  return (Math.round(s * 10) / 10).toFixed(1);
}

const TYPE_LABEL = { edf: 'EDF+', bdf: 'Raw BDF+', log: 'Event log', kvd: 'Values table', kvx: 'Side file', gamelog: 'Game log' };

/** A kind of recording file as the buttons name it ("bdf": the raw signals beside the EDF+). */
export function fileTypeLabel(ext) {
  return TYPE_LABEL[String(ext).toLowerCase()] || String(ext);
}

/** A recording file's name: the raw signals are "<base>.raw.bdf". */
export function fileName(base, ext) {
  return String(ext).toLowerCase() === 'bdf' ? `${base}.raw.${ext}` : `${base}.${ext}`;
}

/**
 * The rows of the recordings that run now, as the program marks them in its
 * listing ("running", with the "node" that records it): base → slot index.
 * Neither the order of the rows nor their logs tell it: files copied in, a
 * log a program that stopped abruptly left without its end, two slots.
 * @param {{path: string, running?: boolean, node?: number}[]} records
 * @returns {Map<string, number>}
 */
export function runningRecordings(records) {
  return new Map(records.filter((r) => r?.running === true).map((r) => [r.path, Number(r.node) || 0]));
}

/**
 * What Recordings says when it lists no row: the program's reason when the
 * listing was refused (the data folder cannot be used) or the last start
 * failed; that the folder lists none when a recording this page stopped is
 * not in it (the folder moved while it recorded); else how to make one.
 * @param {{listError?: string, startFailed?: string, stopUnlisted?: boolean}} why
 */
export function emptyListText({ listError = '', startFailed = '', stopUnlisted = false } = {}) {
  if (listError) return `The recordings cannot be listed: ${listError}`;
  if (startFailed) return 'No recordings are listed in the program\'s data folder, and it could not record (see above).';
  if (stopUnlisted) return 'No recordings are listed in the program\'s data folder (see above).';
  return 'No recordings yet. Start a device and press Record.';
}

/**
 * The recording this page stopped last, when the listing does not hold it
 * (the data folder moved while it recorded, say): what to say of it, with
 * what the program said of its stop. '' when it is listed or none was stopped.
 * @param {{base: string, said: string}|null} stop
 * @param {{path: string}[]} records the listing
 */
export function unlistedStopText(stop, records) {
  if (!stop || (stop.base && records.some((r) => r.path === stop.base))) return '';
  const name = stop.base ? ` (${stop.base})` : '';
  const said = stop.said ? ` What the program said of its stop: ${stop.said}` : '';
  return `The recording stopped on this page${name} is not listed in the program's data folder.${said}`;
}
