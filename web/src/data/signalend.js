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
  const kinds = new Set(moved.map((m) => m.kind));
  const what = (m) => `${m.kind === 'note' ? 'Note' : 'Marker'} “${m.label}”`;
  const many = kinds.size > 1 ? 'markers and notes' : kinds.has('note') ? 'notes' : 'markers';
  const title = moved.length === 1 ? `${what(moved[0])} moved to the signal's end, ${at}` : `${moved.length} ${many} moved to the signal's end, ${at}`;
  const placed = moved.map((m) => (moved.length === 1 ? formatPosition(m.pos) : `“${m.label}” ${formatPosition(m.pos)}`)).join(', ');
  const detail = `${moved.length === 1 ? 'It was placed at' : 'They were placed at'} ${placed}, past the last whole record the EDF+ file holds (the unfinished last part is not written): the file keeps ${moved.length === 1 ? 'it' : 'them'} at its last sample, ${at}; the event log keeps the time ${moved.length === 1 ? 'it was' : 'they were'} placed at.`;
  return { title, detail };
}
