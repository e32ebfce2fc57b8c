// Live tab: the traces with their controls on the left, indexes, markers and
// notes on the right.

import { h, setText, select } from '../ui/dom.js';
import { TracePlot, SCALE_PRESETS, WINDOW_PRESETS } from './traces.js';
import { scaleMenu } from '../data/scalemenu.js';
import { IndexPanel } from './indexes.js';
import { stepPreset } from '../ui/keyboard.js';
import { fitFileText, FILE_TEXT_BYTES } from '../data/annotationtext.js';
import { filterProblems } from '../data/halfrate.js';

const MARKER_STORE = 'kelvora.markerLabels';
const DEFAULT_MARKERS = ['eyes closed', 'eyes open', 'task start', 'task end', 'artifact', 'blink', 'movement', 'stimulus', 'rest'];

export class LiveView {
  /** @param {import('../app.js').App} app */
  constructor(app) {
    this.app = app;
    /** @type {import('./traces.js').TraceView} */
    this.view = { scale: 'auto', autoScale: 100, windowSeconds: 10, sweep: false, frozen: false, page: 0, hidden: new Set(), gain: new Map(), clinical: false };
    this.markerLabels = loadMarkerLabels();
    this.plot = new TracePlot(app, this.view, (relayout = true) => this.viewChanged(relayout));

    this.scaleSelect = select([['auto', 'Auto'], ...SCALE_PRESETS.map((v) => [v, `${v} µV`])], 'auto', {
      'aria-label': 'Amplitude scale', onchange: (e) => this.setScale(e.target.value === 'auto' ? 'auto' : Number(e.target.value)),
    });
    this.windowSelect = select(WINDOW_PRESETS.map((v) => [v, `${v} s`]), this.view.windowSeconds, {
      'aria-label': 'Time window', onchange: (e) => this.setWindow(Number(e.target.value)),
    });
    this.modeSelect = select([['scroll', 'Scroll'], ['sweep', 'Sweep']], 'scroll', {
      'aria-label': 'Drawing mode', onchange: (e) => { this.view.sweep = e.target.value === 'sweep'; this.viewChanged(); },
    });
    this.freezeButton = h('button.btn', { type: 'button', 'aria-pressed': 'false', title: 'Freeze the display (Space); acquisition and recording go on', onclick: () => this.toggleFreeze() }, 'Freeze');
    this.clinicalButton = h('button.btn', { type: 'button', 'aria-pressed': 'false', title: clinicalTitle(app.display), onclick: () => this.toggleClinical() }, 'Clinical');
    this.pageText = h('span.page-text');
    this.pageBox = h('span.page-box', { hidden: true },
      h('button.icon-btn', { type: 'button', 'aria-label': 'Previous channels (PgUp)', onclick: () => this.page(-1) }, '‹'),
      this.pageText,
      h('button.icon-btn', { type: 'button', 'aria-label': 'Next channels (PgDn)', onclick: () => this.page(1) }, '›'));
    this.starvedNote = h('div.inline-warning', { hidden: true, role: 'status' }, 'Live data arrives slower than the device sends it: these traces miss samples.');
    this.frozenNote = h('span.badge.badge-info', { hidden: true }, 'Frozen');
    // Filters that leave nothing to see say so here too, where the flat traces are.
    this.filterNote = h('div.inline-warning.filter-note', { hidden: true, role: 'status' });

    const toolbar = h('div.toolbar', { role: 'toolbar', 'aria-label': 'Trace controls' },
      h('label.field-inline', null, h('span', null, 'Scale'), this.scaleSelect),
      h('button.btn', { type: 'button', title: 'Autoscale once (A)', onclick: () => this.autoscaleOnce() }, 'Autoscale'),
      h('label.field-inline', null, h('span', null, 'Window'), this.windowSelect),
      h('label.field-inline', null, h('span', null, 'Mode'), this.modeSelect),
      this.clinicalButton, this.freezeButton, this.frozenNote, this.pageBox);

    this.indexes = new IndexPanel(app);
    this.noteInput = h('input#note-text', { type: 'text', placeholder: 'Note at this moment…', maxlength: 200, title: `The EDF+ file keeps the first ${FILE_TEXT_BYTES} bytes of a note (Cyrillic letters in Latin ones); the event log keeps it whole`, onkeydown: (e) => { if (e.key === 'Enter') this.sendNote(e.timeStamp); } });
    this.logInput = h('input#log-text', { type: 'text', placeholder: 'Log item…', maxlength: 500, onkeydown: (e) => { if (e.key === 'Enter') this.sendLog(); } });
    this.logType = h('input#log-type', { type: 'text', value: 'Note', maxlength: 40, size: 8 });
    this.markerBox = h('div.marker-grid');
    this.pauseHint = h('p.hint.pause-hint', { role: 'status', hidden: true }, 'The recording is paused: a marker goes to the point where it paused.');
    this.editingMarkers = false;
    this.renderMarkers();

    const side = h('aside.live-side', { 'aria-label': 'Indexes and markers' },
      this.indexes.el,
      h('section.panel', { 'aria-labelledby': 'mk-title' },
        h('div.panel-head', null, h('h2#mk-title', null, 'Markers'),
          h('button.btn.btn-small', { type: 'button', onclick: () => { this.editingMarkers = !this.editingMarkers; this.renderMarkers(); } }, 'Edit labels')),
        this.markerBox,
        this.pauseHint,
        h('label.field', { for: 'note-text' }, h('span', null, 'Note (M)')),
        h('div.field-row', null, this.noteInput, h('button.btn', { type: 'button', onclick: (e) => this.sendNote(e.timeStamp) }, 'Add')),
        h('label.field', { for: 'log-text' }, h('span', null, 'Log item')),
        h('div.field-row', null, this.logInput, h('label.sr-only', { for: 'log-type' }, 'Type'), this.logType,
          h('button.btn', { type: 'button', onclick: () => this.sendLog() }, 'Write'))));

    // The channel names and their − + buttons are many stops for the Tab key.
    const skip = h('a.skip-link', { href: '#mk-title', onclick: (e) => { e.preventDefault(); this.markerBox.querySelector('button, input')?.focus(); } }, 'Skip past the traces to the markers');
    /** Where the messages go while Live shows (main.js moves them here). */
    this.messageSlot = h('div.live-main', null, toolbar, this.starvedNote, this.filterNote, skip, this.plot.el);
    this.el = h('div.view.live-view', null, this.messageSlot, side);

    app.on('data', () => this.plot.dataChanged());
    app.on('markers', () => this.plot.dataChanged());
    app.on('device', () => {
      this.view.hidden.clear();
      this.view.gain.clear();
      this.view.page = 0;
      this.plot.markDirty();
      this.updatePaging();
    });
    app.on('status', () => this.updatePaging());
    app.on('filters', () => { this.plot.markDirty(); this.renderFilterNote(); });
    app.on('status', () => this.renderFilterNote());
    app.on('display', (display) => { this.clinicalButton.title = clinicalTitle(display); });
    app.on('starved', (starved) => { this.starvedNote.hidden = !starved; });
    app.on('recording', () => { this.pauseHint.hidden = !(app.recording.active && app.recording.paused); });
  }

