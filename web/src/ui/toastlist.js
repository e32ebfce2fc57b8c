// Which messages show: at most one per kind (info, success, warning, error).
// A message of a kind already shown takes its place; the same message again
// (nine quick markers, a repeated refusal) counts up, so one box reads "×9"
// instead of nine boxes over the page.

export const TOAST_KINDS = ['error', 'warning', 'success', 'info'];

export class ToastList {
  constructor() {
    /** @type {Map<string, {kind: string, title: string, detail: string, sticky: boolean, count: number, key: string}>} */
    this.shown = new Map();
  }

  /**
   * @param {{kind?: string, title: string, detail?: string, sticky?: boolean, key?: string}} message
   * @returns {{kind: string, title: string, detail: string, sticky: boolean, count: number, key: string}} the entry to show
   */
  add(message) {
    const kind = TOAST_KINDS.includes(message.kind) ? message.kind : 'info';
    const before = this.shown.get(kind);
    const key = message.key || message.title;
    const entry = {
      kind,
      title: message.title,
      detail: message.detail || '',
      sticky: !!message.sticky || kind === 'error' || (before?.sticky ?? false),
      count: before && before.key === key ? before.count + 1 : 1,
      key,
    };
    this.shown.set(kind, entry);
    return entry;
  }

  remove(kind) {
    this.shown.delete(kind);
  }
}
