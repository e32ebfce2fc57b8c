// The header that never scrolls away: slot picker, current device, quality
// strip, recording controls and the connection badge.

import { h, setChildren, setText } from '../ui/dom.js';
import { qualityLevel, qualityTooltip, QUALITY_LOOK } from '../data/quality.js';
import { formatElapsed, formatHz } from '../data/format.js';
import { laneLabels } from '../data/channellabels.js';

export class Header {
  /** @param {import('../app.js').App} app */
  constructor(app, { tabs }) {
    this.app = app;
    this.slotBox = h('div.slot-picker', { role: 'radiogroup', 'aria-label': 'Device slot' });
    this.device = h('div.device-summary', { 'aria-live': 'off' });
    this.quality = h('ul.quality-strip', { 'aria-label': 'Signal quality per channel' });
    this.recDot = h('span.rec-dot', { 'aria-hidden': 'true' });
    this.recTime = h('span.rec-time', null, '00:00:00');
    this.recState = h('span.rec-state');
    this.recordButton = h('button.btn.btn-record', { type: 'button', title: 'Start recording (R)', onclick: () => this.onRecord() }, h('span.rec-icon', { 'aria-hidden': 'true' }), h('span.label', null, 'Record'));
    this.pauseButton = h('button.btn', { type: 'button', title: 'Pause or continue (P)', hidden: true, onclick: () => this.onPause() }, 'Pause');
    this.stopButton = h('button.btn', { type: 'button', title: 'Stop recording', hidden: true, onclick: () => this.askStop() }, 'Stop');
    this.confirmBox = h('span.confirm', { hidden: true, role: 'group', 'aria-label': 'Confirm stop' },
      h('span', null, 'Stop recording?'),
      h('button.btn.btn-danger', { type: 'button', onclick: () => { this.hideConfirm(); app.commands.stopRecording(); } }, 'Stop'),
      h('button.btn', { type: 'button', onclick: () => this.hideConfirm() }, 'Cancel'));
    this.badge = h('span.conn-badge', { role: 'status' }, 'Connecting…');

    this.el = h('header.app-header', null,
      h('div.header-row', null,
        h('div.brand', null, h('span.brand-mark', { 'aria-hidden': 'true' }), h('span.brand-name', null, 'Kelvora')),
        this.slotBox,
        this.device,
        this.quality,
        h('div.rec-box', { role: 'group', 'aria-label': 'Recording' },
          h('span.rec-clock', null, this.recDot, this.recTime, this.recState),
          this.recordButton, this.pauseButton, this.stopButton, this.confirmBox),
        this.badge),
      tabs);

    app.on('status', () => this.render());
    app.on('recording', () => this.render());
    app.on('slot', () => this.render());
    app.on('slots', () => this.render());
    app.on('connected', () => this.render());
    app.on('connection', (d) => this.renderBadge(d));
    this.render();
  }

  /** R, and the Record button: Record, or Stop while a recording runs; when it cannot act now, it says why. */
  onRecord() {
    const { record, stop } = this.app.recordingControls();
    if (record.shown && !record.why) this.app.commands.startRecording();
    else if (stop.shown && !stop.why) this.askStop();
    else this.cannot((record.shown ? record : stop).why);
  }

  /** P, and the Pause button: Pause or Continue; when it cannot act now, it says why. */
  onPause() {
    const { pause } = this.app.recordingControls();
    if (pause.why) this.cannot(pause.why);
    else this.app.commands.togglePause();
  }

  /** A key whose button cannot act now does nothing, and says why. */
  cannot(why) {
    this.app.notify({ kind: 'info', key: 'recording-keys', title: why });
  }

  askStop() {
    if (!this.app.recording.active) return;
    this.confirmBox.hidden = false;
    this.stopButton.hidden = true;
    this.confirmBox.querySelector('.btn-danger').focus();
    clearTimeout(this.confirmTimer);
    this.confirmTimer = setTimeout(() => this.hideConfirm(), 6000);
  }

  hideConfirm() {
    clearTimeout(this.confirmTimer);
    if (this.confirmBox.hidden) return;
    this.confirmBox.hidden = true;
    this.render();
  }

  renderBadge({ state, mode, attempt }) {
    if (state === 'online') this.wasOnline = true;
    const again = this.wasOnline || attempt > 0;
    const text = state === 'online' ? (mode === 'http' ? 'Connected (HTTP)' : 'Connected') : state === 'connecting' ? (again ? 'Reconnecting…' : 'Connecting…') : 'Offline';
    setText(this.badge, text);
    this.badge.dataset.state = state === 'online' ? 'online' : state === 'connecting' ? 'connecting' : 'offline';
    this.render();
  }

