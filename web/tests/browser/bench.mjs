#!/usr/bin/env node
// Frame-time benchmark of the live traces: the page's "?bench=CxRATE" mode
// feeds the drawing code from an in-page generator (no program needed).
// Serve the built page (e.g. `npm run mock`) and give its address:
//   KV_BROWSER_BASE_URL=http://127.0.0.1:6336/ node tests/browser/bench.mjs
// Prints "name value unit" lines.

import { launch } from './lib.mjs';

const base = process.env.KV_BROWSER_BASE_URL || 'http://127.0.0.1:6336/';
const configs = (process.env.KV_BENCH || '8x1000,32x1000').split(',');
const browser = await launch();
const page = browser.context.pages()[0] ?? await browser.context.newPage();
const pct = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};
try {
  for (const config of configs) {
    const url = new URL(base);
    url.searchParams.set('bench', config);
    url.hash = '#/live';
    await page.goto(url.toString());
    await page.waitForTimeout(2000); // warm-up, then 10 s measured
    await page.evaluate(() => { window.kelvoraBench.frames.length = 0; window.kelvoraBench.scripts.length = 0; });
    await page.waitForTimeout(10000);
    const { frames, scripts } = await page.evaluate(() => window.kelvoraBench);
    const dropped = frames.filter((f) => f > 16.7 * 1.5).length;
    const name = `traces_${config}_10s`;
    console.log(`${name}_frame_p50 ${pct(frames, 50).toFixed(1)} ms`);
    console.log(`${name}_frame_p95 ${pct(frames, 95).toFixed(1)} ms`);
    console.log(`${name}_frame_p99 ${pct(frames, 99).toFixed(1)} ms`);
    console.log(`${name}_script_p95 ${pct(scripts, 95).toFixed(2)} ms`);
    console.log(`${name}_dropped ${dropped} frames_of_${frames.length}`);
  }
} finally {
  await browser.close();
}
