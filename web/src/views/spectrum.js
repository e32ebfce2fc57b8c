// Spectrum tab: the last spectrum per channel with the rhythm bands shaded,
// the five rhythm shares per channel and their history.

import uPlot from 'uplot';
import { h, setChildren, setText, select } from '../ui/dom.js';
import { themeColors, channelColor } from '../ui/theme.js';
import { BANDS, BAND_INFO, peakOf, normaliseShares } from '../data/spectrum.js';
import { spectrumRanges, spectrumRangeText } from '../data/halfrate.js';

export class SpectrumView {
  /** @param {import('../app.js').App} app */
  constructor(app) {
    this.app = app;
    this.channel = 'all';
    this.log = true;
    this.maxHz = 50;
    this.dirty = true;
    this.chart = null;
    this.chartKey = '';
    this.historyChart = null;
    this.historyKey = '';

    this.rangeSelect = h('select', { 'aria-label': 'Frequency range', onchange: (e) => { this.maxHz = Number(e.target.value); this.chosenHz = this.maxHz; this.invalidate(); } });
    this.chosenHz = this.maxHz;
    this.rangeKey = '';
    this.channelSelect = h('select', { 'aria-label': 'Channel', onchange: (e) => { this.channel = e.target.value; this.invalidate(); } });
    const toolbar = h('div.toolbar', { role: 'toolbar', 'aria-label': 'Spectrum controls' },
      h('label.field-inline', null, h('span', null, 'Channel'), this.channelSelect),
      h('label.field-inline', null, h('span', null, 'Scale'), select([['log', 'Log'], ['linear', 'Linear']], 'log', { onchange: (e) => { this.log = e.target.value === 'log'; this.invalidate(); } })),
      h('label.field-inline', null, h('span', null, 'Range'), this.rangeSelect));
    this.peak = h('p.peak', { role: 'status' });
    this.chartBox = h('div.spectrum-chart', { role: 'img', 'aria-label': 'Spectrum: amplitude in µV over frequency in Hz' });
    this.bars = h('div.rhythm-bars');
    this.historyBox = h('div.rhythm-history', { role: 'img', 'aria-label': 'Rhythm shares over time' });
    this.legend = h('ul.band-legend', null, BANDS.map((b) => h('li', { dataset: { band: b } }, h('span.swatch'), `${BAND_INFO[b].symbol} ${b} ${BAND_INFO[b].low}–${BAND_INFO[b].high} Hz`)));
    this.empty = h('p.empty', null, 'Start a device to see its spectrum.');

    this.el = h('div.view.spectrum-view', null,
      h('section.panel.spectrum-panel', { 'aria-labelledby': 'sp-title' },
        h('div.panel-head', null, h('h2#sp-title', null, 'Spectrum'), this.peak),
        toolbar, this.empty, this.chartBox, this.legend),
      h('section.panel', { 'aria-labelledby': 'rh-title' },
        h('div.panel-head', null, h('h2#rh-title', null, 'Rhythms')),
        this.bars,
        h('h3.sub-title', null, 'Average shares over the last 5 minutes (%)'),
        this.historyBox));

    app.on('spectrum', () => this.invalidate());
    app.on('rhythms', () => { this.renderBars(); this.dirtyHistory = true; });
    // Another device, or none: what was read from the last one goes with it.
    app.on('device', () => { this.renderChannels(); this.renderBars(); this.chartKey = ''; this.invalidate(); this.dirtyHistory = true; });
    app.on('status', () => { this.renderChannels(); this.renderRanges(); });
    this.renderChannels();
    this.renderRanges();
    this.renderBars();
  }

