// Recordings tab: the recordings in the program's data folder, with download
// per file and delete.

import { h, setChildren } from '../ui/dom.js';
import { dateFromBaseName, formatDateTime, formatBytes, formatElapsed, formatHz } from '../data/format.js';
import { newestFirst, recordingDuration, fileTypeLabel, fileName } from '../data/recordinglog.js';

// Logs read for the rows' details at most; older rows show their name and date.
const INFO_LIMIT = 60;

export class RecordingsView {
  /** @param {import('../app.js').App} app */
  constructor(app) {
    this.app = app;
    this.records = null;
    this.confirming = '';
    this.sizes = new Map(); // "base.ext" → bytes, known after a download
    /** base → what its event log says (logs of finished recordings do not change) */
    this.infos = new Map();
    this.body = h('div.records-body');
    this.refreshButton = h('button.btn', { type: 'button', onclick: () => this.refresh() }, 'Refresh');
    this.el = h('div.view.recordings-view', null,
      h('section.panel', { 'aria-labelledby': 'rec-title' },
        h('div.panel-head', null, h('h2#rec-title', null, 'Recordings'), this.refreshButton),
        h('p.hint', null, 'Recordings in the program\'s data folder. Each has an EDF+ file with the filtered signals and annotations, an event log and a table of derived values.'),
        this.body));
    app.on('recordsChanged', () => this.refresh());
    app.on('recording', () => { if (app.route === 'recordings' && app.recording.failed !== this.failedShown) this.render(); });
    app.on('connected', () => { if (app.route === 'recordings') this.refresh(); });
    this.render();
  }

  onShow() {
    this.refresh();
  }

  async refresh() {
    this.refreshButton.disabled = true;
    const records = await this.app.commands.listRecords();
    this.refreshButton.disabled = false;
    if (records) {
      const known = new Set(records.map((r) => r.path));
      for (const base of [...this.infos.keys()]) if (!known.has(base)) this.infos.delete(base);
      this.records = this.sorted(records);
    } else if (!this.records) this.records = null;
    this.render(records === null);
    if (records) await this.loadInfos();
  }

  sorted(records) {
    return newestFirst(records.map((r) => ({ ...r, info: this.infos.get(r.path) ?? null })));
  }

  /** Start, duration, channels and rate from each recording's event log, newest first. */
  async loadInfos() {
    const running = this.app.recording.active;
    const wanted = this.records.filter((r) => !this.infos.has(r.path) && (r.files || []).some((f) => f.toLowerCase() === 'log')).slice(0, INFO_LIMIT);
    for (const record of wanted) {
      const info = await this.app.commands.recordingInfo(record.path);
      // A running recording's log has no end yet: read it again next time.
      if (info && !(running && info.stop === null)) this.infos.set(record.path, info);
      else if (!info) this.infos.set(record.path, null);
      if (info) this.sizes.set(`${record.path}.log`, info.logBytes);
    }
    if (wanted.length) {
      this.records = this.sorted(this.records);
      this.render();
    }
  }

  render(failed = false) {
    // The listing names no reason when the data folder cannot be used; the
    // program's refusal of the last start does, and stands above the list.
    this.failedShown = this.app.recording.failed;
    const cannotRecord = this.failedShown
      ? h('div.inline-warning.records-reason', { role: 'status' }, h('p', null, `The last recording on ${this.app.slotName} did not start: ${this.failedShown}`))
      : null;
    const notStarted = this.app.failedRecordings.length
      ? h('div.inline-warning.records-failed', { role: 'status' },
        h('p', null, 'These recordings did not start (no files were made):'),
        h('ul', null, this.app.failedRecordings.map((f) => h('li', null, h('code', null, String(f.path ?? '')),
          ` on ${slotText(f.node)}: ${f.error ?? ''}`))))
      : null;
    this.renderList(failed);
    if (notStarted) this.body.prepend(notStarted);
    if (cannotRecord) this.body.prepend(cannotRecord);
  }

  renderList(failed) {
    if (this.records === null) {
      setChildren(this.body, h('p.empty', null, failed ? 'The list of recordings could not be read.' : 'Loading…'));
      return;
    }
    if (!this.records.length) {
      setChildren(this.body, h('p.empty', null, this.failedShown
        ? 'No recordings are listed in the program\'s data folder, and it could not record (see above).'
        : 'No recordings yet. Start a device and press Record.'));
      return;
    }
    setChildren(this.body, h('table.data-table.records-table', null,
      h('thead', null, h('tr', null, ['Name', 'Started', 'Duration', 'Channels', 'Rate', 'Files', ''].map((t) => h('th', { scope: 'col' }, t)))),
      h('tbody', null, this.records.map((r) => this.row(r)))));
  }

  row(record) {
    const base = record.path;
    const info = this.infos.get(base);
    const date = info?.start ? new Date(info.start) : dateFromBaseName(base);
    const files = Array.isArray(record.files) ? record.files : [];
    const confirming = this.confirming === base;
    return h('tr', { dataset: { base } },
      h('td', null, h('code', null, base)),
      h('td', null, date ? formatDateTime(date) : '—'),
      this.durationCell(record, info),
      h('td.num', { dataset: { field: 'channels' } }, info?.channels != null ? String(info.channels) : '—'),
      h('td.num', { dataset: { field: 'rate' } }, info?.rate != null ? formatHz(info.rate) : '—'),
      h('td.file-buttons', null, files.map((ext) => {
        const size = this.sizes.get(`${base}.${ext}`);
        return h('button.btn.btn-small', { type: 'button', title: `Download ${fileName(base, ext)}`, onclick: (e) => this.download(base, ext, e.currentTarget) },
          `⤓ ${fileTypeLabel(ext)}`, size !== undefined ? h('span.sub', null, ` ${formatBytes(size)}`) : null);
      })),
      h('td.actions', null, confirming
        ? h('span.confirm', null, 'Delete all files?',
          h('button.btn.btn-danger.btn-small', { type: 'button', onclick: () => this.remove(base, files) }, 'Delete'),
          h('button.btn.btn-small', { type: 'button', onclick: () => { this.confirming = ''; this.render(); } }, 'Cancel'))
        : h('button.btn.btn-small', { type: 'button', title: `Delete ${base}`, onclick: () => { this.confirming = base; this.render(); } }, 'Delete')));
  }

  /** The signal the EDF+ file holds; where the event log spans more, said beneath. */
  durationCell(record, info) {
    const { seconds, fromFile, note } = recordingDuration(record, info);
    const text = seconds !== null ? formatElapsed(fromFile ? seconds : Math.round(seconds)) : '—';
    return h('td.num', { dataset: { field: 'duration', source: fromFile ? 'file' : 'log' }, title: fromFile ? `The EDF+ file holds ${seconds} s of signal` : '' },
      text, note ? h('div.sub.duration-note', { title: note }, 'last part not in the file') : null);
  }

  async download(base, ext, button) {
    button.disabled = true;
    const blob = await this.app.commands.downloadRecordFile(base, ext);
    button.disabled = false;
    if (!blob) return;
    this.sizes.set(`${base}.${ext}`, blob.size);
    const url = URL.createObjectURL(blob);
    const a = h('a', { href: url, download: fileName(base, ext) });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    this.render();
  }

  async remove(base, files) {
    this.confirming = '';
    if (await this.app.commands.deleteRecord(base, files)) await this.refresh();
    else this.render();
  }
}

/** A slot as the program names it in a listing: "C2", or its index 1. */
function slotText(node) {
  if (typeof node === 'string' && /^C\d$/.test(node)) return node;
  return `C${(Number(node) || 0) + 1}`;
}
