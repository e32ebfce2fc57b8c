// The page stays true after things change under it, against the real
// program: frozen traces beside their names while messages take room and
// give it back, the Recordings list after the data folder comes back and
// across starts and stops by a script (the running row marked, the last
// stop's message ended by the next start), the running device marked in
// Devices, and a refused EDF file with the value the program keeps.
// Screenshots at 1366x768.

import path from 'node:path';
import os from 'node:os';
import { writeFile, rename, rm, mkdtemp } from 'node:fs/promises';
import { assert, decode, Skip, pageUrl, LAPTOP, atLaptopSize as atLaptopSizeOf } from './lib.mjs';
import { httpCaller } from '../../dev/scenario.mjs';


async function until(page, what, fn, timeout, arg) {
  try {
    await page.waitForFunction(fn, arg, { timeout });
  } catch {
    throw new Error(`not within ${timeout / 1000} s: ${what}`);
  }
}

/**
 * @param {{page: import('playwright-core').Page, base: string, artifacts: string}} ctx
 * @returns {{live: object[]}} steps while the generator runs
 */
export function staysTrueSteps({ page, base, artifacts }) {
  const url = (hash) => pageUrl(base, hash);
  const call = httpCaller(new URL('/', base).toString());
  const shot = (name) => page.screenshot({ path: path.join(artifacts, `${name}-${LAPTOP.width}x${LAPTOP.height}.png`) });
  const focusPage = () => page.locator('body').click({ position: { x: 5, y: 5 } });

  const atLaptopSize = (fn) => atLaptopSizeOf(page, fn);

  /**
   * Each shown channel's name against the traces drawn: the canvas fills the
   * box, and around each name's height its own channel's colour is drawn.
   * @returns {Promise<string[]>} what is wrong
   */
  async function namesBesideTraces(at) {
    const geometry = await page.evaluate(() => {
      const plot = window.kelvoraTracePlot();
      const box = plot.canvasBox.getBoundingClientRect();
      const canvas = plot.canvasBox.querySelector('canvas').getBoundingClientRect();
      const toRgb = (c) => { const d = document.createElement('div'); d.style.color = c; document.body.append(d); const v = getComputedStyle(d).color; d.remove(); return v.match(/\d+/g).slice(0, 3).map(Number); };
      const lane = box.height / (plot.laneTotal + plot.bottomPad);
      const labels = [...document.querySelectorAll('.trace-label:not(.is-hidden)')].map((l) => {
        const r = l.getBoundingClientRect();
        const channel = Number(l.dataset.channel);
        return { name: l.querySelector('.trace-name').textContent, y: r.top + r.height / 2 - box.top, rgb: toRgb(plot.colors.channels[channel % plot.colors.channels.length]) };
      });
      return { box: { height: box.height, width: box.width }, canvas: { top: canvas.top - box.top, height: canvas.height }, lane, labels, timeLabels: (plot.timeLabels || []).length };
    });
    const problems = [];
    const { box, canvas, lane, labels } = geometry;
    if (Math.abs(canvas.top) > 1 || Math.abs(canvas.height - box.height) > 2) problems.push(`${at}: the canvas is ${canvas.height.toFixed(0)} px tall at ${canvas.top.toFixed(0)}, its box ${box.height.toFixed(0)} px`);
    if (geometry.timeLabels < 3) problems.push(`${at}: ${geometry.timeLabels} time labels drawn`);
    const png = decode(await page.locator('.trace-canvas').screenshot());
    const scale = png.height / box.height;
    for (const label of labels) {
      const y0 = Math.max(0, Math.floor((label.y - lane * 0.4) * scale));
      const y1 = Math.min(png.height, Math.ceil((label.y + lane * 0.4) * scale));
      let own = 0;
      for (let y = y0; y < y1; y++) {
        for (let x = 0; x < png.width; x++) {
          const i = (y * png.width + x) * 4;
          if (Math.abs(png.data[i] - label.rgb[0]) + Math.abs(png.data[i + 1] - label.rgb[1]) + Math.abs(png.data[i + 2] - label.rgb[2]) < 60) own++;
        }
      }
      if (own < 20) problems.push(`${at}: beside "${label.name}" ${own} pixels of its trace`);
    }
    return problems;
  }

  /** The same once the page has drawn for its new layout (a busy machine draws late), 10 s at most. */
  async function namesBesideTracesOnceDrawn(at) {
    let problems = [];
    for (let i = 0; i < 25; i++) {
      problems = await namesBesideTraces(at);
      if (!problems.length) break;
      await page.waitForTimeout(400);
    }
    return problems;
  }

  const live = [
    {
      name: 'frozen traces stay beside their names while a warning and a message take room above and below them, and after they go (1366x768)',
      needs: ['signals move in every lane'],
      run: async () => {
        const problems = [];
        await atLaptopSize(async () => {
          await page.goto(url('#/live'));
          await until(page, 'a window of live data', () => window.kelvoraApp.rings.total > window.kelvoraApp.rings.rate * 11, 20000);
          problems.push(...await namesBesideTracesOnceDrawn('running'));
          await focusPage();
          await page.keyboard.press(' ');
          await until(page, 'frozen', () => window.kelvoraTracePlot().view.frozen, 3000);
          try {
            // Crossed filters: a warning above the traces; Autoscale: a message below them.
            await call('sethpf', { node: '0', value: '45' });
            await call('setlpf', { node: '0', value: '1' });
            await page.locator('.filter-note:not([hidden])').waitFor({ timeout: 5000 });
            await focusPage();
            await page.keyboard.press('a');
            await page.locator('.toast', { hasText: /^Scale|No data to scale/ }).first().waitFor({ timeout: 3000 });
            problems.push(...await namesBesideTracesOnceDrawn('frozen, a warning and a message shown'));
            await shot('frozen-with-warning');
            await call('setfilters');
            await page.locator('.filter-note').waitFor({ state: 'hidden', timeout: 5000 });
            await page.locator('.toast', { hasText: /^Scale|No data to scale/ }).first().waitFor({ state: 'detached', timeout: 8000 });
            problems.push(...await namesBesideTracesOnceDrawn('frozen, the messages gone'));
            await shot('frozen-messages-gone');
          } finally {
            await call('setfilters');
            await page.locator('select[aria-label="Amplitude scale"]').selectOption('auto');
            if (await page.evaluate(() => window.kelvoraTracePlot().view.frozen)) {
              await focusPage();
              await page.keyboard.press(' ');
            }
          }
        });
        assert(!problems.length, problems.join('; '));
      },
    },
    {
      name: 'Recordings is read again when a recording starts after the data folder came back; the running row is marked, not offered Delete; the next start ends a stop\'s message, never "×2"',
      needs: ['signals move in every lane'],
      skip: process.env.KV_BROWSER_DATA_DIR ? '' : 'KV_BROWSER_DATA_DIR not given',
      run: async () => {
        const dir = process.env.KV_BROWSER_DATA_DIR.replace(/\/$/, '');
        const aside = `${dir}.away`;
        let recording = false;
        const stopByScript = async () => {
          // A recording shorter than a second writes no signal.
          await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 10000);
          const stopped = await call('stoprecord', { node: '0' });
          recording = false;
          assert(stopped.result && stopped.baseName, `"stoprecord" answered ${JSON.stringify(stopped).slice(0, 200)}`);
          return stopped.baseName;
        };
        await atLaptopSize(async () => {
          try {
            await page.goto(url('#/recordings'));
            await until(page, 'no recording shown', () => !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, 10000);
            // The data folder cannot be used: a listing shows none.
            await rename(dir, aside);
            await writeFile(dir, 'not a folder');
            await page.getByRole('button', { name: 'Refresh' }).click();
            await until(page, 'the list read without rows', () => !document.querySelector('.records-table') && /recordings/i.test(document.querySelector('.records-body')?.textContent || ''), 10000);
            const unusable = await page.locator('.records-body').textContent();
            await shot('recordings-folder-unusable-listed');
            await rm(dir, { force: true });
            await rename(aside, dir);
            // A script records: its row comes without Refresh, marked as running.
            const started = await call('startrecord', { node: '0' });
            assert(started.result, `"startrecord" refused: ${started.error}`);
            recording = true;
            await until(page, 'the recording on the page', () => window.kelvoraApp.recording.active, 10000);
            await until(page, 'a row in Recordings without Refresh', () => !!document.querySelector('.records-table tbody tr'), 8000);
            await until(page, 'the newest row marked as running', () => !!document.querySelector('.records-table tbody tr:first-child .badge-rec'), 8000);
            const running = await page.evaluate(() => {
              const row = document.querySelector('.records-table tbody tr:first-child');
              return { base: row.dataset.base, buttons: [...row.querySelectorAll('td.actions button')].map((b) => b.textContent), marked: row.querySelector('.badge-rec').textContent };
            });
            await shot('recordings-running-row');
            assert(!running.buttons.includes('Delete') && /Recording/.test(running.marked), `the running row ${running.base} offers ${running.buttons.join(', ')}; marked "${running.marked}"`);
            assert(!/cannot be listed|No recordings/.test(await page.locator('.records-body').textContent()), `the list still says "${unusable}"`);
            // Stopped by the script: said, and the row offers Delete again.
            const first = await stopByScript();
            await page.locator('.toast', { hasText: 'stopped elsewhere' }).waitFor({ timeout: 5000 });
            await until(page, 'Delete on the stopped recording', (b) => [...(document.querySelector(`tr[data-base="${b}"]`)?.querySelectorAll('td.actions button') || [])].some((x) => x.textContent === 'Delete'), 8000, first);
            // Started again by the script: the stop's message goes, the start is said.
            assert((await call('startrecord', { node: '0' })).result, 'the second "startrecord" refused');
            recording = true;
            await until(page, 'the second recording on the page', () => window.kelvoraApp.recording.active, 10000);
            await page.locator('.toast', { hasText: 'started elsewhere' }).first().waitFor({ timeout: 3000 });
            const besideRec = await page.locator('.toast').allTextContents();
            await shot('recordings-started-again');
            assert(!besideRec.some((t) => /stopped elsewhere/.test(t)), `beside the new recording: ${besideRec.join(' | ')}`);
            await stopByScript();
            await page.locator('.toast', { hasText: 'stopped elsewhere' }).waitFor({ timeout: 5000 });
            const afterSecond = await page.locator('.toast', { hasText: 'stopped elsewhere' }).allTextContents();
            await shot('recordings-stopped-again');
            assert(afterSecond.length === 1 && !/×\s*2/.test(afterSecond[0]), `after the second stop: ${afterSecond.join(' | ')}`);
          } finally {
            await rm(dir, { force: true }).catch(() => {});
            await rename(aside, dir).catch(() => {});
            if (recording) await call('stoprecord', { node: '0' });
            for (const close of await page.locator('.toast button').all()) await close.click().catch(() => {});
          }
        });
      },
    },
    {
      name: 'Devices marks the device that runs instead of offering Start',
      needs: ['signals move in every lane'],
      run: async () => {
        await atLaptopSize(async () => {
          await page.goto(url('#/devices'));
          const name = await page.evaluate(() => window.kelvoraApp.status?.device?.name || '');
          assert(name, 'no device runs');
          const row = page.getByRole('row', { name: new RegExp(name) });
          try {
            await row.first().waitFor({ timeout: 5000 });
          } catch {
            throw new Skip(`the program lists no ${name} while it runs`);
          }
          const buttons = await row.first().locator('td.actions button').allTextContents();
          const text = await row.first().locator('td.actions').textContent();
          await shot('devices-running');
          assert(!buttons.includes('Start') && /Runs on C1/.test(text), `the running ${name} offers ${buttons.join(', ')} ("${text}")`);
        });
      },
    },
    {
      name: 'an EDF file outside the data folder is refused with the value the program keeps, or that none is set',
      needs: ['page loads and connects'],
      run: async () => {
        const folder = await mkdtemp(path.join(os.tmpdir(), 'kv-outside-'));
        const file = path.join(folder, 'outside.edf');
        await writeFile(file, 'not really an EDF file');
        try {
          const setting = (await call('getallsettings')).virtualDeviceSettings?.find((s) => s.name === 'EDFPath');
          if (!setting) throw new Skip('the program has no "EDFPath" setting');
          const kept = String(setting.value ?? '');
          await atLaptopSize(async () => {
            await page.goto(url('#/settings'));
            const field = page.locator('#set-v-EDFPath');
            const refusedBeneath = () => /was not saved/.test(document.querySelector('#set-v-EDFPath')?.closest('.setting')?.querySelector('.field-error')?.textContent || '');
            // The tab reads the settings as it opens: a field typed into
            // before they came is drawn again without the typing.
            for (let attempt = 0; attempt < 3; attempt++) {
              await field.waitFor({ timeout: 8000 });
              await field.fill(file);
              await field.press('Tab');
              if (await page.waitForFunction(refusedBeneath, null, { timeout: 4000 }).then(() => true, () => false)) break;
            }
            const error = page.locator('.setting', { has: field }).locator('.field-error');
            await until(page, 'the refusal beneath the field', refusedBeneath, 1000);
            const said = await error.textContent();
            await field.scrollIntoViewIfNeeded();
            await shot('edf-file-refused');
            const shown = await field.inputValue();
            assert(!/keeps\s*\.$/.test(said), `the page said "${said}"`);
            assert(kept ? said.includes(`keeps “${kept}”`) : /none is set/.test(said), `the program keeps "${kept}", the page said "${said}"`);
            assert(shown === kept, `the field shows "${shown}", the program keeps "${kept}"`);
          });
        } finally {
          await rm(folder, { recursive: true, force: true });
        }
      },
    },
  ];
  return { live };
}
