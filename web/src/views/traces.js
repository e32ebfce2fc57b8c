// The stacked EEG traces: one uPlot for all lanes of the current channel page.
// x is the display column, y the lane position; each column carries the min and
// the max of the samples it covers (see ColumnCache), so the work per frame
// follows the canvas width, not the sampling rate.

import uPlot from 'uplot';
import { h, setChildren, setText } from '../ui/dom.js';
import { ColumnCache, columnCount, columnOf, columnStart } from '../data/decimate.js';
import { themeColors, channelColor } from '../ui/theme.js';
import { timeTicks, formatAxisTime, describeSample, unrecorded, sampleAtSeconds } from '../data/timeaxis.js';
import { layoutMarkerLabels } from '../data/markerlayout.js';
import { laneLabels, gainText } from '../data/channellabels.js';

import { SCALE_PRESETS, scaleFor } from '../data/scalemenu.js';
import { SampleRing } from '../data/ringbuffer.js';

export { SCALE_PRESETS };
export const WINDOW_PRESETS = [1, 2, 5, 10, 20, 30];
export const CHANNELS_PER_PAGE = 16;
const HIDDEN_LANE = 0.3; // height of a hidden channel's lane, in lanes
const SWEEP_GAP = 0.02; // share of the width blanked ahead of the sweep cursor
const TIME_LABEL_BAND = 16; // px below the lowest lane for the time labels
const LABEL_FONT = '600 12.8px system-ui, sans-serif'; // .trace-name at 0.8rem
const LABEL_EXTRA = 110; // px of a label row beside the name: swatch, gain badge, − and +, padding

/**
 * @typedef {object} TraceView
 * @property {number|'auto'} scale µV that fill half a lane
 * @property {number} autoScale the scale auto mode chose
 * @property {number} windowSeconds
 * @property {boolean} sweep
 * @property {boolean} frozen
 * @property {number} page
 * @property {Set<number>} hidden channel indexes
 * @property {Map<number, number>} gain per-channel factor on the scale
 */

export class TracePlot {
  /**
   * @param {import('../app.js').App} app
   * @param {TraceView} view
   * @param {() => void} onViewChange
   */
  constructor(app, view, onViewChange) {
    this.app = app;
    this.view = view;
    this.onViewChange = onViewChange;
    this.cache = new ColumnCache();
    this.plot = null;
    this.layoutKey = '';
    this.width = 0;
    this.height = 0;
    this.dirty = true;
    this.colors = themeColors();
    this.lanes = []; // {channel, centre, weight}
    this.laneTotal = 1;
    this.bottomPad = 0; // lanes' worth of room below the lowest lane (time labels)
    /** What the frozen display shows (a DrawSource), kept for drawing it again and for the values under the mouse. */
    this.frozen = null;
    /** What the last drawing drew from (the hooks of uPlot read it). @type {DrawSource|null} */
    this.drawn = null;
    this.xs = [];
    this.ys = [];
    this.lastAutoAt = 0;

    this.labels = h('div.trace-labels');
    this.canvasBox = h('div.trace-canvas', { role: 'img', 'aria-label': 'Live EEG traces' });
    // In a column of its own beside the traces: over them it hid the newest
    // samples of the top lane and the labels of the newest markers.
    this.scaleBar = h('div.scale-bar', { 'aria-hidden': 'true' }, h('div.scale-bar-line'), h('span.scale-bar-text'));
    this.scaleColumn = h('div.trace-scale', null, this.scaleBar);
    this.empty = h('div.trace-empty', null, 'No live data');
    this.readout = h('div.trace-readout', { hidden: true, 'aria-hidden': 'true' });
    this.hoverAt = null;
    /** The time labels of the last drawing, written over the traces' overflow in the band below the lanes. */
    this.tickLabels = [];
    this.el = h('div.traces', null, this.labels, h('div.trace-plot', null, this.canvasBox, this.empty, this.readout), this.scaleColumn);
    this.canvasBox.addEventListener('mousemove', (e) => {
      this.hoverAt = { clientX: e.clientX, clientY: e.clientY };
      this.renderReadout();
    });
    this.canvasBox.addEventListener('mouseleave', () => {
      this.hoverAt = null;
      this.readout.hidden = true;
    });

    new ResizeObserver(() => this.measure()).observe(this.canvasBox);
  }

