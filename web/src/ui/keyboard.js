// The keyboard map. Pure: an event-like object in, an action out, so the
// table is testable without a page.

/** @typedef {{type: string, index?: number}} KeyAction */

export const KEY_HELP = [
  ['1 – 9', 'marker with that button\'s label'],
  ['M', 'note at this moment (Enter sends)'],
  ['↑ / ↓', 'traces taller / shorter'],
  ['← / →', 'time window shorter / longer'],
  ['PgUp / PgDn', 'previous / next page of channels'],
  ['A', 'autoscale once'],
  ['Space', 'freeze / resume the display'],
  ['R', 'record (stop asks to confirm)'],
  ['P', 'pause / continue the recording'],
  ['?', 'show this list'],
  ['Esc', 'close this list or a confirmation'],
];

/**
 * Whether keys go to a field rather than to the page.
 * @param {{tagName?: string, isContentEditable?: boolean, type?: string}|null} target
 */
export function isTypingTarget(target) {
  if (!target) return false;
  if (target.isContentEditable) return true;
  const tag = (target.tagName || '').toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const type = (target.type || 'text').toLowerCase();
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color'].includes(type);
}

const CONTROL_TAGS = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'SUMMARY', 'OPTION']);
const CONTROL_ROLES = new Set(['button', 'checkbox', 'radio', 'switch', 'tab', 'menuitem', 'option', 'slider', 'spinbutton', 'link', 'scrollbar', 'textbox', 'combobox', 'listbox']);

/**
 * Whether the focus is on a control that has its own keys (Space presses a
 * button, arrows move in a select or a radio group, a link opens on Enter).
 * @param {{tagName?: string, isContentEditable?: boolean, href?: string, role?: string, getAttribute?: (n: string) => string|null}|null} target
 */
export function isControlTarget(target) {
  if (!target) return false;
  if (target.isContentEditable) return true;
  const tag = (target.tagName || '').toUpperCase();
  if (CONTROL_TAGS.has(tag)) return true;
  if (tag === 'A' && (target.href || target.getAttribute?.('href'))) return true;
  const role = target.role ?? target.getAttribute?.('role');
  return !!role && CONTROL_ROLES.has(role);
}

/** Keys that act on the traces: only on Live, and never while a control has the focus. */
export const TRACE_ACTIONS = new Set(['taller', 'shorter', 'windowShorter', 'windowLonger', 'pagePrev', 'pageNext', 'autoscale', 'freeze']);

/**
 * @param {{key: string, target?: any, ctrlKey?: boolean, metaKey?: boolean, altKey?: boolean}} event
 * @param {{route?: string}} [where] the tab that shows (default Live)
 * @returns {KeyAction|null} null: the key is left to the browser (scrolling, pressing a button)
 */
export function keyAction(event, { route = 'live' } = {}) {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  if (event.key === 'Escape') return { type: 'escape' };
  const target = event.target ?? null;
  if (isTypingTarget(target)) return null;
  const action = actionOf(event.key);
  if (!action) return null;
  if (TRACE_ACTIONS.has(action.type) && (route !== 'live' || isControlTarget(target))) return null;
  return action;
}

function actionOf(key) {
  if (key.length === 1 && key >= '1' && key <= '9') return { type: 'marker', index: Number(key) - 1 };
  switch (key) {
    case 'm': case 'M': return { type: 'note' };
    case 'ArrowUp': return { type: 'taller' };
    case 'ArrowDown': return { type: 'shorter' };
    case 'ArrowLeft': return { type: 'windowShorter' };
    case 'ArrowRight': return { type: 'windowLonger' };
    case 'PageUp': return { type: 'pagePrev' };
    case 'PageDown': return { type: 'pageNext' };
    case 'a': case 'A': return { type: 'autoscale' };
    case ' ': case 'Spacebar': return { type: 'freeze' };
    case 'r': case 'R': return { type: 'record' };
    case 'p': case 'P': return { type: 'pause' };
    case '?': return { type: 'help' };
    default: return null;
  }
}

/** One step along a sorted list of presets; stays at the ends. A value
 * between presets (after an autoscale) steps to the neighbour on that side. */
export function stepPreset(presets, current, direction) {
  const index = presets.indexOf(current);
  if (index >= 0) return presets[Math.min(presets.length - 1, Math.max(0, index + direction))];
  if (direction > 0) return presets.find((p) => p > current) ?? presets[presets.length - 1];
  const below = presets.filter((p) => p < current);
  return below.length ? below[below.length - 1] : presets[0];
}
