// Reads a large JSON answer without keeping its large member. The program
// writes an object's keys in name order, so in the answer to "stoprecord"
// "baseName", "command" and "error" come before the Base64 "files", and
// "result", "signalSeconds", "time" and "written" after them: the files are
// skipped as they pass, and the texts on both sides are read.

/** `{"a":1,"b":"x",` → {a: 1, b: "x"}; null when the text is not such a head. */
function headObject(prefix) {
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

/**
 * Reads a JSON answer whole but one large member, which is skipped as it
 * passes and never kept: the answer to "stoprecord" has its "result",
 * "signalSeconds" and "written" after its Base64 "files" (keys in name
 * order), and the page needs those, not the files.
 * @param {ReadableStream<Uint8Array>|null} stream the answer's body
 * @param {string} skipKey the member left out (e.g. "files")
 * @returns {Promise<object|null>} the answer without skipKey; when the
 *   transfer broke off inside or after that member, the head before it (the
 *   keys after it, "result" among them, are then missing); null when not
 *   even that came whole
 */
export async function readReplySkipping(stream, skipKey) {
  if (!stream) return null;
  const reader = stream.getReader();
  const decoder = new TextDecoder();
  const marker = `"${skipKey}":`;
  const skip = new ValueSkipper();
  let head = null; // the text before the member, until it is found
  let kept = '';
  let tail = null; // the text after it
  let searchFrom = 0;
  for (;;) {
    let done;
    let value;
    try {
      ({ done, value } = await reader.read());
    } catch {
      // Broken off (the connection, a time-out): what came whole counts.
      done = true;
      value = undefined;
    }
    const text = done ? decoder.decode() : decoder.decode(value, { stream: true });
    if (tail !== null) {
      tail += text;
    } else if (head === null) {
      kept += text;
      let at = kept.indexOf(marker, searchFrom);
      // The key's text inside a value of the head: the member comes later.
      while (at >= 0 && !headObject(kept.slice(0, at))) at = kept.indexOf(marker, at + 1);
      searchFrom = Math.max(0, kept.length - marker.length);
      // Found where the head ends: the rest of the text is the member's value.
      if (at >= 0) {
        head = kept.slice(0, at);
        const rest = kept.slice(at + marker.length);
        kept = '';
        const end = skip.feed(rest);
        if (end >= 0) tail = rest.slice(end);
      }
    } else {
      const end = skip.feed(text);
      if (end >= 0) tail = text.slice(end);
    }
    if (done) break;
  }
  if (head === null) return parseObject(kept);
  const before = headObject(head);
  const after = tail === null ? null : parseObject(`{${tail.replace(/^\s*,/, '')}`);
  return after ? { ...before, ...after } : before;
}

/**
 * Finds where a JSON value ends, fed its text piece by piece, without
 * keeping it. Inside a string it jumps from quote to quote, so a Base64
 * string costs one search per piece.
 */
class ValueSkipper {
  constructor() {
    this.depth = 0;
    this.inString = false;
    this.escaped = false;
    this.started = false;
  }

  /** @returns {number} the index in `text` just past the value, -1 when it goes on */
  feed(text) {
    let i = 0;
    while (i < text.length) {
      if (this.inString) {
        if (this.escaped) {
          this.escaped = false;
          i++;
          continue;
        }
        const quote = text.indexOf('"', i);
        const backslash = text.indexOf('\\', i);
        if (backslash >= 0 && (quote < 0 || backslash < quote)) {
          this.escaped = true;
          i = backslash + 1;
          continue;
        }
        if (quote < 0) return -1;
        this.inString = false;
        i = quote + 1;
        if (this.depth === 0) return i;
        continue;
      }
      const c = text[i];
      if (c === '"') {
        this.inString = true;
        this.started = true;
      } else if (c === '[' || c === '{') {
        this.depth++;
        this.started = true;
      } else if (c === ']' || c === '}') {
        // A closing bracket at depth 0 ends the enclosing object: the value (a bare word) ended before it.
        if (this.depth === 0) return i;
        this.depth--;
        if (this.depth === 0) return i + 1;
      } else if (c === ',' && this.depth === 0 && this.started) {
        return i;
      } else if (!/\s/.test(c)) {
        this.started = true;
      }
      i++;
    }
    return -1;
  }
}