  measure() {
    const rect = this.canvasBox.getBoundingClientRect();
    const width = Math.max(50, Math.floor(rect.width));
    const height = Math.max(50, Math.floor(rect.height));
    if (width === this.width && height === this.height) return;
    this.width = width;
    this.height = height;
    this.layoutKey = '';
    this.dirty = true;
  }

  refreshTheme() {
    this.colors = themeColors();
    this.layoutKey = '';
    this.dirty = true;
  }

  markDirty() {
    this.dirty = true;
  }

  /** New samples or markers: a frozen display keeps what it shows. */
  dataChanged() {
    if (!this.view.frozen) this.dirty = true;
  }

  /**
   * What the traces draw: the rings as they fill, or while frozen the copy
   * made when the display froze.
   * @returns {DrawSource}
   */
  source() {
    if (this.view.frozen && this.frozen) return this.frozen;
    const rings = this.app.rings;
    return {
      rings: rings.rings, total: rings.total, rate: rings.rate, generation: rings.generation,
      axis: this.app.timeAxis(), markers: this.app.markers, names: this.app.status?.currentChannelsNames || [],
    };
  }

  /** Channel indexes on the current page. */
  pageChannels() {
    const count = this.channelCount();
    const pages = Math.max(1, Math.ceil(count / CHANNELS_PER_PAGE));
    if (this.view.page >= pages) this.view.page = pages - 1;
    const start = this.view.page * CHANNELS_PER_PAGE;
    return Array.from({ length: Math.min(CHANNELS_PER_PAGE, count - start) }, (_, i) => start + i);
  }

  pageCount() {
    return Math.max(1, Math.ceil(this.channelCount() / CHANNELS_PER_PAGE));
  }

  /** Channels of what is drawn: the frozen copy's while frozen (the montage may change meanwhile). */
  channelCount() {
    return (this.view.frozen && this.frozen ? this.frozen.rings : this.app.rings.rings).length;
  }

  effectiveScale() {
    return this.view.scale === 'auto' ? this.view.autoScale : this.view.scale;
  }

  /** Builds uPlot and the labels when channels, page, size or hidden set changed. */
  layout() {
    const channels = this.pageChannels();
    const names = this.drawn.names;
    const key = JSON.stringify([channels, [...this.view.hidden], this.width, this.height, names, this.drawn.generation]);
    if (key === this.layoutKey && this.plot) return;
    this.layoutKey = key;

    let top = 0;
    this.lanes = channels.map((channel) => {
      const weight = this.view.hidden.has(channel) ? HIDDEN_LANE : 1;
      const lane = { channel, top, weight, centre: 0 };
      top += weight;
      return lane;
    });
    this.laneTotal = Math.max(top, 1);
    for (const lane of this.lanes) lane.centre = this.laneTotal - (lane.top + lane.weight / 2);
    // The time labels get a band of their own: the lowest trace never covers them.
    this.bottomPad = this.height > TIME_LABEL_BAND * 2 ? (TIME_LABEL_BAND / (this.height - TIME_LABEL_BAND)) * this.laneTotal : 0;

    if (this.plot) this.plot.destroy();
    this.plot = null;
    this.canvasBox.textContent = '';
    const series = [{}].concat(this.lanes.map((lane) => ({
      stroke: channelColor(this.colors, lane.channel),
      width: 1,
      points: { show: false },
      spanGaps: false,
    })));
    this.plot = new uPlot({
      width: this.width,
      height: this.height,
      pxAlign: 0,
      cursor: { show: false },
      legend: { show: false },
      select: { show: false },
      scales: {
        x: { time: false, auto: false, range: () => [0, Math.max(1, this.cache.columns || 1)] },
        y: { auto: false, range: () => [-this.bottomPad, this.laneTotal] },
      },
      axes: [{ show: false }, { show: false }],
      series,
      hooks: {
        drawClear: [(u) => this.drawGrid(u)],
        draw: [(u) => { this.drawTimeBand(u); this.drawOverlay(u); }],
      },
    }, [[], ...this.lanes.map(() => [])], this.canvasBox);

    this.renderLabels(names);
    this.dirty = true;
  }

