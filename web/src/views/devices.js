// Devices tab: search, the found devices with Start and Favourite, and the
// signal check (quality per channel with a 2 s trace) of the running device.

import { h, setChildren, setText } from '../ui/dom.js';
import { qualityLevel, QUALITY_LOOK, readiness } from '../data/quality.js';
import { formatHz } from '../data/format.js';
import { themeColors, channelColor } from '../ui/theme.js';
import { decimateMinMax } from '../data/decimate.js';
import { isRunningDevice } from '../data/runningdevice.js';

export const VIRTUAL_SWITCH = 'DeviceDebug';

export class DevicesView {
  /** @param {import('../app.js').App} app */
  constructor(app) {
    this.app = app;
    this.channelChoice = new Map(); // device name → channel count
    this.searchButton = h('button.btn.btn-primary', { type: 'button', onclick: () => this.onSearch() }, 'Search');
    this.searchState = h('span.search-state', { role: 'status' });
    this.list = h('div.device-list');
    this.current = h('div.current-device');
    this.banner = h('div.ready-banner', { role: 'status' });
    this.grid = h('div.check-grid');
    this.virtualSwitch = h('input#virtual-devices', { type: 'checkbox', disabled: true, onchange: () => this.setVirtual(this.virtualSwitch.checked) });
    this.virtualNote = h('span.field-error', { role: 'alert' });
    this.virtualBox = h('div.virtual-box', null,
      h('p', null, 'No headset at hand? The program has two virtual devices: a signal generator, and an EDF player that plays the file chosen under Settings › Virtual devices. Switch them on, then search: they are listed with the headsets.'),
      h('div.setting-bool', null, this.virtualSwitch, h('label', { for: 'virtual-devices' }, 'Offer the virtual devices (signal generator and EDF player) in the search')),
      this.virtualNote);
    this.el = h('div.view.devices-view', null,
      h('section.panel', { 'aria-labelledby': 'dev-title' },
        h('div.panel-head', null, h('h2#dev-title', null, 'Devices'),
          h('div.panel-actions', null, this.searchState, this.searchButton)),
        this.current,
        this.list,
        this.virtualBox),
      h('section.panel', { 'aria-labelledby': 'check-title' },
        h('div.panel-head', null, h('h2#check-title', null, 'Signal check')),
        this.banner, this.grid));

    app.on('devices', () => this.renderList());
    app.on('status', () => { this.renderList(); this.renderCheck(); });
    app.on('slot', () => { this.renderList(); this.renderCheck(); });
    app.on('device', () => this.renderCheck(true));
    app.on('connected', () => { if (app.route === 'devices') this.loadVirtual(); });
    this.renderList();
    this.renderCheck(true);
  }

  onShow() {
    this.loadVirtual();
  }

  /** The switch shows the program's setting "DeviceDebug", which offers the virtual devices. */
  async loadVirtual() {
    const all = await this.app.commands.getAllSettings();
    const setting = all?.settings.find((x) => x.name === VIRTUAL_SWITCH);
    this.virtualSwitch.disabled = !setting || setting.readOnly === true;
    if (setting) this.virtualSwitch.checked = setting.value === true;
  }

  async setVirtual(on) {
    this.virtualSwitch.disabled = true;
    const reply = await this.app.commands.setSetting(VIRTUAL_SWITCH, on ? 'true' : 'false', false);
    setText(this.virtualNote, reply && !reply.result ? reply.error || 'The program refused the change.' : '');
    if (reply?.result) this.app.notify({ kind: 'success', title: on ? 'Virtual devices on: search to find them' : 'Virtual devices off' });
    await this.loadVirtual();
  }

  onSearch() {
    const app = this.app;
    if (app.status?.searching || app.search === 'running') app.commands.stopSearch();
    else app.commands.startSearch();
  }

