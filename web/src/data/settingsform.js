// The settings form from the program's capability list ("getallsettings").

/**
 * Whether a setting is shown, from its "visibleBound" conditions, e.g.
 * "AdvancedSettings:true", "SignalType:!Random&&!ECG",
 * "SignalType:DoubleSine|ModulatedSine"; conditions joined by ";" must all hold.
 * @param {string|undefined} bound
 * @param {(name: string) => unknown} valueOf current value of another setting
 */
export function isVisible(bound, valueOf) {
  if (!bound) return true;
  return bound.split(';').every((condition) => {
    const colon = condition.indexOf(':');
    if (colon < 0) return true;
    const name = condition.slice(0, colon).trim();
    const expected = condition.slice(colon + 1).trim();
    const actual = String(valueOf(name) ?? '').toLowerCase();
    if (expected.includes('&&')) {
      return expected.split('&&').every((term) => matchTerm(term.trim(), actual));
    }
    return expected.split('|').some((term) => matchTerm(term.trim(), actual));
  });
}

function matchTerm(term, actual) {
  if (term.startsWith('!')) return term.slice(1).toLowerCase() !== actual;
  return term.toLowerCase() === actual;
}

/** "2.DataProcessing" → "Data processing". */
export function categoryTitle(setting) {
  if (setting.categoryTranslated) return setting.categoryTranslated;
  const raw = String(setting.category || 'Other').replace(/^\d+\./, '');
  const words = raw.replace(/([a-z])([A-Z])/g, '$1 $2').toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** "StartDeviceSearchOnStartup" → "Start device search on startup". */
export function settingTitle(setting) {
  if (setting.nameTranslated) return setting.nameTranslated;
  const words = String(setting.name).replace(/([a-z0-9])([A-Z])/g, '$1 $2').replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2');
  const lower = words.split(' ').map((w, i) => (i > 0 && /^[A-Z][a-z]/.test(w) ? w.toLowerCase() : w)).join(' ');
  return lower;
}

/**
 * Groups settings by category in the program's order (categories sort by their
 * number prefix).
 * @param {object[]} settings
 * @returns {{title: string, items: object[]}[]}
 */
export function groupSettings(settings) {
  const groups = new Map();
  for (const s of settings) {
    const key = String(s.category || '9.Other');
    if (!groups.has(key)) groups.set(key, { key, title: categoryTitle(s), items: [] });
    groups.get(key).items.push(s);
  }
  return [...groups.values()].sort((a, b) => a.key.localeCompare(b.key, undefined, { numeric: true }));
}

/**
 * The text sent with "setsettings" for a value from a form control.
 * @param {object} setting
 * @param {string|boolean} raw
 * @returns {{ok: true, text: string}|{ok: false, error: string}}
 */
export function settingText(setting, raw) {
  switch (setting.type) {
    case 'bool':
      return { ok: true, text: raw === true || raw === 'true' ? 'true' : 'false' };
    case 'int':
    case 'float':
    case 'double': {
      const text = String(raw).trim().replace(',', '.');
      const value = Number(text);
      if (text === '' || !Number.isFinite(value)) return { ok: false, error: 'Enter a number' };
      if (setting.type === 'int' && !Number.isInteger(value)) return { ok: false, error: 'Enter a whole number' };
      if (typeof setting.min === 'number' && value < setting.min) return { ok: false, error: `At least ${setting.min}` };
      if (typeof setting.max === 'number' && value > setting.max) return { ok: false, error: `At most ${setting.max}` };
      return { ok: true, text: String(value) };
    }
    default:
      return { ok: true, text: String(raw) };
  }
}

/** The filter settings: edited in the Filters panel only (one place for the filters). */
export const FILTER_SETTINGS = new Set(['HPF', 'LPF', 'BSF', 'BSF2']);
/** Settings that mean something on one platform only. */
const PLATFORM_SETTINGS = { StartWithWindows: 'windows' };
/** The category of the switch that offers the virtual devices. */
const VIRTUAL_CATEGORY = /^\d*\.?VirtualDevices$/;

/**
 * The platform the page runs on, from the browser: "windows", "mac", "linux"
 * or "" when unknown. The page and the program share the machine (the
 * program serves loopback peers only unless remote access is set up), and no
 * reply of the program names its platform.
 * @param {{userAgentData?: {platform?: string}, platform?: string, userAgent?: string}} nav
 */
export function platformOf(nav) {
  const text = `${nav?.userAgentData?.platform || ''} ${nav?.platform || ''} ${nav?.userAgent || ''}`.toLowerCase();
  if (text.includes('win')) return 'windows';
  if (text.includes('mac')) return 'mac';
  if (text.includes('linux') || text.includes('x11')) return 'linux';
  return '';
}

/**
 * A unit as the page spells it: µV, never "mkV"; the program's "!-" marks
 * (a unit not to translate) left out.
 * @param {object} setting
 */
export function unitText(setting) {
  const clean = (t) => String(t || '').replace(/^!-/, '').replace(/mkV/g, 'µV').replace(/\buV\b/g, 'µV');
  return [clean(setting.prefixTranslated || setting.prefix), clean(setting.suffixTranslated || setting.suffix)].filter(Boolean).join(' ');
}

/**
 * The groups of the program-settings form: the filters left out (the Filters
 * panel edits them), settings of another platform left out, and the switch
 * that offers the virtual devices in one "Virtual devices" group with the
 * generator's and the player's settings.
 * @param {{settings: object[], virtualDeviceSettings: object[]}} all
 * @param {{platform?: string}} [where]
 * @returns {{title: string, items: object[]}[]}
 */
export function formGroups(all, { platform = '' } = {}) {
  const keep = (s) => !FILTER_SETTINGS.has(s.name) && !(PLATFORM_SETTINGS[s.name] && platform && PLATFORM_SETTINGS[s.name] !== platform);
  const general = all.settings.filter((s) => keep(s) && !VIRTUAL_CATEGORY.test(String(s.category || '')));
  const virtualSwitches = all.settings.filter((s) => keep(s) && VIRTUAL_CATEGORY.test(String(s.category || '')));
  const groups = groupSettings(general);
  const virtualItems = [...virtualSwitches, ...all.virtualDeviceSettings.map((s) => ({ ...s, virtual: true }))];
  if (virtualItems.length) groups.push({ key: 'VirtualDevices', title: 'Virtual devices', items: virtualItems });
  return groups;
}

/**
 * An index name as shown: first letter upper case, short names (band indexes
 * such as "smr") in capitals, so built-in and custom names read alike.
 * @param {string} name
 */
export function indexTitle(name) {
  const text = String(name || '').trim();
  if (!text) return '';
  if (/^[a-z]{2,3}$/i.test(text)) return text.toUpperCase();
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The clinical view when the program does not say otherwise. */
export const CLINICAL_DEFAULT = { uvPerMm: 7, mmPerS: 30 };

/**
 * The clinical view's scale as the program's settings have it: µV per mm of
 * height ("VisualYScale") and mm of width per second ("VisualXSeconds").
 * @param {{settings: object[]}} all
 * @returns {{uvPerMm: number, mmPerS: number}}
 */
export function displaySettingsOf(all) {
  const value = (name, fallback) => {
    const v = Number(all?.settings?.find((s) => s.name === name)?.value);
    return Number.isFinite(v) && v > 0 ? v : fallback;
  };
  return { uvPerMm: value('VisualYScale', CLINICAL_DEFAULT.uvPerMm), mmPerS: value('VisualXSeconds', CLINICAL_DEFAULT.mmPerS) };
}

/**
 * Beneath a field whose value was not taken: what was typed, the reason as
 * the program or the form gives it (whatever its text), and the value the
 * program keeps, or that it keeps none.
 * @param {unknown} typed
 * @param {string} reason
 * @param {unknown} kept the setting's value in the program
 */
export function notSavedText(typed, reason, kept) {
  const why = String(reason ?? '').trim() || 'the program refused this value';
  const sentence = /[.!?…]$/.test(why) ? why : `${why}.`;
  const value = kept === null || kept === undefined ? '' : String(kept);
  const keeps = value.trim() ? `The program keeps “${value}”.` : 'The program keeps no value: none is set.';
  return `“${typed}” was not saved: ${sentence} ${keeps}`;
}