  renderLabels(names) {
    const labels = laneLabels(this.lanes.map((lane) => names[lane.channel] ?? `Ch ${lane.channel + 1}`));
    const scale = this.effectiveScale();
    const items = this.lanes.map((lane, i) => {
      const name = names[lane.channel] ?? `Ch ${lane.channel + 1}`;
      const hidden = this.view.hidden.has(lane.channel);
      const gain = this.view.gain.get(lane.channel) ?? 1;
      const own = gainText(gain);
      const pct = ((this.laneTotal - lane.centre) / (this.laneTotal + this.bottomPad)) * 100;
      return h('div.trace-label', { style: { top: `${pct}%` }, class: hidden ? 'is-hidden' : '', dataset: { channel: String(lane.channel) } },
        h('button.trace-name', {
          type: 'button',
          style: { '--swatch': channelColor(this.colors, lane.channel) },
          'aria-pressed': String(!hidden),
          title: hidden ? `Show ${name}` : `Hide ${name}`,
          'aria-label': hidden ? `Show ${name}` : `Hide ${name}`,
          onclick: () => {
            if (hidden) this.view.hidden.delete(lane.channel);
            else this.view.hidden.add(lane.channel);
            this.onViewChange();
          },
        }, labels[i]),
        // A lane with a scale of its own says so, always: the scale bar is not its scale.
        own && !hidden ? h('span.gain-badge', { title: `${name} is drawn at ${laneScaleText(scale * gain)} per half lane, the others at ${laneScaleText(scale)}` }, own) : null,
        hidden ? null : h('span.trace-gain', null,
          h('button.icon-btn', { type: 'button', title: `${name}: smaller`, 'aria-label': `${name} smaller`, onclick: () => this.setGain(lane.channel, gain * 2) }, '−'),
          h('button.icon-btn', { type: 'button', title: `${name}: larger`, 'aria-label': `${name} larger`, onclick: () => this.setGain(lane.channel, gain / 2) }, '+')));
    });
    setChildren(this.labels, items);
    // The column as wide as its longest name, so none is cut.
    const widest = Math.max(0, ...labels.map((t) => textWidth(t)));
    this.labels.style.width = `${Math.ceil(Math.min(260, Math.max(100, widest + LABEL_EXTRA)))}px`;
  }

  setGain(channel, gain) {
    const g = Math.min(16, Math.max(1 / 16, gain));
    if (g === 1) this.view.gain.delete(channel);
    else this.view.gain.set(channel, g);
    this.layoutKey = '';
    this.onViewChange();
  }

  /**
   * Called every animation frame; draws only when something changed. A
   * frozen display is drawn again from its copy when its box or the view
   * changes (a message above or below the traces takes room or gives it
   * back): the canvas always fills the box its labels stand beside.
   */
  frame() {
    const live = this.app.rings;
    const frozen = this.view.frozen;
    this.empty.hidden = (live.rings.length > 0 && live.total > 0) || (frozen && !!this.frozen);
    if (!this.width || !this.dirty || (frozen && !this.frozen)) return;
    const rings = this.source();
    if (!rings.rings.length) {
      if (this.plot) {
        this.plot.destroy();
        this.plot = null;
        this.layoutKey = '';
        this.labels.textContent = '';
      }
      this.dirty = false;
      return;
    }
    this.drawn = rings;
    this.layout();
    const rate = rings.rate;
    const samplesPerWindow = Math.max(2, Math.round(rate * this.view.windowSeconds));
    const columns = columnCount(this.width, samplesPerWindow);
    if (this.cache.configure(rings.rings.length, columns, samplesPerWindow, rings.generation)) {
      this.xs = new Array(columns * 2);
      for (let i = 0; i < columns; i++) {
        this.xs[2 * i] = i;
        this.xs[2 * i + 1] = i + 0.5;
      }
      this.ys = this.lanes.map(() => new Array(columns * 2).fill(null));
    }
    if (this.ys.length !== this.lanes.length) this.ys = this.lanes.map(() => new Array(columns * 2).fill(null));
    this.cache.update(rings.rings, rings.total);
    if (this.view.scale === 'auto' && !frozen) this.updateAutoScale();
    this.fill();
    this.plot.setData([this.xs, ...this.ys], false);
    this.plot.redraw(true, false);
    this.updateScaleBar();
    if (this.hoverAt) this.renderReadout();
    this.dirty = false;
  }

