// Reads only the beginning of a large JSON answer. The program writes an
// object's keys in name order, so in the answer to "stoprecord" "baseName",
// "command" and "error" come before the Base64 "files"; once "files" begins,
// the rest is not needed and the transfer is cancelled.

/**
 * @param {ReadableStream<Uint8Array>|null} stream the answer's body
 * @param {string} stopKey the key at which reading stops (e.g. "files")
 * @param {string[]} wanted keys the head must hold; without them the whole answer is read
 * @param {() => void} [cancel] stops the transfer once the head suffices
 * @returns {Promise<object|null>} the answer without stopKey and what follows it
 */
export async function readReplyHead(stream, stopKey, wanted = [], cancel = () => {}) {
  if (!stream) return null;
  const reader = stream.getReader();
  const decoder = new TextDecoder();
  const marker = `"${stopKey}":`;
  let text = '';
  let searchFrom = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    text += decoder.decode(value, { stream: true });
    const at = text.indexOf(marker, Math.max(0, searchFrom - marker.length));
    searchFrom = text.length;
    if (at < 0) continue;
    const head = headObject(text.slice(0, at));
    if (head && wanted.every((k) => k in head)) {
      try { await reader.cancel(); } catch { /* already closed */ }
      cancel();
      return head;
    }
    // Another key order: read the whole answer after all.
    searchFrom = Infinity;
  }
  text += decoder.decode();
  return parseObject(text);
}

/** `{"a":1,"b":"x",` → {a: 1, b: "x"}; null when the text is not such a head. */
export function headObject(prefix) {
  const trimmed = prefix.replace(/[\s,]*$/, '');
  if (trimmed === '{') return {};
  return parseObject(`${trimmed}}`);
}

function parseObject(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}
