// Colours that canvases need, read from the CSS custom properties of the
// current theme (light or dark, from prefers-color-scheme).

const CHANNEL_VARS = 8;

export function themeColors() {
  const style = getComputedStyle(document.documentElement);
  const get = (name) => style.getPropertyValue(name).trim();
  return {
    channels: Array.from({ length: CHANNEL_VARS }, (_, i) => get(`--ch${i}`)),
    grid: get('--grid'),
    gridStrong: get('--grid-strong'),
    text: get('--text-muted'),
    marker: get('--marker'),
    background: get('--bg'),
    surface: get('--surface'),
    unrecorded: get('--unrecorded'),
    paused: get('--average'),
    cursor: get('--accent'),
    bands: ['--band-delta', '--band-theta', '--band-alpha', '--band-beta', '--band-gamma'].map(get),
    accent: get('--accent'),
    good: get('--good'),
    average: get('--average'),
    bad: get('--bad'),
  };
}

export function channelColor(colors, index) {
  return colors.channels[index % colors.channels.length];
}

/** Calls `fn` when the colour scheme changes. */
export function onThemeChange(fn) {
  const query = window.matchMedia?.('(prefers-color-scheme: dark)');
  query?.addEventListener?.('change', fn);
}