  renderList() {
    const app = this.app;
    const status = app.status;
    // Ours is posted: it counts as running until the program reports it ended.
    const searching = status?.searching === true || app.search === 'running';
    setText(this.searchButton, searching ? 'Stop search' : app.running ? `Search again (stops ${app.slotName}'s device)` : 'Search');
    this.searchButton.disabled = !app.connection.online;
    setText(this.searchState, searching ? 'Searching…' : '');
    this.searchState.classList.toggle('is-busy', searching);

    // Rebuilt only when what it shows changed: a row replaced every second
    // takes the focus from the keyboard and the click from the mouse.
    const currentKey = JSON.stringify([app.running, app.slotName, status?.device, status?.currentChannelsNames?.length, status?.currentFrequency]);
    if (currentKey === this.currentKey) {
      // unchanged
    } else if (app.running && status) {
      this.currentKey = currentKey;
      const d = status.device || {};
      setChildren(this.current, h('p.current-line', null,
        h('span.badge.badge-good', null, 'Running'), ' ',
        h('strong', null, d.name || 'Device'), ` on ${app.slotName} · ${status.currentChannelsNames?.length ?? 0} channels · ${formatHz(status.currentFrequency)}`,
        d.serialNumber ? ` · SN ${d.serialNumber}` : '',
        typeof d.battery === 'number' && d.battery >= 0 ? ` · battery ${d.battery} %` : ''),
      h('p.hint', null, 'No command stops a running device: a new search does.'));
    } else {
      this.currentKey = currentKey;
      setChildren(this.current, h('p.hint', null, `No device runs on ${app.slotName}. Search, then start one of the devices found.`));
    }

    const listKey = JSON.stringify([app.devices, searching, app.search, app.favourite, app.running && status?.device?.name, app.running && status?.device?.serialNumber]);
    if (listKey === this.listKey) return;
    this.listKey = listKey;
    if (!app.devices.length) {
      // A search that ended empty is not one still to come: say what may
      // be missing (the program names a missing Bluetooth adapter only in
      // its console).
      setChildren(this.list, searching ? h('p.empty', null, 'Looking for devices…')
        : app.search === 'ended' ? h('div.empty.search-ended', { role: 'status' },
          h('p', null, 'The search ended without finding a device.'),
          h('p.hint', null, 'Check that the headset is on and near, and that this computer has Bluetooth switched on: without a Bluetooth adapter no headset can be found. The signal generator and the EDF player need no adapter (see below).'))
          : h('p.empty', null, 'No devices found yet. Press Search.'));
      return;
    }
    const rows = app.devices.map((d, index) => {
      const modes = Array.isArray(d.channelModes) ? d.channelModes : [];
      const preferred = this.channelChoice.get(d.name) ?? d.preferredChannelCount;
      const choice = h('select', { 'aria-label': `Channels of ${d.name}`, onchange: (e) => this.channelChoice.set(d.name, Number(e.target.value)) },
        modes.length ? modes.map((m) => h('option', { value: String(m.channels) }, `${m.channels} ch · ${formatHz(m.frequency)}`))
          : h('option', { value: '-1' }, 'default'));
      if (modes.some((m) => m.channels === preferred)) choice.value = String(preferred);
      const favourite = app.favourite && app.favourite === d.name;
      const runningHere = isRunningDevice(d, status, app.running);
      return h('tr', null,
        h('td', null, h('strong', null, d.name || '—'), favourite ? h('span.fav', { title: 'Favourite device' }, ' ★') : null,
          runningHere ? h('span.badge.badge-good', { style: { marginLeft: '0.5rem' } }, 'Running') : null,
          h('div.sub', null, [d.model, d.serialNumber ? `SN ${d.serialNumber}` : ''].filter(Boolean).join(' · '))),
        h('td', null, choice),
        h('td', null, typeof d.battery === 'number' && d.battery >= 0 ? `${d.battery} %` : '—'),
        h('td.actions', null,
          // The program refuses to start the device that runs: its row says so instead.
          runningHere
            ? h('span.running-note', { title: `${d.name} runs on ${app.slotName}; a new search stops it` }, `Runs on ${app.slotName}`)
            : h('button.btn.btn-primary', { type: 'button', onclick: () => app.commands.startDevice(index, Number(choice.value)) }, 'Start'),
          h('button.btn', { type: 'button', disabled: favourite || (d.name || '').length < 4, title: 'Start this device automatically when it is found', onclick: () => app.commands.makeFavourite(d.name) }, favourite ? 'Favourite' : 'Make favourite')));
    });
    setChildren(this.list, h('table.data-table', null,
      h('thead', null, h('tr', null, h('th', { scope: 'col' }, 'Device'), h('th', { scope: 'col' }, 'Channels'), h('th', { scope: 'col' }, 'Battery'), h('th', { scope: 'col' }, h('span.sr-only', null, 'Actions')))),
      h('tbody', null, rows)));
  }

