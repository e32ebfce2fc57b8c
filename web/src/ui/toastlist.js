// Which messages show: at most one per kind (info, success, warning, error).
// A message of a kind already shown takes its place; the same message again
// (a repeated refusal, one marker key pressed again) counts up, so one box
// reads "×9" instead of nine boxes over the page. Different messages of one
// group (`key`: markers with their labels, one filter after another) are not
// counted as one: the box shows the newest and names the ones before it.

export const TOAST_KINDS = ['error', 'warning', 'success', 'info'];
// How many earlier messages of a group the box names.
const EARLIER_SHOWN = 3;

/**
 * @typedef {{kind: string, title: string, detail: string, sticky: boolean, count: number, key: string, earlier: string[]}} ToastEntry
 *   count: how many times this very message came in a row; earlier: the
 *   titles of the group's messages before it, newest first
 */

export class ToastList {
  constructor() {
    /** @type {Map<string, ToastEntry>} */
    this.shown = new Map();
  }

  /**
   * @param {{kind?: string, title: string, detail?: string, sticky?: boolean, key?: string}} message
   * @returns {ToastEntry} the entry to show
   */
  add(message) {
    const kind = TOAST_KINDS.includes(message.kind) ? message.kind : 'info';
    const before = this.shown.get(kind);
    const key = message.key || message.title;
    const detail = message.detail || '';
    const same = !!before && before.key === key && before.title === message.title && before.detail === detail;
    let earlier = [];
    if (same) earlier = before.earlier;
    else if (before && before.key === key) {
      const previous = before.count > 1 ? `${before.title} ×${before.count}` : before.title;
      earlier = [previous, ...before.earlier].slice(0, EARLIER_SHOWN);
    }
    const entry = {
      kind,
      title: message.title,
      detail,
      sticky: !!message.sticky || kind === 'error' || (before?.sticky ?? false),
      count: same ? before.count + 1 : 1,
      key,
      earlier,
    };
    this.shown.set(kind, entry);
    return entry;
  }

  remove(kind) {
    this.shown.delete(kind);
  }
}
