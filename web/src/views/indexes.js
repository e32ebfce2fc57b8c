// Index gauges (meditation, concentration and the custom indexes the program
// lists in "controloptions") with their history, kept from our own "bci" polls.

import uPlot from 'uplot';
import { h, setChildren, setText, select } from '../ui/dom.js';
import { themeColors } from '../ui/theme.js';
import { indexTitle } from '../data/settingsform.js';

const HISTORY_CHOICES = [[2, '2 min'], [10, '10 min']];

export class IndexPanel {
  /** @param {import('../app.js').App} app */
  constructor(app) {
    this.app = app;
    this.minutes = 2;
    this.gauges = new Map();
    this.gaugeBox = h('div.gauges');
    this.chartBox = h('div.index-chart', { role: 'img', 'aria-label': 'Index history' });
    this.chart = null;
    this.chartKey = '';
    this.dirty = true;
    this.el = h('section.panel.index-panel', { 'aria-labelledby': 'idx-title' },
      h('div.panel-head', null,
        h('h2#idx-title', null, 'Indexes'),
        select(HISTORY_CHOICES, this.minutes, {
          'aria-label': 'History length',
          onchange: (e) => {
            this.minutes = Number(e.target.value);
            this.dirty = true;
          },
        })),
      this.gaugeBox, this.chartBox);
    app.on('bci', () => {
      this.renderGauges();
      this.dirty = true;
    });
    app.on('device', () => {
      this.renderGauges();
      this.dirty = true;
    });
    new ResizeObserver(() => {
      this.chartKey = '';
      this.dirty = true;
    }).observe(this.chartBox);
    this.renderGauges();
  }

  names() {
    const names = ['meditation', 'concentration'];
    for (const c of this.app.controls) if (!names.includes(c.name)) names.push(c.name);
    for (const key of Object.keys(this.app.bci || {})) if (!names.includes(key)) names.push(key);
    return names;
  }

  colorOf(name, index) {
    const control = this.app.controls.find((c) => c.name === name);
    // The program's colour text is used only when it is a valid CSS colour.
    if (control?.color && window.CSS?.supports?.('color', control.color)) return control.color;
    const colors = themeColors();
    return index === 0 ? colors.channels[4] : index === 1 ? colors.channels[1] : colors.channels[(index + 2) % colors.channels.length];
  }

  renderGauges() {
    const names = this.names();
    const values = this.app.bci || {};
    if (this.gaugeBox.childElementCount !== names.length || this.gaugeKey !== names.join()) {
      this.gaugeKey = names.join();
      this.gauges.clear();
      setChildren(this.gaugeBox, names.map((name, i) => {
        const value = h('span.gauge-value');
        const ring = h('div.gauge-ring', { style: { '--gauge-color': this.colorOf(name, i) } }, value);
        const el = h('div.gauge', { role: 'img', 'aria-label': `${indexTitle(name)}: no value` },
          ring, h('span.gauge-name', null, indexTitle(name)));
        this.gauges.set(name, { el, ring, value });
        return el;
      }));
    }
    for (const [name, g] of this.gauges) {
      const v = values[name];
      const known = typeof v === 'number' && v >= 0;
      const shown = known ? Math.round(Math.min(100, v)) : null;
      setText(g.value, known ? String(shown) : '–');
      g.ring.style.setProperty('--gauge', known ? String(Math.min(100, Math.max(0, v))) : '0');
      // A meter must have a value: without one (no device) it is a picture saying so.
      if (known) {
        g.el.setAttribute('role', 'meter');
        g.el.setAttribute('aria-valuemin', '0');
        g.el.setAttribute('aria-valuemax', '100');
        g.el.setAttribute('aria-valuenow', String(shown));
        g.el.setAttribute('aria-label', indexTitle(name));
      } else {
        g.el.setAttribute('role', 'img');
        for (const a of ['aria-valuemin', 'aria-valuemax', 'aria-valuenow']) g.el.removeAttribute(a);
        g.el.setAttribute('aria-label', `${indexTitle(name)}: no value`);
      }
    }
  }

  frame() {
    if (!this.dirty || document.hidden) return;
    const rect = this.chartBox.getBoundingClientRect();
    if (rect.width < 20) return;
    this.dirty = false;
    const names = this.names();
    const key = `${names.join()}|${Math.floor(rect.width)}|${Math.floor(rect.height)}`;
    if (key !== this.chartKey || !this.chart) {
      this.chartKey = key;
      this.chart?.destroy();
      const colors = themeColors();
      const axis = { stroke: colors.text, grid: { stroke: colors.grid, width: 1 }, ticks: { show: false }, font: '11px system-ui, sans-serif' };
      this.chart = new uPlot({
        width: Math.floor(rect.width),
        height: Math.max(80, Math.floor(rect.height)),
        legend: { show: false },
        cursor: { show: false },
        select: { show: false },
        scales: { x: { time: true }, y: { auto: false, range: [0, 100] } },
        axes: [{ ...axis, values: (u, ticks) => { const whole = ticks.every((t) => t % 60 === 0); return ticks.map((t) => clock(t, !whole)); } }, { ...axis, size: 32, splits: () => [0, 50, 100] }],
        series: [{}, ...names.map((name, i) => ({ stroke: this.colorOf(name, i), width: 1.5, points: { show: false }, spanGaps: false }))],
      }, [[], ...names.map(() => [])], this.chartBox);
    }
    const since = Date.now() - this.minutes * 60000;
    const data = names.map((name) => this.app.indexHistory.get(name)?.since(since) ?? [[], []]);
    const xs = data.reduce((best, d) => (d[0].length > best.length ? d[0] : best), []);
    const series = data.map((d) => (d[0].length === xs.length ? d[1] : alignTo(xs, d)));
    this.chart.setData([xs, ...series], false);
    this.chart.setScale('x', { min: since / 1000, max: Date.now() / 1000 });
  }
}

function alignTo(xs, [tx, ty]) {
  const map = new Map(tx.map((t, i) => [t, ty[i]]));
  return xs.map((t) => map.get(t) ?? null);
}

function clock(seconds, withSeconds) {
  const d = new Date(seconds * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getHours())}:${p(d.getMinutes())}${withSeconds ? `:${p(d.getSeconds())}` : ''}`;
}