  /** The Range menu ends at half the device's rate: nothing lies above it. */
  renderRanges() {
    const rate = this.app.running ? Number(this.app.status?.currentFrequency) || 0 : 0;
    const ranges = spectrumRanges(rate);
    const key = ranges.join(',');
    if (key === this.rangeKey) return;
    this.rangeKey = key;
    setChildren(this.rangeSelect, ranges.map((hz) => h('option', { value: String(hz) }, spectrumRangeText(hz))));
    // The user's choice where it fits, else the highest the rate allows.
    this.maxHz = ranges.includes(this.chosenHz) ? this.chosenHz : Math.min(this.chosenHz, ranges[ranges.length - 1]);
    if (!ranges.includes(this.maxHz)) this.maxHz = ranges.filter((hz) => hz <= this.maxHz).pop() ?? ranges[0];
    this.rangeSelect.value = String(this.maxHz);
    this.chartKey = '';
    this.invalidate();
  }

  invalidate() {
    this.dirty = true;
  }

  renderChannels() {
    const names = this.app.running ? this.app.status?.currentChannelsNames || [] : [];
    const key = names.join(',');
    if (key === this.channelKey) return;
    this.channelKey = key;
    setChildren(this.channelSelect, h('option', { value: 'all' }, 'All channels'), names.map((n, i) => h('option', { value: String(i) }, n)));
    this.channelSelect.value = this.channel !== 'all' && Number(this.channel) < names.length ? this.channel : 'all';
    this.channel = this.channelSelect.value;
    this.chartKey = '';
  }

  frame() {
    if (document.hidden || this.app.route !== 'spectrum') return;
    if (this.dirty) this.drawSpectrum();
    if (this.dirtyHistory) this.drawHistory();
  }

  drawSpectrum() {
    const spectrum = this.app.spectrum;
    this.empty.hidden = !!spectrum;
    this.chartBox.hidden = !spectrum;
    // The peak goes with the spectrum it was read from (a device that stopped).
    if (!spectrum || !spectrum.step) {
      setText(this.peak, '');
      return;
    }
    const rect = this.chartBox.getBoundingClientRect();
    if (rect.width < 50) return;
    this.dirty = false;
    const names = this.app.status?.currentChannelsNames || [];
    const shown = this.channel === 'all' ? spectrum.channels.map((_, i) => i) : [Number(this.channel)];
    const colors = themeColors();
    const key = JSON.stringify([shown, this.log, Math.floor(rect.width), Math.floor(rect.height), colors.text]);
    if (key !== this.chartKey || !this.chart) {
      this.chartKey = key;
      this.chart?.destroy();
      const axis = { stroke: colors.text, grid: { stroke: colors.grid, width: 1 }, ticks: { stroke: colors.grid, width: 1 }, font: '12px system-ui, sans-serif' };
      this.chart = new uPlot({
        width: Math.floor(rect.width),
        height: Math.max(160, Math.floor(rect.height)),
        legend: { show: false },
        cursor: { drag: { x: false, y: false }, points: { show: false } },
        select: { show: false },
        scales: { x: { time: false, auto: false, range: () => [0, this.maxHz] }, y: this.log ? { distr: 3, auto: true } : { auto: true } },
        axes: [
          { ...axis, label: 'Frequency, Hz', labelSize: 18, size: 36 },
          { ...axis, label: 'Amplitude, µV', labelSize: 18, size: 56, values: (u, ticks) => ticks.map(fmtTick) },
        ],
        series: [{}, ...shown.map((c) => ({ label: names[c] ?? `Ch ${c + 1}`, stroke: channelColor(colors, c), width: 1.5, points: { show: false } }))],
        hooks: { drawClear: [(u) => drawBands(u, colors)] },
      }, [[], ...shown.map(() => [])], this.chartBox);
    }
    const bins = Math.min(spectrum.channels[0]?.length ?? 0, Math.floor(this.maxHz / spectrum.step) + 1);
    const xs = Array.from({ length: bins }, (_, i) => i * spectrum.step);
    const ys = shown.map((c) => {
      const values = spectrum.channels[c] || [];
      return xs.map((_, i) => {
        const v = values[i];
        if (typeof v !== 'number') return null;
        return this.log ? (v > 0 ? v : null) : v;
      });
    });
    this.chart.setData([xs, ...ys], true);
    const peaks = shown.map((c) => ({ c, p: peakOf(spectrum.channels[c] || [], spectrum.step, 3, this.maxHz) })).filter((x) => x.p);
    const top = peaks.length ? peaks.reduce((a, b) => (b.p.value > a.p.value ? b : a)) : null;
    setText(this.peak, top ? `Peak ${top.p.hz.toFixed(1)} Hz (${names[top.c] ?? `Ch ${top.c + 1}`}) · bin ${spectrum.step.toFixed(2)} Hz` : '');
  }

