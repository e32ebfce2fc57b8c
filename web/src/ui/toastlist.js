// Which messages show: one box per kind (info, success, warning, error).
// A message of a kind already shown takes its place; the same message again
// (a repeated refusal, one marker key pressed again) counts up, so one box
// reads "×9" instead of nine boxes over the page. Different messages of one
// group (`key`: markers with their labels, one filter after another) are not
// counted as one: the box shows the newest and names the ones before it.
//
// Whether a message stays until dismissed is its own: errors and messages
// sent as sticky stay, the others go after a few seconds. A passing message
// never takes the box of one that stays (a warning the user has to read is
// not replaced by "Log item kept"): it shows in a box of its own beside it.
// A success of a group ends the error or warning of that group: a refusal
// goes once what it refused is done. A message sent as an update (the same
// message, told more fully) takes the place of the one it updates while that
// shows, and is dropped once it no longer does.

export const TOAST_KINDS = ['error', 'warning', 'success', 'info'];
// How many earlier messages of a group the box names.
const EARLIER_SHOWN = 3;

/**
 * @typedef {{kind: string, slot: string, title: string, detail: string, sticky: boolean, count: number, key: string, earlier: string[], ends: string[]}} ToastEntry
 *   slot: the box it shows in (its kind, or "<kind>-passing" beside a box
 *   that stays); count: how many times this very message came in a row;
 *   earlier: the titles of the group's messages before it, newest first;
 *   ends: the boxes this message closes
 */

export class ToastList {
  constructor() {
    /** @type {Map<string, ToastEntry>} box → what it shows */
    this.shown = new Map();
  }

  /**
   * @param {{kind?: string, title: string, detail?: string, sticky?: boolean, key?: string, update?: boolean}} message
   * @returns {ToastEntry|null} the entry to show; null for an update of a message no longer shown
   */
  add(message) {
    const kind = TOAST_KINDS.includes(message.kind) ? message.kind : 'info';
    const key = message.key || message.title;
    const detail = message.detail || '';
    const sticky = !!message.sticky || kind === 'error';
    const main = this.shown.get(kind);
    const slot = !sticky && main?.sticky && main.key !== key ? `${kind}-passing` : kind;
    const before = this.shown.get(slot);
    const updates = !!before && before.key === key && before.title === message.title;
    if (message.update && !updates) return null;
    const same = updates && (before.detail === detail || !!message.update);
    let earlier = [];
    if (same) earlier = before.earlier;
    else if (before && before.key === key) {
      const previous = before.count > 1 ? `${before.title} ×${before.count}` : before.title;
      earlier = [previous, ...before.earlier].slice(0, EARLIER_SHOWN);
    }
    const ends = [];
    if (!message.update && slot === kind && this.shown.has(`${kind}-passing`)) ends.push(`${kind}-passing`);
    if (kind === 'success' && message.key) {
      for (const [other, entry] of this.shown) {
        if ((entry.kind === 'error' || entry.kind === 'warning') && entry.key === message.key) ends.push(other);
      }
    }
    for (const other of ends) this.shown.delete(other);
    const count = !same ? 1 : message.update ? before.count : before.count + 1;
    const entry = { kind, slot, title: message.title, detail, sticky, count, key, earlier, ends };
    this.shown.set(slot, entry);
    return entry;
  }

  /** The boxes of a group, closed because what they said no longer holds (a search that ended). */
  endGroup(key) {
    const ends = [...this.shown].filter(([, entry]) => entry.key === key).map(([slot]) => slot);
    for (const slot of ends) this.shown.delete(slot);
    return ends;
  }

  remove(slot) {
    this.shown.delete(slot);
  }
}