  /**
   * Freezing keeps what the display shows: the rings go on filling (and
   * after their 30 s forget these samples), the values under the mouse must
   * still be those of the traces drawn.
   */
  setFrozen(frozen) {
    this.frozen = null;
    if (!frozen) return;
    const rings = this.app.rings;
    if (!rings.rings.length || !this.cache.columns) return;
    // All the rings hold, so that a window drawn again (another size, a
    // longer window) finds its samples.
    const count = Math.min(rings.total, rings.rings[0].capacity);
    const axis = this.app.timeAxis();
    frozenCopies++;
    this.frozen = {
      rings: rings.rings.map((ring) => copyOfNewest(ring, count)),
      total: rings.total,
      rate: rings.rate,
      // Its own: a cache built from the copy is never taken for one of the rings.
      generation: -frozenCopies,
      axis: frozenAxis(axis),
      // Where each marker stands now; the copy's axis no longer follows the recording.
      markers: this.app.markers.map((m) => ({ ...m, sample: this.markerSample(m, axis), recording: null })),
      names: [...(this.app.status?.currentChannelsNames || [])],
    };
  }

  /** A channel's value at an absolute sample, from the frozen copy while frozen. */
  valueAt(channel, sample) {
    const rings = this.frozen ? this.frozen.rings : this.app.rings.rings;
    return rings[channel]?.at(sample);
  }

  /** Under the mouse: the time and each shown channel's value at that column's first sample. */
  renderReadout() {
    const cache = this.cache;
    const rings = this.frozen ?? { rate: this.app.rings.rate, total: this.app.rings.total };
    const at = this.hoverAt;
    if (!at || !this.plot || !cache.columns || !rings.rate) {
      this.readout.hidden = true;
      return;
    }
    const over = this.plot.over.getBoundingClientRect();
    const x = at.clientX - over.left;
    const column = Math.min(cache.columns - 1, Math.max(0, Math.floor(this.plot.posToVal(x, 'x'))));
    const k = cache.columnAt(column, this.view.sweep);
    const sample = columnStart(k, cache.samplesPerWindow, cache.columns);
    if (k < 0 || sample >= rings.total) {
      this.readout.hidden = true;
      return;
    }
    const axis = this.frozen ? this.frozen.axis : this.app.timeAxis();
    const names = this.app.status?.currentChannelsNames || [];
    const rows = this.lanes.filter((lane) => !this.view.hidden.has(lane.channel)).map((lane) => {
      const v = this.valueAt(lane.channel, sample);
      return h('div', null, `${names[lane.channel] ?? `Ch ${lane.channel + 1}`} `, Number.isFinite(v) ? `${v.toFixed(1)} µV` : '—');
    });
    setChildren(this.readout,
      h('div.readout-time', null, axis ? describeSample(axis, sample, rings.rate) : `sample ${sample}`),
      rows);
    const box = this.canvasBox.getBoundingClientRect();
    const left = at.clientX - box.left;
    this.readout.hidden = false;
    const flip = left > box.width - 160;
    this.readout.style.left = flip ? '' : `${left + 14}px`;
    this.readout.style.right = flip ? `${box.width - left + 14}px` : '';
    this.readout.style.top = `${Math.min(Math.max(0, at.clientY - box.top + 14), Math.max(0, box.height - this.readout.offsetHeight))}px`;
  }

  fill() {
    const cache = this.cache;
    const W = cache.columns;
    const sweep = this.view.sweep;
    const scale = this.effectiveScale();
    const cursor = cache.newest % W;
    const gap = Math.max(1, Math.round(W * SWEEP_GAP));
    const centreOnMean = this.app.filters && Number(this.app.filters.HPF) === 0;
    for (let l = 0; l < this.lanes.length; l++) {
      const lane = this.lanes[l];
      const ys = this.ys[l];
      if (this.view.hidden.has(lane.channel)) {
        ys.fill(null);
        continue;
      }
      const mins = cache.mins[lane.channel];
      const maxs = cache.maxs[lane.channel];
      const k = 0.5 / (scale * (this.view.gain.get(lane.channel) ?? 1));
      const offset = centreOnMean ? meanOf(mins, maxs) : 0;
      for (let x = 0; x < W; x++) {
        let blank = false;
        if (sweep) {
          const ahead = (x - cursor + W) % W;
          blank = ahead > 0 && ahead <= gap;
        }
        const slot = cache.slotAt(x, sweep);
        const mn = mins[slot];
        const mx = maxs[slot];
        if (blank || mn !== mn || cache.columnAt(x, sweep) < 0) {
          ys[2 * x] = null;
          ys[2 * x + 1] = null;
        } else {
          ys[2 * x] = lane.centre + (mn - offset) * k;
          ys[2 * x + 1] = lane.centre + (mx - offset) * k;
        }
      }
    }
  }

