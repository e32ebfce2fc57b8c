// The names beside the traces: short enough for the label column, and never
// two alike where the channels differ. A word every name begins with ("EEG"
// in "EEG Fp1-A1, EEG Fp2-A2, ...") tells nothing apart and is left out; what
// is still too long keeps its beginning and its end ("Fp1-…-A1"), the parts
// that differ between the usual montages.

/**
 * @param {string[]} names the montage's channel names
 * @param {number} [maxChars] the longest label that fits the column
 * @returns {string[]} one label per name, distinct wherever the names are
 */
export function laneLabels(names, maxChars = 14) {
  const list = names.map((n) => String(n ?? '').trim());
  let labels = list.map((n, i) => n || `Ch ${i + 1}`);
  const prefix = commonWordPrefix(list);
  if (prefix) labels = labels.map((n, i) => (list[i] ? list[i].slice(prefix.length).trimStart() : n));
  labels = labels.map((label) => shorten(label, maxChars));
  // Never two alike where the names differ: those keep their whole names.
  const seen = new Map();
  labels.forEach((label, i) => seen.set(label, [...(seen.get(label) || []), i]));
  for (const indexes of seen.values()) {
    if (indexes.length > 1 && new Set(indexes.map((i) => list[i])).size > 1) {
      for (const i of indexes) labels[i] = list[i] || labels[i];
    }
  }
  return labels;
}

/** The whole words every name begins with, when each has more after them ("EEG "). */
function commonWordPrefix(names) {
  if (names.length < 2 || names.some((n) => !n)) return '';
  const words = names.map((n) => n.split(/(\s+)/));
  let prefix = '';
  for (let i = 0; ; i += 2) {
    const word = words[0][i];
    const gap = words[0][i + 1];
    if (word === undefined || gap === undefined) break;
    if (!words.every((w) => w[i] === word && w[i + 1] !== undefined && w.length > i + 2)) break;
    prefix += word + gap;
  }
  return prefix;
}

function shorten(label, maxChars) {
  const chars = [...label];
  if (chars.length <= maxChars) return label;
  const head = Math.ceil((maxChars - 1) / 2);
  const tail = maxChars - 1 - head;
  return `${chars.slice(0, head).join('')}…${chars.slice(chars.length - tail).join('')}`;
}

/**
 * The text beside a lane with a scale of its own: "×4" when drawn four times
 * larger than the others, "÷2" when half as large; '' when it has none.
 * @param {number} gain the lane's factor on the common scale (µV per half lane)
 */
export function gainText(gain) {
  if (!(gain > 0) || gain === 1) return '';
  return gain < 1 ? `×${Math.round(1 / gain)}` : `÷${Math.round(gain)}`;
}
