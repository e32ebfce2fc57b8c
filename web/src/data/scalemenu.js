// The amplitude scale presets and what the Scale menu shows for a view.

export const SCALE_PRESETS = [10, 25, 50, 100, 200, 500, 1000];

/**
 * What the Scale menu shows for a view: the chosen value, the text of the
 * Auto entry, and the text of a value that is not a preset (clinical mode or
 * an autoscale between presets).
 * @param {{scale: number|'auto', autoScale: number, clinical: boolean}} view
 * @returns {{value: string, autoLabel: string, custom: string}}
 */
export function scaleMenu(view) {
  const autoLabel = view.scale === 'auto' && !view.clinical ? `Auto (${view.autoScale} µV)` : 'Auto';
  if (view.scale === 'auto') return { value: 'auto', autoLabel, custom: '' };
  const preset = SCALE_PRESETS.includes(view.scale);
  const custom = view.clinical ? `${view.scale} µV (clinical)` : preset ? '' : `${view.scale} µV`;
  return { value: String(view.scale), autoLabel, custom };
}