  frame() {
    if (this.view.clinical) this.applyClinical();
    this.plot.frame();
    this.indexes.frame();
  }

  viewChanged(relayout = true) {
    if (relayout) this.plot.layoutKey = '';
    this.plot.markDirty();
    const menu = scaleMenu(this.view);
    // The option must exist before it can be chosen (a clinical or autoscaled value).
    for (const o of [...this.scaleSelect.options]) if (o.dataset.custom && o.value !== menu.value) o.remove();
    if (menu.custom) this.ensureOption(this.scaleSelect, menu.value, menu.custom);
    this.scaleSelect.value = menu.value;
    this.scaleSelect.options[0].textContent = menu.autoLabel;
    const chosen = this.scaleSelect.selectedOptions[0];
    if (chosen && menu.custom && chosen.dataset.custom) chosen.textContent = menu.custom;
    // The window menu: the presets, and the clinical window only while it is chosen.
    for (const o of [...this.windowSelect.options]) if (o.dataset.custom && o.value !== String(this.view.windowSeconds)) o.remove();
    this.ensureOption(this.windowSelect, this.view.windowSeconds, `${Math.round(this.view.windowSeconds * 10) / 10} s`);
    this.windowSelect.value = String(this.view.windowSeconds);
    this.updatePaging();
  }