  render() {
    const app = this.app;
    const online = app.connection.online;
    // Slot picker: one button per slot the program has (1 to 4).
    const count = app.slotCount;
    if (this.slotBox.childElementCount !== count) {
      setChildren(this.slotBox, Array.from({ length: count }, (_, i) => h('button.slot', {
        type: 'button', role: 'radio', onclick: () => app.commands.selectSlot(i), title: `Device slot C${i + 1}`,
      }, `C${i + 1}`)));
    }
    [...this.slotBox.children].forEach((b, i) => {
      b.setAttribute('aria-checked', String(i === app.slot));
      b.disabled = !online;
    });
    this.slotBox.hidden = count <= 1;

    const status = app.status;
    if (app.running && status) {
      const d = status.device || {};
      const parts = [`${status.currentChannelsNames?.length ?? status.currentChannels} ch`, formatHz(status.currentFrequency)];
      if (typeof d.battery === 'number' && d.battery >= 0) parts.push(`battery ${d.battery} %`);
      setChildren(this.device, h('span.device-name', null, d.name || 'Device'), h('span.device-meta', null, parts.join(' · ')));
    } else if (app.deviceStarting) {
      setChildren(this.device, h('span.device-name', null, `Starting ${app.deviceStarting.name}…`));
    } else {
      setChildren(this.device, h('span.device-name.muted', null, online ? `No device on ${app.slotName}` : '—'),
        online ? h('a.device-meta', { href: '#/devices' }, 'Open Devices') : null);
    }

    const names = status?.currentChannelsNames || [];
    const quality = app.running && Array.isArray(status?.quality) ? status.quality : [];
    // Without the program the last qualities are no news: the chips stay, unknown.
    this.quality.classList.toggle('is-stale', !online);
    if (this.quality.childElementCount !== quality.length) {
      setChildren(this.quality, quality.map(() => h('li.chip', null, h('span.chip-symbol', { 'aria-hidden': 'true' }), h('span.chip-name'), h('span.chip-value'))));
    }
    // Many channels: compact chips (value and shape; the name is in the tooltip).
    this.quality.classList.toggle('compact', quality.length > 12);
    // The names as the traces show them: a word all share ("EEG") left out.
    const short = laneLabels(quality.map((_, i) => names[i] ?? `Ch ${i + 1}`));
    quality.forEach((q, i) => {
      const chip = this.quality.children[i];
      const level = online ? qualityLevel(q) : 'none';
      chip.dataset.level = level;
      const name = names[i] ?? `Ch ${i + 1}`;
      const tip = online ? qualityTooltip(name, q) : `${name} quality unknown: the program does not answer`;
      chip.title = tip;
      chip.setAttribute('aria-label', tip);
      setText(chip.children[0], QUALITY_LOOK[level].symbol);
      setText(chip.children[1], short[i]);
      setText(chip.children[2], level === 'none' ? '–' : String(Math.round(q)));
    });

    const rec = app.recording;
    const lostRecording = app.recordingUnknown;
    // The buttons and their keys (R, P) follow one answer (see recordingControls).
    const { record, stop, pause } = app.recordingControls();
    showControl(this.recordButton, record, 'Start recording (R)');
    showControl(this.pauseButton, pause, 'Pause or continue (P)');
    setText(this.pauseButton, rec.paused ? 'Continue' : 'Pause');
    if (this.confirmBox.hidden) this.stopButton.hidden = !stop.shown;
    this.stopButton.disabled = !!stop.why;
    this.stopButton.title = stop.why || 'Stop recording (R)';
    setText(this.recordButton.querySelector('.label'), rec.starting ? 'Starting…' : 'Record');
    // Whether the program still records cannot be known while it does not
    // answer (it may have closed the file), nor once it is back until it
    // says: the clock stops, and says so.
    const failed = !rec.active && !rec.starting && rec.failed;
    setText(this.recState, lostRecording ? 'state unknown'
      : rec.stopping ? 'saving…' : rec.paused ? 'paused' : rec.active ? 'REC' : failed ? 'start failed' : '');
    this.recState.title = lostRecording ? `Whether the program still records is unknown: ${online ? 'it has not said yet' : 'it does not answer'}` : failed ? rec.failed : '';
    this.recState.dataset.state = lostRecording ? 'unknown' : failed ? 'failed' : rec.active ? 'recording' : '';
    this.el.classList.toggle('is-recording', rec.active && !lostRecording);
    this.tick();
  }

  /** Once a second or more: the elapsed time ticks locally between status updates. */
  tick() {
    setText(this.recTime, formatElapsed(this.app.recordingElapsed()));
  }
}

/**
 * A recording control as recordingControls has it: shown or not, and
 * disabled with the reason as its tooltip when it cannot act now.
 * @param {HTMLButtonElement} button
 * @param {{shown: boolean, why: string}} control
 * @param {string} title its tooltip when it can act
 */
function showControl(button, control, title) {
  button.hidden = !control.shown;
  button.disabled = !!control.why;
  button.title = control.why || title;
}
