// The shape of a reply, for comparing the development mock with the program:
// keys and value types, with "result" and every "error" text exact (the page
// reads them), arrays by their first element, times and numbers by type only.

/** @returns {any} a JSON-able description of the reply's shape */
export function shapeOf(value, key = '') {
  if (value === null) return 'null';
  if (Array.isArray(value)) return value.length ? [shapeOf(value[0], key)] : [];
  if (typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value).sort()) out[k] = shapeOf(value[k], k);
    return out;
  }
  if (key === 'result' || key === 'error' || key === 'command') return JSON.stringify(value);
  return typeof value;
}

// Keys the program adds only where the interface language has a translation
// ("nameTranslated" in Russian, not in English).
const LANGUAGE_KEYS = /Translated$/;
// Keys the program adds only when it has something to say: "skipped" when
// the reader lost samples (a busy machine), which no fixed run can promise.
const OCCASIONAL_KEYS = new Set(['skipped']);

/**
 * Where two shapes part, as readable paths; empty when they agree. An empty
 * array agrees with any array; a number agrees with null inside sample
 * arrays (a non-finite sample is null); a translation key, and "skipped"
 * of a grab, may be missing.
 */
export function shapeDifferences(a, b, path = '') {
  if (Array.isArray(a) && Array.isArray(b)) {
    if (!a.length || !b.length) return [];
    return shapeDifferences(a[0], b[0], `${path}[0]`);
  }
  if (a && b && typeof a === 'object' && typeof b === 'object' && !Array.isArray(a) && !Array.isArray(b)) {
    const out = [];
    for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) {
      if ((LANGUAGE_KEYS.test(k) || OCCASIONAL_KEYS.has(k)) && (!(k in a) || !(k in b))) continue;
      if (!(k in a)) out.push(`${path}.${k}: only in the second`);
      else if (!(k in b)) out.push(`${path}.${k}: only in the first`);
      else out.push(...shapeDifferences(a[k], b[k], `${path}.${k}`));
    }
    return out;
  }
  const same = JSON.stringify(a) === JSON.stringify(b) || (['number', 'null'].includes(a) && ['number', 'null'].includes(b));
  return same ? [] : [`${path}: ${JSON.stringify(a)} vs ${JSON.stringify(b)}`];
}

/** A reply cut down for a fixture file: long arrays and Base64 texts shortened. */
export function trimmed(value, key = '') {
  if (Array.isArray(value)) return value.slice(0, key === 'settings' || key === 'virtualDeviceSettings' || key === 'controls' ? value.length : 3).map((v) => trimmed(v, key));
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, trimmed(v, k)]));
  // Error texts are compared whole: they stay whole.
  if (typeof value === 'string' && value.length > 120 && key !== 'error') return `${value.slice(0, 64)}…`;
  return value;
}