  updateAutoScale() {
    const now = performance.now();
    if (now - this.lastAutoAt < 1000 && this.view.autoScale) return;
    this.lastAutoAt = now;
    const next = this.suggestScale(this.view.autoScale);
    if (next && next !== this.view.autoScale) {
      this.view.autoScale = next;
      this.onViewChange(false);
    }
  }

  /**
   * The smallest preset that holds most channels' swing in their lanes with
   * room to spare; `current` stays while it still fits well (see HEADROOM).
   * @param {number} [current] the scale auto mode shows now
   */
  suggestScale(current = 0) {
    const cache = this.cache;
    const amplitudes = [];
    for (const lane of this.lanes) {
      if (this.view.hidden.has(lane.channel)) continue;
      const mins = cache.mins[lane.channel];
      const maxs = cache.maxs[lane.channel];
      if (!mins) continue;
      const mean = meanOf(mins, maxs);
      let amp = 0;
      for (let i = 0; i < mins.length; i++) {
        if (mins[i] !== mins[i]) continue;
        amp = Math.max(amp, Math.abs(maxs[i] - mean), Math.abs(mins[i] - mean));
      }
      if (amp > 0) amplitudes.push(amp);
    }
    if (!amplitudes.length) return 0;
    amplitudes.sort((a, b) => a - b);
    // The 90th percentile: one channel with a loose electrode does not shrink
    // every other trace, yet most traces stay inside their lanes.
    const typical = amplitudes[Math.floor((amplitudes.length - 1) * 0.9)];
    return scaleFor(typical, current);
  }

  /** Height of one lane in CSS px. */
  laneHeight() {
    return this.height / (this.laneTotal + this.bottomPad);
  }

  /** Half a lane tall beside the top lane: what `scale` µV spans on the traces. */
  updateScaleBar() {
    const scale = this.effectiveScale();
    const laneHeight = this.laneHeight();
    const line = this.scaleBar.firstChild;
    line.style.height = `${Math.max(4, laneHeight / 2)}px`;
    const first = this.lanes[0];
    this.scaleBar.style.top = `${first ? (first.top * laneHeight) : 0}px`;
    setText(this.scaleBar.lastChild, `${scale} µV`);
  }

