// Settings tab: filters, montage and storage time of the current slot, then
// the program's visible settings as a grouped form.

import { h, setChildren, setText, select } from '../ui/dom.js';
import { isVisible, formGroups, settingText, settingTitle, unitText, platformOf, notSavedText } from '../data/settingsform.js';
import { filterProblems } from '../data/halfrate.js';

const HPF_CHOICES = [[0, 'Off'], [0.5, '0.5 Hz'], [1, '1 Hz'], [2, '2 Hz']];
const LPF_CHOICES = [[30, '30 Hz'], [40, '40 Hz'], [45, '45 Hz'], [0, 'Off']];
const BSF_CHOICES = [[50, '50 Hz'], [60, '60 Hz'], [0, 'Off']];

export class SettingsView {
  /** @param {import('../app.js').App} app */
  constructor(app) {
    this.app = app;
    this.all = null;
    this.refused = new Set();
    /** Why the last change of a setting was not kept, by name: shown until the next change. */
    this.errors = new Map();
    /** What the program said of a value it kept (its answer's "note"), by name: shown until the next change. */
    this.notes = new Map();
    this.filterSelects = {
      HPF: this.filterSelect('HPF', 'High-pass', HPF_CHOICES),
      LPF: this.filterSelect('LPF', 'Low-pass', LPF_CHOICES),
      BSF: this.filterSelect('BSF', 'Notch', BSF_CHOICES),
    };
    this.bsf2 = h('p.hint', { hidden: true });
    this.filterWarning = h('div.inline-warning.filter-warning', { role: 'status', hidden: true });
    this.filterSlot = h('span.muted');
    this.montageInput = h('input#montage', { type: 'text', spellcheck: false, autocomplete: 'off' });
    this.montageNote = h('p.hint');
    this.storageInput = h('input#storage', { type: 'number', min: 1, max: 3600, step: 1 });
    this.form = h('div.settings-form');

    this.el = h('div.view.settings-view', null,
      h('div.settings-top', null,
        h('section.panel', { 'aria-labelledby': 'flt-title' },
          h('div.panel-head', null, h('h2#flt-title', null, 'Filters ', this.filterSlot)),
          h('div.filter-row', null, Object.values(this.filterSelects).map((f) => f.label)),
          this.bsf2,
          this.filterWarning,
          h('button.btn', { type: 'button', onclick: () => app.commands.resetFilters() }, 'Reset to defaults')),
        h('section.panel', { 'aria-labelledby': 'mon-title' },
          h('div.panel-head', null, h('h2#mon-title', null, 'Montage')),
          h('label.field', { for: 'montage' }, h('span', null, 'Channel names, separated by commas')),
          h('div.field-row', null, this.montageInput, h('button.btn', { type: 'button', onclick: () => this.applyMontage() }, 'Apply')),
          this.montageNote),
        h('section.panel', { 'aria-labelledby': 'st-title' },
          h('div.panel-head', null, h('h2#st-title', null, 'Data kept in memory')),
          h('label.field', { for: 'storage' }, h('span', null, 'Storage time, 1 to 3600 s (all slots)')),
          h('div.field-row', null, this.storageInput, h('button.btn', { type: 'button', onclick: () => this.applyStorage() }, 'Apply')))),
      h('section.panel', { 'aria-labelledby': 'prog-title' },
        h('div.panel-head', null, h('h2#prog-title', null, 'Program settings'), h('button.btn', { type: 'button', onclick: () => this.refresh() }, 'Reload')),
        this.form));

    app.on('filters', () => this.renderFilters());
    app.on('status', () => { this.renderFilters(); this.renderMontage(); });
    app.on('slot', () => { this.renderFilters(); this.renderMontage(true); });
    app.on('connected', () => { if (app.route === 'settings') this.refresh(); });
    this.renderFilters();
    this.renderMontage();
  }

  filterSelect(kind, text, choices) {
    const sel = select(choices, choices[0][0], { onchange: async (e) => {
      sel.disabled = true;
      const ok = await this.app.commands.setFilter(kind, e.target.value);
      sel.disabled = false;
      if (!ok) this.renderFilters(); // back to the value the program has
    } });
    const label = h('label.field', null, h('span', null, text), sel);
    return { sel, label, choices };
  }

