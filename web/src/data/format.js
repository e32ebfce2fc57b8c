// Texts of times, sizes and recording names.

const pad2 = (n) => String(n).padStart(2, '0');

/** Elapsed seconds as "hh:mm:ss" ("00:03:17"); hours grow past 99. */
export function formatElapsed(seconds) {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
}

/** A position in recording time (ms) as the header shows it, with tenths: "00:00:03.5". */
export function formatPosition(ms) {
  const tenths = Math.round(ms / 100);
  const seconds = Math.floor(tenths / 10);
  return `${pad2(Math.floor(seconds / 3600))}:${pad2(Math.floor(seconds / 60) % 60)}:${pad2(seconds % 60)}.${tenths % 10}`;
}

/** A time offset on the traces: "12 s", "1:05", "1:00:05". */
export function formatTraceTime(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s} s`;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h ? `${h}:${pad2(m)}:${pad2(s % 60)}` : `${m}:${pad2(s % 60)}`;
}

/** Bytes as "512 B", "1.5 kB", "12.3 MB". */
export function formatBytes(bytes) {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1000) return `${bytes} B`;
  const units = ['kB', 'MB', 'GB'];
  let v = bytes / 1000;
  let i = 0;
  while (v >= 1000 && i < units.length - 1) {
    v /= 1000;
    i++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}

/** A rate or frequency without needless decimals: "250 Hz", "0.5 Hz". */
export function formatHz(hz) {
  if (!Number.isFinite(hz)) return '';
  return `${Math.round(hz * 100) / 100} Hz`;
}

/**
 * The date of a recording whose base name the program made from the start
 * time ("yyyy.MM.dd-hh.mm.ss" with optional ".zzz"); null for other names.
 * @param {string} baseName
 */
export function dateFromBaseName(baseName) {
  const m = /^(\d{4})\.(\d{2})\.(\d{2})-(\d{2})\.(\d{2})\.(\d{2})(?:\.(\d{1,3}))?/.exec(baseName);
  if (!m) return null;
  const [, y, mo, d, h, mi, s, ms] = m;
  const date = new Date(+y, +mo - 1, +d, +h, +mi, +s, ms ? +ms : 0);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "2024-05-01 14:03:22" in local time. */
export function formatDateTime(date) {
  if (!date) return '';
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ` +
    `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}