  /** Grid under the traces: lane separators, one line per second, time labels. */
  drawGrid(u) {
    const ctx = u.ctx;
    const cache = this.cache;
    const drawn = this.drawn;
    const rate = drawn?.rate;
    this.tickLabels = [];
    if (!cache.columns || !rate) return;
    const { left, top, width, height } = u.bbox;
    const dpr = devicePixelRatio || 1;
    ctx.save();
    ctx.lineWidth = dpr;
    ctx.strokeStyle = this.colors.grid;
    ctx.beginPath();
    for (const lane of this.lanes) {
      const y = Math.round(u.valToPos(this.laneTotal - lane.top, 'y', true)) + 0.5;
      if (lane.top > 0) {
        ctx.moveTo(left, y);
        ctx.lineTo(left + width, y);
      }
    }
    ctx.stroke();

    const samplesPerWindow = cache.samplesPerWindow;
    const W = cache.columns;
    const firstCol = this.view.sweep ? cache.newest - W + 1 : cache.columnAt(0, false);
    const firstSample = Math.max(0, columnStart(Math.max(0, firstCol), samplesPerWindow, W));
    const lastSample = drawn.total - 1;
    const axis = drawn.axis;
    const step = this.view.windowSeconds > 10 ? 5 : 1;
    // What no recording holds while one runs (a pause, before its start): shaded, and said in the band.
    const pxOf = (sample) => {
      const x = cache.xOf(columnOf(sample, samplesPerWindow, W), this.view.sweep);
      return x < 0 ? -1 : u.valToPos(x, 'x', true);
    };
    ctx.fillStyle = this.colors.unrecorded;
    for (const stretch of unrecorded(axis, firstSample, lastSample)) {
      const a = pxOf(stretch.from);
      const b = pxOf(Math.min(lastSample, stretch.to - 1));
      if (a < 0 || b < 0) continue;
      // A sweep may wrap it round the right edge.
      const parts = a <= b ? [[a, b]] : [[a, left + width], [left, b]];
      for (const [x0, x1] of parts) ctx.fillRect(x0, top, Math.max(1, x1 - x0), height);
      if (stretch.kind === 'paused') this.tickLabels.push({ x: a, text: 'paused, not recorded', muted: true });
    }
    ctx.font = `${11 * dpr}px system-ui, sans-serif`;
    for (const tick of timeTicks(axis, firstSample, lastSample, rate, step)) {
      const x = cache.xOf(columnOf(tick.sample, samplesPerWindow, W), this.view.sweep);
      if (x < 0) continue;
      const px = Math.round(u.valToPos(x, 'x', true)) + 0.5;
      ctx.strokeStyle = tick.major ? this.colors.gridStrong : this.colors.grid;
      ctx.beginPath();
      ctx.moveTo(px, top);
      ctx.lineTo(px, top + height);
      ctx.stroke();
      if (tick.major) this.tickLabels.push({ x: px, text: formatAxisTime(axis, tick.seconds) });
    }
    ctx.restore();
  }

  /**
   * The band below the lowest lane with the time labels, drawn over the
   * traces: a tall trace must not hide them. Each label stands centred on
   * its line, pushed inside at the edges rather than cut; one that would
   * touch the label before it is left out.
   */
  drawTimeBand(u) {
    const ctx = u.ctx;
    const { left, top, width, height } = u.bbox;
    const dpr = devicePixelRatio || 1;
    const bandTop = Math.round(u.valToPos(0, 'y', true));
    if (!(bandTop < top + height)) return;
    ctx.save();
    ctx.fillStyle = this.colors.surface;
    ctx.fillRect(left, bandTop, width, top + height - bandTop);
    ctx.font = `${11 * dpr}px system-ui, sans-serif`;
    ctx.textBaseline = 'bottom';
    const right = left + width;
    const gap = 3 * dpr;
    let end = -Infinity;
    this.tickLabels.sort((a, b) => a.x - b.x);
    this.timeLabels = [];
    for (const label of this.tickLabels) {
      const w = ctx.measureText(label.text).width;
      const x = label.muted ? Math.min(label.x + gap, right - gap - w) : Math.max(left + gap, Math.min(label.x - w / 2, right - gap - w));
      if (x < left || x < end) continue;
      ctx.fillStyle = label.muted ? this.colors.paused : this.colors.text;
      ctx.fillText(label.text, x, top + height - 2 * dpr);
      end = x + w + gap;
      this.timeLabels.push({ x: x / dpr, width: w / dpr, text: label.text });
    }
    ctx.restore();
  }

  /**
   * Where a marker of the running recording lies: at the point of recording
   * time the program placed it, on the axis as it stands now (which follows
   * the program's time), so line and time labels agree; others where they
   * were made.
   */
  markerSample(marker, axis = this.app.timeAxis()) {
    if (marker.recording && marker.recording === this.app.recording && !marker.atPause && axis?.mode === 'recording') {
      const sample = sampleAtSeconds(axis, marker.pos / 1000, this.app.rings.rate);
      if (sample !== null) return sample;
    }
    return marker.sample;
  }