  onShow() {
    this.refresh();
  }

  renderFilters() {
    const f = this.app.filters;
    setText(this.filterSlot, `· ${this.app.slotName}`);
    for (const [kind, { sel }] of Object.entries(this.filterSelects)) {
      const value = f ? Number(f[kind]) : NaN;
      sel.disabled = !this.app.connection.online || !f;
      if (!Number.isFinite(value)) continue;
      if (![...sel.options].some((o) => Number(o.value) === value)) {
        sel.append(h('option', { value: String(value) }, `${value} Hz`));
      }
      if (document.activeElement !== sel) sel.value = [...sel.options].find((o) => Number(o.value) === value).value;
    }
    const bsf2 = f ? Number(f.BSF2) : 0;
    this.bsf2.hidden = !(bsf2 > 0);
    setText(this.bsf2, `Second notch at ${bsf2} Hz (setting BSF2).`);
    // A filter at or above half the rate does nothing, crossed ones leave
    // nothing: say so, not "saved".
    const rate = this.app.running ? Number(this.app.status?.currentFrequency) || 0 : 0;
    const above = filterProblems(f, rate);
    this.filterWarning.hidden = !above.length;
    setChildren(this.filterWarning, above.map((a) => h('p', { dataset: { kind: a.kind } }, a.text)));
  }

  renderMontage(force = false) {
    const names = this.app.running ? this.app.status?.currentChannelsNames || [] : [];
    const text = names.join(', ');
    if (force || (document.activeElement !== this.montageInput && this.montageShown !== text)) {
      this.montageInput.value = text;
      this.montageShown = text;
    }
    this.montageInput.disabled = !this.app.running;
    setText(this.montageNote, this.app.running
      ? `${names.length} channels. Renaming is refused while recording.`
      : 'Start a device to rename its channels.');
  }

  async applyMontage() {
    const names = this.montageInput.value.split(',').map((s) => s.trim());
    if (await this.app.commands.setMontage(names)) this.montageShown = '';
  }

  async applyStorage() {
    const typed = this.storageInput.value;
    const value = Number(typed);
    if (!Number.isInteger(value) || value < 1 || value > 3600) {
      this.storageInput.value = this.storageShown ?? '';
      this.app.notify({ kind: 'error', title: 'Storage time must be a whole number from 1 to 3600 seconds', detail: `“${typed}” was not saved; the program keeps ${this.storageShown ?? 'its value'} s.` });
      return;
    }
    if (await this.app.commands.setStorageTime(value)) this.storageShown = String(value);
    else this.storageInput.value = this.storageShown ?? '';
  }

  async refresh() {
    const storage = await this.app.commands.getStorageTime();
    if (storage !== null) this.storageShown = String(storage);
    if (storage !== null && document.activeElement !== this.storageInput) this.storageInput.value = String(storage);
    const all = await this.app.commands.getAllSettings();
    if (!all) {
      if (!this.all) setChildren(this.form, h('p.empty', null, 'The settings could not be read.'));
      return;
    }
    this.all = all;
    this.renderForm();
  }

  valueOf(name) {
    const find = (list) => list.find((s) => s.name === name);
    return (find(this.all.settings) || find(this.all.virtualDeviceSettings))?.value;
  }

  renderForm() {
    const groups = formGroups(this.all, { platform: platformOf(navigator) });
    setChildren(this.form,
      h('p.hint', null, 'The filters are set in the Filters panel above; the program keeps them as its defaults.'),
      groups.map((g) => {
        const items = g.items.filter((s) => isVisible(s.visibleBound, (n) => this.valueOf(n)));
        if (!items.length) return null;
        return h('fieldset.settings-group', null, h('legend', null, g.title), items.map((s) => this.control(s)));
      }));
  }