  ensureOption(sel, value, label) {
    if ([...sel.options].some((o) => o.value === String(value))) return;
    sel.append(h('option', { value: String(value), 'data-custom': '1' }, label));
  }

  setScale(scale) {
    this.view.clinical = false;
    this.clinicalButton.setAttribute('aria-pressed', 'false');
    this.view.scale = scale;
    this.viewChanged(false);
  }

  setWindow(seconds) {
    this.view.clinical = false;
    this.clinicalButton.setAttribute('aria-pressed', 'false');
    this.view.windowSeconds = seconds;
    this.viewChanged(false);
  }

  /** ↑ taller: fewer µV per lane. */
  stepScale(direction) {
    const current = this.plot.effectiveScale();
    this.setScale(stepPreset(SCALE_PRESETS, current, direction));
  }

  stepWindow(direction) {
    this.setWindow(stepPreset(WINDOW_PRESETS, this.view.windowSeconds, direction));
  }

  autoscaleOnce() {
    const suggestion = this.plot.suggestScale();
    if (suggestion) this.setScale(suggestion);
    this.app.notify({ kind: 'info', title: suggestion ? `Scale ${suggestion} µV` : 'No data to scale to' });
  }

  toggleFreeze() {
    this.view.frozen = !this.view.frozen;
    this.plot.setFrozen(this.view.frozen);
    this.freezeButton.setAttribute('aria-pressed', String(this.view.frozen));
    setText(this.freezeButton, this.view.frozen ? 'Resume' : 'Freeze');
    this.frozenNote.hidden = !this.view.frozen;
    this.plot.markDirty();
  }

  toggleClinical() {
    this.view.clinical = !this.view.clinical;
    this.clinicalButton.setAttribute('aria-pressed', String(this.view.clinical));
    if (!this.view.clinical) {
      this.view.scale = 'auto';
      this.view.windowSeconds = 10;
      this.viewChanged(false);
    }
  }

  /** The program's µV per mm of screen height and mm of width per second (7 and 30 unless set). */
  applyClinical() {
    const screen = this.app.screen;
    const { uvPerMm, mmPerS } = this.app.display;
    const pxPerMm = screen?.dpmm > 0 ? screen.dpmm / (screen.pixelRatio || 1) : 96 / 25.4;
    const widthMm = this.plot.width / pxPerMm;
    const laneMm = this.plot.laneHeight() / pxPerMm;
    const scale = Math.max(1, Math.round(uvPerMm * laneMm / 2));
    const seconds = Math.max(1, Math.round((widthMm / mmPerS) * 10) / 10);
    if (scale !== this.view.scale || seconds !== this.view.windowSeconds) {
      this.view.scale = scale;
      this.view.windowSeconds = Math.min(30, seconds);
      this.viewChanged(false);
    }
  }

  renderFilterNote() {
    const rate = this.app.running ? Number(this.app.status?.currentFrequency) || 0 : 0;
    const problems = this.app.running ? filterProblems(this.app.filters, rate) : [];
    this.filterNote.hidden = !problems.length;
    setText(this.filterNote, problems.map((p) => p.text).join(' '));
  }

  page(direction) {
    const pages = this.plot.pageCount();
    const next = Math.min(pages - 1, Math.max(0, this.view.page + direction));
    if (next === this.view.page) return;
    this.view.page = next;
    this.viewChanged();
  }

