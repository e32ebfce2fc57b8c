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

// Auto scale: a swing fills at most 1 ÷ HEADROOM of its half lane, so
// neighbouring traces keep apart; a scale once chosen stays while the swing
// fills no more than 1 ÷ KEEP_ABOVE of it and no less than
// 1 ÷ (HEADROOM × KEEP_BELOW), so a swing near a preset does not flip the
// scale back and forth.
const HEADROOM = 1.5;
const KEEP_ABOVE = 1.2;
const KEEP_BELOW = 2.5;

/**
 * The scale (µV filling half a lane) for a typical swing of `amplitude` µV:
 * the smallest preset with HEADROOM, or `current` while it still fits well.
 */
export function scaleFor(amplitude, current = 0) {
  if (!(amplitude > 0)) return 0;
  if (current > 0 && current >= amplitude * KEEP_ABOVE && current <= amplitude * HEADROOM * KEEP_BELOW) return current;
  const needed = amplitude * HEADROOM;
  return SCALE_PRESETS.find((p) => p >= needed) ?? Math.ceil(needed / 1000) * 1000;
}
