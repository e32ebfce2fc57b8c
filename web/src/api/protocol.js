// Message texts for the command API and the reading of its replies.
// Every value is sent as a string: the server takes a number or a boolean as
// the text that writes it, but a string is read the same on every path.

/** @typedef {Record<string, string|number|boolean|undefined|null>} Args */

/**
 * The JSON form of a request: {"command": name, key: "value", ...}.
 * @param {string} command
 * @param {Args} [args]
 */
export function encodeJsonMessage(command, args = {}) {
  const message = { command };
  for (const [key, value] of Object.entries(args)) {
    if (value === undefined || value === null) continue;
    message[key] = String(value);
  }
  return JSON.stringify(message);
}

/**
 * The HTTP form of a request: "/command?key=value&...". Keys and values are
 * percent-encoded; the server does not read "+" as a space, so neither do we.
 * @param {string} command
 * @param {Args} [args]
 */
export function encodeQueryPath(command, args = {}) {
  const items = [];
  for (const [key, value] of Object.entries(args)) {
    if (value === undefined || value === null) continue;
    items.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`);
  }
  return `/${encodeURIComponent(command)}${items.length ? `?${items.join('&')}` : ''}`;
}

/**
 * Parses one reply text. Returns null for a text that is not a JSON object.
 * @param {string} text
 * @returns {null | {command?: string, result: boolean, error?: string, time?: string, [key: string]: any}}
 */
export function parseReply(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  value.result = value.result === true;
  return value;
}

/**
 * Per-channel sample arrays of "grabfiltereddata" as Float32Arrays. A null in
 * the reply stands for a value that was not finite: it becomes NaN, drawn as a
 * gap, never as zero.
 * @param {unknown} data
 * @returns {Float32Array[]}
 */
export function samplesFromReply(data) {
  if (!Array.isArray(data)) return [];
  return data.map((channel) => {
    if (!Array.isArray(channel)) return new Float32Array(0);
    const out = new Float32Array(channel.length);
    for (let i = 0; i < channel.length; i++) {
      const v = channel[i];
      out[i] = typeof v === 'number' ? v : NaN;
    }
    return out;
  });
}

export const GRAB_MODE_ERROR_PREFIX = 'For general optimisation this data is available in data grab mode only';
export const DEVICE_NOT_CONNECTED = 'Device is not connected';
export const NODE_DOES_NOT_EXIST = 'This node index does not exist';

/** @param {{error?: string}|null|undefined} reply */
export function isGrabModeRefusal(reply) {
  return !!reply && typeof reply.error === 'string' && reply.error.startsWith(GRAB_MODE_ERROR_PREFIX);
}

/**
 * A refusal as the user should read it: our own sentence first, the program's
 * text beneath it.
 * @param {{command?: string, error?: string}} reply
 * @param {{slotName?: string, fallback?: string}} [context]
 * @returns {{title: string, detail: string}}
 */
export function describeRefusal(reply, context = {}) {
  const detail = typeof reply?.error === 'string' ? reply.error : '';
  const slot = context.slotName || 'this slot';
  if (detail === DEVICE_NOT_CONNECTED) return { title: `No device running on ${slot} — open Devices`, detail };
  if (detail === NODE_DOES_NOT_EXIST) return { title: `Slot ${slot} does not exist in the program`, detail };
  if (detail.startsWith(GRAB_MODE_ERROR_PREFIX)) return { title: 'Live data is not switched on yet — retrying', detail };
  if (detail === 'Cannot change montage while recording is on') return { title: 'Stop the recording before changing the montage', detail };
  if (detail.startsWith('Record has not been started')) return { title: 'No recording is running', detail };
  if (detail) return { title: detail, detail: '' };
  const what = context.fallback || `The program refused "${reply?.command ?? 'the request'}"`;
  return { title: what, detail: '' };
}