  updatePaging() {
    const pages = this.plot.pageCount();
    this.pageBox.hidden = pages <= 1;
    const count = this.app.rings.rings.length;
    const first = this.view.page * 16 + 1;
    setText(this.pageText, `Channels ${first}–${Math.min(count, first + 15)} of ${count}`);
  }

  renderMarkers() {
    this.markerBox.textContent = '';
    this.markerLabels.forEach((label, i) => {
      if (this.editingMarkers) {
        // Cut where it is typed to what the EDF+ file keeps, not later in the file.
        this.markerBox.append(h('label.marker-edit', null, h('span.key-cap', null, String(i + 1)),
          h('input', { type: 'text', value: label, maxlength: FILE_TEXT_BYTES, 'aria-label': `Label of marker key ${i + 1}`,
            title: `At most what the EDF+ file keeps: ${FILE_TEXT_BYTES} bytes (Cyrillic letters in Latin ones)`,
            oninput: (e) => { const fit = fitFileText(e.target.value); if (fit !== e.target.value) e.target.value = fit; },
            onchange: (e) => { this.markerLabels[i] = fitFileText(e.target.value.trim()) || DEFAULT_MARKERS[i]; saveMarkerLabels(this.markerLabels); } })));
      } else {
        this.markerBox.append(h('button.btn.marker-btn', { type: 'button', title: `Marker “${label}” (key ${i + 1})`, onclick: (e) => this.marker(i, e.timeStamp) },
          h('span.key-cap', null, String(i + 1)), h('span.marker-label', null, label)));
      }
    });
  }

  /** @param {number} [at] the key press's or click's time stamp (as `performance.now()`) */
  marker(index, at) {
    const label = this.markerLabels[index];
    if (label) this.app.commands.addMarker(label, at === undefined ? {} : { at });
  }

  /** M: to the note field, its text selected, so typing replaces a note that was refused. */
  focusNote() {
    this.noteInput.focus();
    this.noteInput.select();
  }

  /**
   * The field is emptied as the note goes out; only a refused note comes back,
   * selected, so the next keystrokes replace it instead of joining it.
   */
  async sendNote(at) {
    const text = this.noteInput.value.trim();
    if (!text) return;
    this.noteInput.value = '';
    // Sent: the keys act on Live again (the next "4" is a marker, "P" a
    // pause), not on an empty field the user has left in their mind.
    const focused = document.activeElement === this.noteInput;
    if (focused) this.noteInput.blur();
    const outcome = await this.app.commands.addMarker(text, at === undefined ? { kind: 'note' } : { kind: 'note', at });
    if (!outcome.ok && !this.noteInput.value) {
      this.noteInput.value = text;
      // A refused note comes back selected: the next words replace it.
      if (focused && (document.activeElement === document.body || !document.activeElement)) this.focusNote();
      this.noteInput.setAttribute('aria-invalid', 'true');
    } else {
      this.noteInput.removeAttribute('aria-invalid');
    }
  }

  async sendLog() {
    if (await this.app.commands.addLogItem(this.logInput.value, this.logType.value.trim())) this.logInput.value = '';
  }
}

function clinicalTitle({ uvPerMm, mmPerS }) {
  return `Clinical view: ${uvPerMm} µV/mm at ${mmPerS} mm/s (Settings › Interface: Amplitude scale, Time scale)`;
}

function loadMarkerLabels() {
  try {
    const stored = JSON.parse(localStorage.getItem(MARKER_STORE) || 'null');
    if (Array.isArray(stored) && stored.length === 9) return stored.map((s, i) => (typeof s === 'string' && s ? fitFileText(s) : DEFAULT_MARKERS[i]));
  } catch { /* storage unavailable */ }
  return [...DEFAULT_MARKERS];
}

function saveMarkerLabels(labels) {
  try {
    localStorage.setItem(MARKER_STORE, JSON.stringify(labels));
  } catch { /* storage unavailable */ }
}
