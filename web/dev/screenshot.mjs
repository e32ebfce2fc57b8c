#!/usr/bin/env node
// Development helper: opens the page in Debian's chromium and saves
// screenshots of each tab (to look at the layout against the dev mock).
//   node dev/screenshot.mjs http://127.0.0.1:6336/?ws=1336 /tmp/shots [light]

import { chromium } from 'playwright-core';
import { mkdir } from 'node:fs/promises';

const [url = 'http://127.0.0.1:6336/?ws=1336', out = '/tmp/kelvora-shots', scheme = 'dark'] = process.argv.slice(2);
await mkdir(out, { recursive: true });
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, colorScheme: scheme });
page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') console.log('console:', m.text()); });
page.on('pageerror', (e) => console.log('pageerror:', e.message));
await page.goto(url);
await page.waitForSelector('.conn-badge[data-state="online"]', { timeout: 10000 });
if (!(await page.evaluate(() => window.kelvoraApp.running))) {
  await page.goto(`${url}#/devices`);
  await page.getByRole('button', { name: /^Search/ }).click();
  await page.getByRole('row', { name: /GeneratorDevice/ }).getByRole('button', { name: 'Start' }).click({ timeout: 15000 });
  await page.waitForFunction(() => window.kelvoraApp.running, null, { timeout: 15000 });
}
await page.waitForTimeout(2500);
for (const tab of ['devices', 'live', 'spectrum', 'recordings', 'settings']) {
  await page.evaluate((t) => { location.hash = `#/${t}`; }, tab);
  await page.waitForTimeout(tab === 'live' ? 4000 : 1500);
  await page.screenshot({ path: `${out}/${tab}-${scheme}.png` });
}
await browser.close();
console.log(`screenshots in ${out}`);