  renderBars() {
    const rhythms = this.app.rhythms;
    const names = this.app.status?.currentChannelsNames || [];
    if (!Array.isArray(rhythms) || !rhythms.length) {
      setChildren(this.bars, h('p.empty', null, 'Rhythm shares appear once the device delivers data.'));
      return;
    }
    setChildren(this.bars, rhythms.map((r, i) => {
      const shares = normaliseShares(r);
      const label = shares.map((s, b) => `${BANDS[b]} ${Math.round(s * 100)} %`).join(', ');
      return h('div.rhythm-row', null,
        h('span.rhythm-name', null, names[i] ?? `Ch ${i + 1}`),
        h('div.rhythm-bar', { role: 'img', 'aria-label': `${names[i] ?? `Ch ${i + 1}`}: ${label}` },
          shares.map((s, b) => h('span.rhythm-seg', { dataset: { band: BANDS[b] }, style: { width: `${(s * 100).toFixed(2)}%` }, title: `${BAND_INFO[BANDS[b]].symbol} ${BANDS[b]} ${Math.round(s * 100)} %` },
            s >= 0.08 ? `${BAND_INFO[BANDS[b]].symbol} ${Math.round(s * 100)}` : ''))));
    }));
  }

  drawHistory() {
    const rect = this.historyBox.getBoundingClientRect();
    if (rect.width < 50) return;
    this.dirtyHistory = false;
    const colors = themeColors();
    const key = `${Math.floor(rect.width)}|${colors.text}`;
    if (key !== this.historyKey || !this.historyChart) {
      this.historyKey = key;
      this.historyChart?.destroy();
      const axis = { stroke: colors.text, grid: { stroke: colors.grid, width: 1 }, ticks: { show: false }, font: '11px system-ui, sans-serif' };
      this.historyChart = new uPlot({
        width: Math.floor(rect.width),
        height: 160,
        legend: { show: false },
        cursor: { show: false },
        select: { show: false },
        scales: { x: { time: true }, y: { auto: true } },
        axes: [axis, { ...axis, size: 40 }],
        series: [{}, ...BANDS.map((b, i) => ({ label: b, stroke: colors.bands[i], width: 1.5, points: { show: false }, spanGaps: false }))],
      }, [[], ...BANDS.map(() => [])], this.historyBox);
    }
    const since = Date.now() - 5 * 60000;
    const series = this.app.rhythmHistory.map((r) => r.since(since));
    const xs = series[0][0];
    this.historyChart.setData([xs, ...series.map((s) => s[1])], true);
  }
}

function drawBands(u, colors) {
  const ctx = u.ctx;
  const { top, height } = u.bbox;
  ctx.save();
  BANDS.forEach((band, i) => {
    const info = BAND_INFO[band];
    const x0 = u.valToPos(info.low, 'x', true);
    const x1 = u.valToPos(info.high, 'x', true);
    if (!(x1 > x0)) return;
    ctx.globalAlpha = 0.1;
    ctx.fillStyle = colors.bands[i];
    ctx.fillRect(x0, top, x1 - x0, height);
    ctx.globalAlpha = 0.9;
    ctx.font = `${12 * devicePixelRatio}px system-ui, sans-serif`;
    ctx.fillStyle = colors.text;
    ctx.fillText(info.symbol, (x0 + x1) / 2 - 3 * devicePixelRatio, top + 14 * devicePixelRatio);
  });
  ctx.restore();
}

function fmtTick(v) {
  if (v === null || v === undefined) return '';
  if (v === 0) return '0';
  const abs = Math.abs(v);
  if (abs >= 1000 || abs < 0.01) return v.toExponential(0);
  return String(Math.round(v * 100) / 100);
}