  control(setting) {
    const id = `set-${setting.virtual ? 'v-' : ''}${setting.name}`;
    const title = settingTitle(setting);
    const readOnly = setting.readOnly === true || this.refused.has(setting.name);
    const description = setting.description || setting.Description || '';
    const unit = unitText(setting);
    const error = h('span.field-error', { role: 'alert' }, this.errors.get(setting.name) || this.notes.get(setting.name) || '');
    let input;
    if (setting.type === 'bool') {
      input = h('input', { id, type: 'checkbox', checked: setting.value === true, disabled: readOnly });
    } else if (setting.type === 'Enum' && Array.isArray(setting.enum)) {
      const labels = Array.isArray(setting.enumTranslations) ? setting.enumTranslations : setting.enum;
      input = select(setting.enum.map((e, i) => [e, labels[i] || e]), setting.value, { id, disabled: readOnly });
    } else if (['int', 'float', 'double'].includes(setting.type)) {
      input = h('input', { id, type: 'number', value: String(setting.value ?? ''), min: setting.min, max: setting.max, step: setting.step ?? 'any', disabled: readOnly });
      if (setting.Suggestions) {
        const list = h('datalist', { id: `${id}-list` }, setting.Suggestions.split(',').map((s) => h('option', { value: s.trim() })));
        input.setAttribute('list', `${id}-list`);
        input = h('span', null, input, list);
      }
    } else if (setting.specialType === 'Multiline') {
      input = h('textarea', { id, rows: 3, disabled: readOnly }, String(setting.value ?? ''));
    } else {
      input = h('input', { id, type: 'text', value: String(setting.value ?? ''), disabled: readOnly, placeholder: setting.Placeholder || '' });
    }
    const field = input.tagName === 'SPAN' ? input.firstChild : input;
    field.addEventListener('change', () => this.save(setting, field, error));
    return h('div.setting', { class: setting.type === 'bool' ? 'setting-bool' : '' },
      h('label', { for: id }, title, unit ? h('span.unit', null, ` (${unit})`) : null),
      input,
      description && description !== title ? h('p.hint', null, description) : null,
      readOnly && this.refused.has(setting.name) ? h('p.hint', null, 'The program does not accept changes to this setting.') : null,
      error);
  }

  /**
   * A value that is not kept never stays in its field: the field shows the
   * program's value again, and beneath it why the typed one was not taken.
   */
  async save(setting, field, error) {
    const raw = field.type === 'checkbox' ? field.checked : field.value;
    const text = settingText(setting, raw);
    if (!text.ok) {
      this.showValue(field, setting.value);
      this.errors.set(setting.name, notSavedText(raw, text.error, setting.value));
      setText(error, this.errors.get(setting.name));
      return;
    }
    this.errors.delete(setting.name);
    this.notes.delete(setting.name);
    setText(error, '');
    field.disabled = true;
    const reply = await this.app.commands.setSetting(setting.name, text.text, setting.virtual);
    field.disabled = false;
    if (!reply) {
      this.showValue(field, setting.value);
      return;
    }
    const title = settingTitle(setting);
    if (!reply.result) {
      this.showValue(field, setting.value);
      this.errors.set(setting.name, notSavedText(raw, reply.error, setting.value));
      if (!reply.error) this.refused.add(setting.name);
    } else if (reply.note) {
      // Kept, with a word on it (a number put at the end of its range, a
      // file the EDF player cannot use): said here and beneath the field.
      this.notes.set(setting.name, reply.note);
      const as = 'value' in reply ? ` as ${reply.value}` : '';
      this.app.notify({ kind: 'warning', key: 'setting-saved', title: `${title} saved${as}`, detail: reply.note });
    } else if (setting.virtual && this.app.running) {
      // The running device keeps the settings it started with (a recording
      // stays true to its header): they apply at its next start.
      this.app.notify({ kind: 'info', key: 'setting-saved', title: `${title} saved: it applies when the device starts again`,
        detail: `The device running on ${this.app.slotName} keeps its old setting. Devices: "Search again", then Start, applies it now.` });
    } else {
      this.app.notify({ kind: 'success', key: 'setting-saved', title: `${title} saved` });
    }
    await this.refresh();
  }

  showValue(field, value) {
    if (field.type === 'checkbox') field.checked = value === true;
    else field.value = String(value ?? '');
  }
}
