// Where a stop leaves a recording's markers and notes. The EDF+ file holds
// whole records only: one placed past the last of them (pressed in the
// unfinished last part, or at a pause point there) sits at the file's last
// sample, and the event log keeps its own time ("AnnotationAtSignalEnd").

import { formatPosition } from './format.js';

/**
 * @template {{pos: number}} M
 * @param {M[]} markers the recording's markers and notes that went to the file (pos: ms of recording time)
 * @param {number} signalSeconds the signal the EDF+ file holds (whole records)
 * @param {number} rate the recording's rate (Hz); 0 when not known
 * @returns {{lastMs: number, moved: M[]}} lastMs: the time of the file's last
 *   sample, where the moved ones sit; moved: those placed at or past the file's end
 */
export function markersPastSignalEnd(markers, signalSeconds, rate) {
  const endMs = signalSeconds * 1000;
  // On the 0.1-ms grid of the file's times, rounded down: inside the last record.
  const lastMs = rate > 0 ? Math.floor((signalSeconds - 1 / rate) * 10000) / 10 : endMs;
  // A hair below the end: the file's own times are tenths of a millisecond.
  return { lastMs: Math.max(0, lastMs), moved: markers.filter((m) => m.pos >= endMs - 0.05) };
}

/**
 * What the page says of markers the stop moved to the signal's end.
 * @param {{label: string, kind: string, pos: number}[]} moved with the time they were placed at (pos, ms)
 * @param {number} lastMs where the file holds them
 * @returns {{title: string, detail: string}}
 */
export function movedToEndText(moved, lastMs) {
  const at = formatPosition(lastMs);
  const { one, which, placed } = namedWithTimes(moved, (m) => m.label);
  const title = `${which} moved to the signal's end, ${at}`;
  const detail = `${placed}, past the last whole record the EDF+ file holds (the unfinished last part is not written): the file keeps ${one ? 'it' : 'them'} at its last sample, ${at}; the event log keeps the time ${one ? 'it was' : 'they were'} placed at.`;
  return { title, detail };
}

/**
 * How a message names markers and notes and the times they were placed at:
 * one by its kind and label ("Marker “rest”", "It was placed at 00:00:03.2"),
 * several by their count ("2 markers and notes", "They were placed at
 * “a” 00:00:01.0, “b” 00:00:03.2").
 * @param {{kind: string, pos: number}[]} markers
 * @param {(m: object) => string} label what a marker is called
 */
function namedWithTimes(markers, label) {
  const one = markers.length === 1;
  const kinds = new Set(markers.map((m) => m.kind));
  const many = kinds.size > 1 ? 'markers and notes' : kinds.has('note') ? 'notes' : 'markers';
  const which = one ? `${markers[0].kind === 'note' ? 'Note' : 'Marker'} “${label(markers[0])}”` : `${markers.length} ${many}`;
  const times = markers.map((m) => (one ? formatPosition(m.pos) : `“${label(m)}” ${formatPosition(m.pos)}`)).join(', ');
  return { one, which, placed: `${one ? 'It was placed at' : 'They were placed at'} ${times}` };
}

/**
 * What a recording's event log tells of the markers and notes past its
 * file's end: whether the program closed the recording ("StopRecord"; one it
 * did not close, as when it stopped abruptly, had its signal file cut back
 * to the whole records it held, and what lay past them is in no file but
 * the log), and the onsets (ms) of those the close found no room for in the
 * file ("AnnotationNotInFile", "<file> <onset>ms <text>").
 * @param {string} text the event log
 * @param {string} file the EDF+ file's name ("NAME.edf")
 * @returns {{closed: boolean, notInFile: Set<number>}}
 */
export function lateMarkersInLog(text, file) {
  const notInFile = new Set();
  let closed = false;
  const prefix = `${file} `;
  for (const raw of String(text).split('\n')) {
    const [, type, value = ''] = (raw.endsWith('\r') ? raw.slice(0, -1) : raw).split('\t');
    if (type === 'StopRecord') closed = true;
    else if (type === 'AnnotationNotInFile' && value.startsWith(prefix)) {
      const onset = /^(\d+)ms\b/.exec(value.slice(prefix.length));
      if (onset) notInFile.add(Number(onset[1]));
    }
  }
  return { closed, notInFile };
}

/**
 * Where an ended recording's markers and notes stand in its files.
 * @template {{pos: number}} M
 * @param {M[]} markers those that went to the recording (pos: ms of recording time)
 * @param {{signalSeconds: number|null, rate: number, log: {closed: boolean, notInFile: Set<number>}|null}} file
 *   signalSeconds: the signal its EDF+ file holds, null when it left no
 *   EDF+ file; log: what its event log says (lateMarkersInLog), null when
 *   it could not be read (the close's rule then: at the signal's end)
 * @returns {{lastMs: number, moved: M[], logOnly: M[]}} moved: at the file's
 *   last sample (lastMs); logOnly: in no EDF+ file, only in the event log
 */
export function whereEndedMarkersStand(markers, { signalSeconds, rate, log }) {
  if (signalSeconds === null) return { lastMs: 0, moved: [], logOnly: [...markers] };
  const { lastMs, moved: late } = markersPastSignalEnd(markers, signalSeconds, rate);
  const inLogOnly = (m) => !!log && (!log.closed || log.notInFile.has(Math.round(m.pos)));
  return { lastMs, moved: late.filter((m) => !inLogOnly(m)), logOnly: late.filter(inLogOnly) };
}

/**
 * What the page says of markers and notes of an ended recording that no
 * EDF+ file holds.
 * @param {{label: string, text?: string, kind: string, pos: number}[]} markers
 * @param {number|null} signalSeconds the signal the EDF+ file holds, null when there is no EDF+ file
 * @returns {{title: string, detail: string}}
 */
export function inLogOnlyText(markers, signalSeconds) {
  // The event log keeps the text whole, as typed.
  const { one, which, placed } = namedWithTimes(markers, (m) => m.text ?? m.label);
  const title = `${which} ${one ? 'is' : 'are'} in the event log only`;
  const why = signalSeconds === null
    ? 'the recording left no EDF+ file (it ended before a whole record of signal was written)'
    : `that lies past the signal its EDF+ file holds (up to ${formatPosition(signalSeconds * 1000)}), and the file does not hold ${one ? 'it' : 'them'}`;
  const detail = `${placed}: ${why}. The event log keeps the time ${one ? 'it was' : 'they were'} placed at.`;
  return { title, detail };
}
