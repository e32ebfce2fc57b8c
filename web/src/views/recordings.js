// Recordings tab: the recordings in the program's data folder, with download
// per file and delete.

import { h, setChildren } from '../ui/dom.js';
import { dateFromBaseName, formatDateTime, formatBytes, formatElapsed, formatHz } from '../data/format.js';
import { newestFirst, recordingDuration, fileTypeLabel, fileName, runningRecordings, emptyListText, unlistedStopText } from '../data/recordinglog.js';

// Logs read for the rows' details at most; older rows show their name and date.
const INFO_LIMIT = 60;
// While the listing is refused and the tab shows, it is read again this often
// (ms): the data folder may come back without a start or a stop. So it is
// while a recording runs: its row gives the signal its file holds by now.
const READ_AGAIN_MS = 3000;

export class RecordingsView {
  /** @param {import('../app.js').App} app */
  constructor(app) {
    this.app = app;
    this.records = null;
    this.confirming = '';
    this.sizes = new Map(); // "base.ext" → bytes, known after a download
    /** base → what its event log says (logs of finished recordings do not change) */
    this.infos = new Map();
    /** Recordings whose log was read while they ran (it had no end): read again once they ended. */
    this.reread = new Set();
    /** The rows that record now, as the listing marks them: base → slot index. */
    this.running = new Map();
    /** Why the program did not list the data folder ('' when it did). */
    this.listError = '';
    this.retryTimer = 0;
    this.body = h('div.records-body');
    this.refreshButton = h('button.btn', { type: 'button', onclick: () => this.refresh() }, 'Refresh');
    this.el = h('div.view.recordings-view', null,
      h('section.panel', { 'aria-labelledby': 'rec-title' },
        h('div.panel-head', null, h('h2#rec-title', null, 'Recordings'), this.refreshButton),
        h('p.hint', null, 'Recordings in the program\'s data folder. Each has an EDF+ file with the filtered signals and annotations, an event log and a table of derived values.'),
        this.body));
    // Read again while the tab shows (opening it reads the list anyway): a
    // start's listing and log reads would otherwise fall on the program
    // just as the recording begins, whatever tab the user looks at.
    app.on('recordsChanged', () => { if (app.route === 'recordings') this.refresh(); });
    app.on('recording', () => {
      if (app.route === 'recordings' && (app.recording.failed !== this.failedShown || app.recording.active !== this.activeShown)) this.render();
    });
    app.on('connected', () => { if (app.route === 'recordings') this.refresh(); });
    this.render();
  }

  onShow() {
    this.refresh();
  }

  async refresh() {
    this.refreshButton.disabled = true;
    const listing = await this.app.commands.listRecords();
    this.refreshButton.disabled = false;
    if (listing) {
      const known = new Set(listing.files.map((r) => r.path));
      for (const base of [...this.infos.keys()]) if (!known.has(base)) this.infos.delete(base);
      this.listError = listing.error;
      this.records = this.sorted(listing.files);
    }
    this.render(listing === null);
    this.readAgainLater();
    if (listing && !listing.error) await this.loadInfos();
  }

  /**
   * A refused listing is read again while the tab shows, until the program
   * lists the folder; a listing with a running recording too, until it ended.
   */
  readAgainLater() {
    clearTimeout(this.retryTimer);
    if (!this.listError && !this.running.size) return;
    this.retryTimer = setTimeout(() => { if (this.app.route === 'recordings' && (this.listError || this.running.size)) this.refresh(); }, READ_AGAIN_MS);
  }

  sorted(records) {
    return newestFirst(records.map((r) => ({ ...r, info: this.infos.get(r.path) ?? null })));
  }

  /** Start, duration, channels and rate from each recording's event log, newest first. */
  async loadInfos() {
    const running = this.running;
    const stale = (r) => !this.infos.has(r.path) || (this.reread.has(r.path) && !running.has(r.path));
    const wanted = this.records.filter((r) => stale(r) && (r.files || []).some((f) => f.toLowerCase() === 'log')).slice(0, INFO_LIMIT);
    for (const record of wanted) {
      const info = await this.app.commands.recordingInfo(record.path);
      this.infos.set(record.path, info ?? null);
      // A running recording's log has no end yet: read it again once it ended.
      if (running.has(record.path)) this.reread.add(record.path);
      else this.reread.delete(record.path);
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
    this.activeShown = this.app.recording.active;
    // The rows that record, as the program says: it refuses to delete their files.
    this.running = this.records ? runningRecordings(this.records) : new Map();
    const cannotRecord = this.failedShown
      ? h('div.inline-warning.records-reason', { role: 'status' }, h('p', null, `The last recording on ${this.app.slotName} did not start: ${this.failedShown}`))
      : null;
    // A recording this page stopped that the folder does not list: what the program said of its stop.
    const unlisted = this.records && !this.listError ? unlistedStopText(this.app.lastStop, this.records) : '';
    const stopNotListed = unlisted ? h('div.inline-warning.records-stop-unlisted', { role: 'status' }, h('p', null, unlisted)) : null;
    const notStarted = this.app.failedRecordings.length
      ? h('div.inline-warning.records-failed', { role: 'status' },
        h('p', null, 'These recordings did not start (no files were made):'),
        h('ul', null, this.app.failedRecordings.map((f) => h('li', null, h('code', null, String(f.path ?? '')),
          ` on ${slotText(f.node)}: ${f.error ?? ''}`))))
      : null;
    this.renderList(failed, !!unlisted);
    if (stopNotListed) this.body.prepend(stopNotListed);
    if (notStarted) this.body.prepend(notStarted);
    if (cannotRecord) this.body.prepend(cannotRecord);
  }

  renderList(failed, stopUnlisted) {
    if (this.records === null) {
      setChildren(this.body, h('p.empty', null, failed ? 'The list of recordings could not be read.' : 'Loading…'));
      return;
    }
    if (!this.records.length) {
      const text = emptyListText({ listError: this.listError, startFailed: this.failedShown, stopUnlisted });
      setChildren(this.body, this.listError ? h('div.inline-warning.records-unlisted', { role: 'status' }, h('p', null, text)) : h('p.empty', null, text));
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
    const running = this.running.has(base);
    const confirming = this.confirming === base && !running;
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
      h('td.actions', null, running
        ? h('span.badge.badge-rec', { title: `This recording runs on ${slotText(this.running.get(base))}: stop it before deleting its files` }, '● Recording')
        : confirming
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
