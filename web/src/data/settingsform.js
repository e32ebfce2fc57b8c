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
