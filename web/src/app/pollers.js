// The repeated reads that keep the state current, each with at most one
// request in flight: status every 1 s, live samples every 30 ms, indexes
// every 100 ms, found devices every 1 s (while searching or on Devices), the
// spectrum every 500 ms and the rhythms every 1 s (on Spectrum only).

import { Poller } from '../api/poller.js';
import { isGrabModeRefusal, DEVICE_NOT_CONNECTED, NODE_DOES_NOT_EXIST } from '../api/protocol.js';

export class Pollers {
  /**
   * @param {import('./state.js').AppState} state
   * @param {import('./client.js').CommandClient} client
   * @param {{hidden?: () => boolean}} [options] whether the page is hidden
   */
  constructor(state, client, { hidden = () => false } = {}) {
    this.state = state;
    this.client = client;
    this.grabRefusedSince = 0;
    const online = () => client.connection.online;
    const live = () => online() && state.running && state.grabEnabled;
    this.all = {
      status: new Poller(1000, () => this.pollStatus(), online),
      grab: new Poller(30, () => this.pollGrab(), live),
      bci: new Poller(100, () => this.pollBci(), () => online() && state.running),
      devices: new Poller(1000, () => this.pollDevices(), () => online() && (state.status?.searching === true || state.route === 'devices')),
      spectrum: new Poller(500, () => this.pollSpectrum(), () => live() && state.route === 'spectrum' && !hidden()),
      rhythms: new Poller(1000, () => this.pollRhythms(), () => live() && state.route === 'spectrum'),
    };
    client.kick = (name) => this.kick(name);
  }

  start() {
    for (const p of Object.values(this.all)) p.start();
  }

  kick(name) {
    this.all[name]?.kick();
  }

  /** The tab changed: what it shows is read at once. */
  routeChanged(route) {
    if (route === 'devices') this.kick('devices');
    if (route === 'spectrum') {
      this.kick('spectrum');
      this.kick('rhythms');
    }
  }

  /**
   * A command about the selected slot; its reply only while that slot is
   * still the one selected: what the slot left behind said is not the new
   * one's (its status would say that nothing records there).
   */
  async askSlot(command) {
    const slot = this.state.slot;
    const reply = await this.client.send(command, {}, { node: true, quiet: true });
    return reply && this.state.slot === slot ? reply : null;
  }

  async pollStatus() {
    const s = this.state;
    const reply = await this.askSlot('currentdeviceinfo');
    if (!reply) return;
    if (reply.error === NODE_DOES_NOT_EXIST) {
      // A slot the program does not have: hide it and go back to the first.
      s.slotCount = Math.max(1, s.slot);
      s.emit('slots');
      this.client.selectSlot(0);
      return;
    }
    const { needsGrab } = s.applyStatus(reply);
    if (needsGrab) this.client.enableGrab();
  }

  async pollGrab() {
    const s = this.state;
    const reply = await this.askSlot('grabfiltereddata');
    if (!reply) return;
    if (!reply.result) {
      if (isGrabModeRefusal(reply)) {
        if (!this.grabRefusedSince) {
          this.grabRefusedSince = Date.now();
          await new Promise((r) => setTimeout(r, 100));
        } else if (Date.now() - this.grabRefusedSince > 1000) {
          // Someone switched grab mode off (another client): switch it on again.
          // A fresh count: the first grab after it may still be refused.
          s.grabEnabled = false;
          this.grabRefusedSince = 0;
          this.client.enableGrab();
        }
      } else if (reply.error === DEVICE_NOT_CONNECTED) {
        this.kick('status');
      }
      return;
    }
    this.grabRefusedSince = 0;
    s.applyGrab(reply);
  }

  async pollBci() {
    const reply = await this.askSlot('bci');
    if (reply?.result) this.state.applyBci(reply);
  }

  async pollSpectrum() {
    const reply = await this.askSlot('lastspectrum');
    if (reply?.result && Array.isArray(reply.spectrum)) this.state.applySpectrum(reply);
  }

  async pollRhythms() {
    const reply = await this.askSlot('rhythmshistory');
    if (reply?.result && Array.isArray(reply.history) && reply.history.length) this.state.applyRhythms(reply.history);
  }

  async pollDevices() {
    const reply = await this.askSlot('listdevices');
    if (reply?.result) this.state.applyDevices(reply.devices);
  }
}
