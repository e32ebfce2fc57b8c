// Where the labels of markers go so that they never overlap: each label takes
// the first row where it fits; when no row has room, the label before it in
// the least crowded row is shortened (with "…") to end where this one begins.

/**
 * @param {{x: number, text: string}[]} markers sorted by x (px of the line)
 * @param {(text: string) => number} measure width of a text in px (padding included)
 * @param {{rows?: number, gap?: number}} [options]
 * @returns {{row: number, text: string, width: number}[]} one per marker, same order;
 *   an empty text when not even one letter fits (the line is still drawn)
 */
export function layoutMarkerLabels(markers, measure, { rows = 3, gap = 2 } = {}) {
  const out = markers.map((m) => ({ row: 0, text: m.text, width: measure(m.text) }));
  /** per row: index of its last label */
  const lastInRow = new Array(Math.max(1, rows)).fill(-1);
  const endOf = (i) => (i < 0 ? -Infinity : markers[i].x + out[i].width);
  markers.forEach((m, i) => {
    let row = lastInRow.findIndex((last) => endOf(last) + gap <= m.x);
    if (row < 0) {
      // No room anywhere: the row whose last label ends first gives way.
      row = 0;
      for (let r = 1; r < lastInRow.length; r++) if (endOf(lastInRow[r]) < endOf(lastInRow[row])) row = r;
      const prev = lastInRow[row];
      shorten(out[prev], markers[prev].text, m.x - gap - markers[prev].x, measure);
    }
    out[i].row = row;
    lastInRow[row] = i;
  });
  return out;
}

/** The longest prefix of `text` with "…" that fits `room` px; empty when none does. */
export function shorten(label, text, room, measure) {
  if (measure(text) <= room) {
    label.text = text;
    label.width = measure(text);
    return;
  }
  let lo = 0;
  let hi = text.length - 1;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (measure(`${text.slice(0, mid)}…`) <= room) lo = mid;
    else hi = mid - 1;
  }
  label.text = lo > 0 ? `${text.slice(0, lo)}…` : '';
  label.width = lo > 0 ? measure(label.text) : 0;
}