  /** Markers and the sweep cursor over the traces. */
  drawOverlay(u) {
    const ctx = u.ctx;
    const cache = this.cache;
    const drawn = this.drawn;
    if (!cache.columns || !drawn) return;
    const { top, height } = u.bbox;
    const dpr = devicePixelRatio || 1;
    ctx.save();
    ctx.lineWidth = 1.5 * dpr;
    ctx.font = `600 ${11 * dpr}px system-ui, sans-serif`;
    ctx.textBaseline = 'top';
    const shown = [];
    const axis = drawn.axis;
    for (const marker of drawn.markers) {
      const x = cache.xOf(columnOf(this.markerSample(marker, axis), cache.samplesPerWindow, cache.columns), this.view.sweep);
      if (x < 0) continue;
      const px = Math.round(u.valToPos(x, 'x', true)) + 0.5;
      // A label that would run past the right edge ends at the edge instead.
      const at = Math.max(u.bbox.left, Math.min(px, u.bbox.left + u.bbox.width - ctx.measureText(marker.label).width - 8 * dpr));
      shown.push({ marker, x: px, at });
    }
    shown.sort((a, b) => a.at - b.at);
    const pad = 8 * dpr;
    const rowHeight = 16 * dpr;
    const labels = layoutMarkerLabels(shown.map((m) => ({ x: m.at, text: m.marker.label })), (t) => ctx.measureText(t).width + pad, { rows: 3, gap: 2 * dpr });
    this.markerLabels = [];
    shown.forEach(({ marker, x: px, at }, i) => {
      const label = labels[i];
      ctx.strokeStyle = this.colors.marker;
      // Dashed: shown here only, in no file (nothing was recording).
      ctx.setLineDash(marker.recorded ? [] : [4 * dpr, 3 * dpr]);
      ctx.beginPath();
      ctx.moveTo(px, top);
      ctx.lineTo(px, top + height);
      ctx.stroke();
      if (!label.text) return;
      const y = top + label.row * (rowHeight + 2 * dpr);
      if (marker.recorded) {
        ctx.fillStyle = this.colors.marker;
        ctx.fillRect(at, y, label.width, rowHeight);
        ctx.fillStyle = '#fff';
      } else {
        ctx.fillStyle = this.colors.background;
        ctx.fillRect(at, y, label.width, rowHeight);
        ctx.strokeRect(at + 0.5 * dpr, y + 0.5 * dpr, label.width - dpr, rowHeight - dpr);
        ctx.fillStyle = this.colors.marker;
      }
      ctx.fillText(label.text, at + 4 * dpr, y + 2 * dpr);
      this.markerLabels.push({ x: at / dpr, row: label.row, width: label.width / dpr, text: label.text, recorded: marker.recorded });
    });
    ctx.setLineDash([]);
    if (this.view.sweep && cache.newest >= 0) {
      const px = Math.round(u.valToPos(cache.newest % cache.columns + 1, 'x', true)) + 0.5;
      ctx.strokeStyle = this.colors.cursor;
      ctx.lineWidth = 2 * dpr;
      ctx.beginPath();
      ctx.moveTo(px, top);
      ctx.lineTo(px, top + height);
      ctx.stroke();
    }
    ctx.restore();
  }
}

/** A scale in µV with no needless decimals. */
function laneScaleText(uv) {
  return `${Math.round(uv * 100) / 100} µV`;
}

let measureContext = null;
/** Width in CSS px of a trace name. */
function textWidth(text) {
  measureContext ??= document.createElement('canvas').getContext('2d');
  if (!measureContext) return text.length * 8;
  measureContext.font = LABEL_FONT;
  return measureContext.measureText(text).width;
}

let frozenCopies = 0;

/**
 * @typedef {object} DrawSource  what one drawing of the traces reads
 * @property {{at: Function, minMax: Function}[]} rings one per channel, by absolute sample
 * @property {number} total samples per channel so far
 * @property {number} rate
 * @property {number} generation changes when the samples are not those of before
 * @property {import('../data/timeaxis.js').TimeAxis|null} axis
 * @property {object[]} markers
 * @property {string[]} names
 */

/** The newest `count` samples of a ring, at their absolute numbers, in a ring of their own. */
function copyOfNewest(ring, count) {
  const copy = new SampleRing(Math.max(1, count));
  copy.total = ring.total - count;
  copy.push(ring.latest(count));
  return copy;
}

/** A copy of an axis that stays as it is while the recording goes on. */
function frozenAxis(axis) {
  if (!axis?.stretches) return axis;
  return { ...axis, stretches: axis.stretches.map((s) => ({ ...s })) };
}

function meanOf(mins, maxs) {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < mins.length; i++) {
    const a = mins[i];
    if (a !== a) continue;
    sum += (a + maxs[i]) / 2;
    n++;
  }
  return n ? sum / n : 0;
}