  renderCheck(rebuild = false) {
    const app = this.app;
    const status = app.status;
    const names = app.running ? status?.currentChannelsNames || [] : [];
    const quality = app.running && Array.isArray(status?.quality) ? status.quality : [];
    if (!names.length) {
      setText(this.banner, 'Start a device to check its electrodes.');
      this.banner.dataset.ready = 'none';
      this.grid.textContent = '';
      this.tiles = [];
      return;
    }
    const verdict = readiness(quality);
    setText(this.banner, verdict.text);
    this.banner.dataset.ready = verdict.ready ? 'yes' : 'no';
    if (rebuild || !this.tiles || this.tiles.length !== names.length) {
      const colors = themeColors();
      this.tiles = names.map((name, i) => {
        const canvas = h('canvas.mini-trace', { width: 160, height: 40, 'aria-hidden': 'true' });
        const value = h('span.tile-value');
        const symbol = h('span.tile-symbol', { 'aria-hidden': 'true' });
        const el = h('div.tile', { style: { '--swatch': channelColor(colors, i) } },
          h('div.tile-head', null, h('span.tile-name', null, name), symbol), value, canvas);
        return { el, canvas, value, symbol };
      });
      setChildren(this.grid, this.tiles.map((t) => t.el));
    }
    this.tiles.forEach((tile, i) => {
      const q = quality[i];
      const level = qualityLevel(q);
      tile.el.dataset.level = level;
      tile.el.setAttribute('aria-label', `${names[i]}: quality ${level === 'none' ? 'unknown' : `${Math.round(q)} %`}, ${QUALITY_LOOK[level].word}`);
      setText(tile.value, level === 'none' ? '–' : `${Math.round(q)} %`);
      setText(tile.symbol, QUALITY_LOOK[level].symbol);
    });
  }

  /** Mini traces: the last 2 s of each channel, redrawn a few times a second. */
  frame(now) {
    if (!this.tiles?.length || document.hidden || now - (this.lastDraw || 0) < 250) return;
    this.lastDraw = now;
    const rings = this.app.rings;
    const colors = themeColors();
    const samples = Math.max(2, Math.round(rings.rate * 2));
    this.tiles.forEach((tile, i) => {
      const ring = rings.rings[i];
      const ctx = tile.canvas.getContext('2d');
      const { width, height } = tile.canvas;
      ctx.clearRect(0, 0, width, height);
      if (!ring) return;
      const { min, max } = decimateMinMax(ring.latest(samples), width);
      let lo = Infinity;
      let hi = -Infinity;
      for (let x = 0; x < min.length; x++) {
        if (min[x] === min[x]) {
          lo = Math.min(lo, min[x]);
          hi = Math.max(hi, max[x]);
        }
      }
      if (!(hi >= lo)) return;
      const span = Math.max(hi - lo, 1e-6);
      const y = (v) => height - 2 - ((v - lo) / span) * (height - 4);
      ctx.strokeStyle = channelColor(colors, i);
      ctx.lineWidth = 1;
      ctx.beginPath();
      const step = width / min.length;
      let pen = false;
      for (let x = 0; x < min.length; x++) {
        if (min[x] !== min[x]) {
          pen = false;
          continue;
        }
        const px = x * step + 0.5;
        if (!pen) ctx.moveTo(px, y(min[x]));
        else ctx.lineTo(px, y(min[x]));
        ctx.lineTo(px, y(max[x]));
        pen = true;
      }
      ctx.stroke();
    });
  }
}
