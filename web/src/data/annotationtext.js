// What an EDF+ file holds of a marker's or a note's text: the program writes
// Cyrillic letters in Latin ones (the event log keeps the text as typed),
// and the file keeps the first 40 bytes of its UTF-8, never half a letter,
// with every control character as ".".

export const FILE_TEXT_BYTES = 40;

const LOWER = ['a', 'b', 'v', 'g', 'd', 'e', 'zh', 'z', 'i', 'y', 'k', 'l', 'm', 'n', 'o', 'p',
  'r', 's', 't', 'u', 'f', 'h', 'ts', 'ch', 'sh', 'sch', '', 'y', '', 'e', 'yu', 'ya'];
const LATIN = new Map();
LOWER.forEach((latin, i) => {
  LATIN.set(String.fromCharCode(0x0430 + i), latin);
  LATIN.set(String.fromCharCode(0x0410 + i), latin ? latin[0].toUpperCase() + latin.slice(1) : '');
});
LATIN.set('ё', 'e');
LATIN.set('Ё', 'E');

/** Cyrillic letters in Latin ones, as the program writes them into EDF+ files; other characters stay. */
export function transliterate(text) {
  let out = '';
  for (const c of String(text)) out += LATIN.has(c) ? LATIN.get(c) : c;
  return out;
}

const encoder = new TextEncoder();

/** The UTF-8 bytes of a text, cut at `limit` where a character begins. */
function cutBytes(text, limit) {
  const bytes = encoder.encode(text);
  if (bytes.length <= limit) return bytes;
  let end = limit;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) end--;
  return bytes.subarray(0, end);
}

/**
 * The text an EDF+ file holds for an annotation.
 * @returns {{text: string, transliterated: boolean, cut: boolean}}
 */
export function fileText(text) {
  const source = String(text);
  const latin = transliterate(source);
  const nul = latin.indexOf('\0');
  const upToNul = nul >= 0 ? latin.slice(0, nul) : latin;
  const bytes = cutBytes(upToNul, FILE_TEXT_BYTES);
  const kept = new TextDecoder().decode(bytes).replace(/[\u0000-\u001f]/g, '.');
  return { text: kept, transliterated: latin !== source, cut: bytes.length < encoder.encode(latin).length };
}

/**
 * The longest beginning of a text whose file text is whole: a marker label
 * that the file would cut is cut where it is typed, not later.
 */
export function fitFileText(text) {
  const chars = [...String(text)];
  let bytes = 0;
  let n = 0;
  for (; n < chars.length; n++) {
    const size = encoder.encode(transliterate(chars[n])).length;
    if (bytes + size > FILE_TEXT_BYTES) break;
    bytes += size;
  }
  return chars.slice(0, n).join('');
}
