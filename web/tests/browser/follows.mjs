// The page takes the recording's time and identity from the program, against
// the real program: after a stall (SIGSTOP) its time follows the program's
// and a marker key lands in the file at the program's time (MNE); a program
// frozen for 5 and 10 s records on as the same recording; a recording a
// script replaced 1.4-1.6 s in is followed from its start; R while this
// page's stop saves does what the disabled Record button does; a second tab
// says what the listing holds after the data folder went. Screenshots at
// 1366x768.

import path from 'node:path';
import { execSync } from 'node:child_process';
import { mkdir, readdir, rename, rm, stat } from 'node:fs/promises';
import { assert, readRecording as readFromProgram, pageUrl, LAPTOP, atLaptopSize as atLaptopSizeOf, closeToasts as closeToastsOf } from './lib.mjs';
import { httpCaller } from '../../dev/scenario.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const exists = (file) => stat(file).then(() => true, () => false);

async function until(page, what, fn, timeout, arg) {
  try {
    await page.waitForFunction(fn, arg, { timeout });
  } catch {
    throw new Error(`not within ${timeout / 1000} s: ${what}`);
  }
}

/** "… at 00:00:03.2" → 3.2 */
function seconds(text) {
  const m = /(\d\d):(\d\d):(\d\d(?:\.\d+)?)/.exec(text);
  return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
}

/**
 * @param {{page: import('playwright-core').Page, context: import('playwright-core').BrowserContext, base: string, artifacts: string}} ctx
 * @returns {{live: object[]}} steps while the generator runs
 */
export function followsSteps({ page, context, base, artifacts }) {
  const url = (hash) => pageUrl(base, hash);
  const call = httpCaller(new URL('/', base).toString());
  const dataDir = (process.env.KV_BROWSER_DATA_DIR || '').replace(/\/$/, '');
  const canFreeze = process.env.KV_BROWSER_STOP_CMD && process.env.KV_BROWSER_START_CMD;
  const shot = (name, p = page) => p.screenshot({ path: path.join(artifacts, `${name}-${LAPTOP.width}x${LAPTOP.height}.png`) });
  const focusPage = (p = page) => p.locator('body').click({ position: { x: 5, y: 5 } });
  const readRecording = (baseName, label) => readFromProgram(call, artifacts, baseName, label);
  const toasts = (p = page) => p.locator('.toast').allTextContents();
  const atLaptopSize = (fn) => atLaptopSizeOf(page, fn);
  const status = () => call('currentdeviceinfo', { node: '0' });

  const closeToasts = (p = page) => closeToastsOf(p);

  /** The program stalls for `ms` (SIGSTOP, then SIGCONT), as a slow disk or a loaded machine holds it. */
  async function freeze(ms) {
    execSync(process.env.KV_BROWSER_STOP_CMD, { stdio: 'inherit' });
    try {
      await sleep(ms);
    } finally {
      execSync(process.env.KV_BROWSER_START_CMD, { stdio: 'inherit' });
    }
  }

  async function startRecording(p = page) {
    if ((await status()).isRecording === true) await call('stoprecord', { node: '0' });
    await until(p, 'the device running and no recording shown', () => window.kelvoraApp.connection.online && window.kelvoraApp.running
      && !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, 20000);
    await focusPage(p);
    await p.keyboard.press('r');
    await until(p, 'the recording runs', () => window.kelvoraApp.recording.active && window.kelvoraApp.recording.run.name !== '', 10000);
    return p.evaluate(() => window.kelvoraApp.recording.run.name);
  }

  /** R, then Enter on the confirmation's Stop; the name "Saved as" gives. */
  async function stopByKeys(p = page) {
    await focusPage(p);
    await p.keyboard.press('r');
    await p.keyboard.press('Enter');
    const saved = p.locator('.toast', { hasText: 'Saved as' }).first();
    await saved.waitFor({ timeout: 30000 });
    return (await saved.locator('strong').textContent()).replace('Saved as ', '').trim();
  }

  /** The page's recording time against the program's at one moment (s; positive: the page is ahead). */
  async function pageAgainstProgram() {
    let best = null;
    for (let i = 0; i < 5; i++) {
      const before = Date.now();
      const reply = await status();
      const after = Date.now();
      const shown = await page.evaluate((wall) => window.kelvoraApp.recordingElapsed() - (Date.now() - wall) / 1000, (before + after) / 2);
      const gap = { ahead: shown - Number(reply.recordDuration), took: after - before };
      if (!best || gap.took < best.took) best = gap;
      if (gap.took < 30) break;
    }
    return best.ahead;
  }

  /** The program's recording time at the wall-clock time `wall` (ms), from a quick answer now. */
  async function programTimeAt(wall) {
    const before = Date.now();
    const reply = await status();
    const after = Date.now();
    return Number(reply.recordDuration) - ((before + after) / 2 - wall) / 1000;
  }

  /** Waits until the page has had `n` more of the program's statuses. */
  async function statusesMore(n, p = page) {
    const from = await p.evaluate(() => {
      if (window.statusesSeen === undefined) {
        window.statusesSeen = 0;
        window.kelvoraApp.on('status', () => { window.statusesSeen += 1; });
      }
      return window.statusesSeen;
    });
    await until(p, `${n} more statuses`, ([a, k]) => window.statusesSeen >= a + k, 20000, [from, n]);
  }

  const live = [
    {
      name: 'the program stalls 2.5 s while recording (SIGSTOP): the page\'s time follows the program\'s, a marker key then lands in the file at the program\'s time (MNE), and its own Pause is not "elsewhere"',
      needs: ['signals move in every lane'],
      skip: canFreeze ? '' : 'KV_BROWSER_STOP_CMD / KV_BROWSER_START_CMD not given',
      run: async () => {
        await atLaptopSize(async () => {
          await page.goto(url('#/live'));
          await closeToasts();
          await startRecording();
          await until(page, 'four seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 4, 20000);
          const before = await pageAgainstProgram();
          assert(Math.abs(before) < 0.35, `before the stall the page is ${before.toFixed(2)} s off the program`);
          await freeze(2500);
          await until(page, 'the program answers again', () => window.kelvoraApp.connection.online && !window.kelvoraApp.recordingUnknown, 20000);
          await statusesMore(2);
          const after = await pageAgainstProgram();
          assert(Math.abs(after) < 0.35, `after the stall the page is ${after.toFixed(2)} s ${after > 0 ? 'ahead of' : 'behind'} the program`);
          // A marker key now: recorded, at the program's time at the press.
          await focusPage();
          const pressed = Date.now();
          await page.keyboard.press('9');
          const programAtPress = await programTimeAt(pressed);
          const said = page.locator('.toast', { hasText: '“rest”' }).first();
          await said.waitFor({ timeout: 5000 });
          const text = await said.textContent();
          assert(/“rest” recorded at/.test(text), `the page says: ${text}`);
          // The file's whole seconds reach past it before the pause and the stop.
          await until(page, 'past the marker\'s second', (t) => window.kelvoraApp.recordingElapsed() >= t, 10000, Math.floor(seconds(text) ?? 0) + 1.3);
          // Its own pause: paused here, nothing said of elsewhere.
          await page.keyboard.press('p');
          await until(page, 'the program pauses', () => window.kelvoraApp.status?.recordPaused === true, 5000);
          await statusesMore(2);
          await shot('stall-marker-pause');
          const texts = await toasts();
          assert(!texts.some((t) => /elsewhere/.test(t)), `after its own pause the page says: ${texts.join(' | ')}`);
          const name = await stopByKeys();
          const file = await readRecording(name, 'stall-marker');
          const onset = file.annotations.find((a) => a.description === 'rest')?.onset;
          assert(onset !== undefined, `"rest" is not in ${name}: ${JSON.stringify(file.annotations)}`);
          assert(Math.abs(onset - programAtPress) < 0.25, `"rest" at ${onset.toFixed(3)} s in the file, the program was at ${programAtPress.toFixed(3)} s at the press`);
          assert(Math.abs(onset - seconds(text)) <= 0.05 + 1e-6, `the page said ${seconds(text)} s, the file holds ${onset} s`);
          await closeToasts();
        });
      },
    },
    {
      name: 'the program frozen for 5 s and then 10 s while recording: the page follows the same recording, says nothing of another, and its stop says "Saved as" that recording',
      needs: ['signals move in every lane'],
      skip: canFreeze ? '' : 'KV_BROWSER_STOP_CMD / KV_BROWSER_START_CMD not given',
      run: async () => {
        await atLaptopSize(async () => {
          await page.goto(url('#/live'));
          await closeToasts();
          const name = await startRecording();
          await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 20000);
          for (const ms of [5000, 10000]) {
            await freeze(ms);
            await until(page, 'the program answers again', () => window.kelvoraApp.connection.online && !window.kelvoraApp.recordingUnknown, 30000);
            await statusesMore(2);
          }
          const followed = await page.evaluate(() => [window.kelvoraApp.recording.active, window.kelvoraApp.recording.run.name]);
          const texts = await toasts();
          await shot('frozen-then-same-recording');
          assert(followed[0] && followed[1] === name, `the page follows ${JSON.stringify(followed)}, the program records ${name}`);
          assert(!texts.some((t) => /elsewhere|ended|stopped/.test(t)), `the page says: ${texts.join(' | ')}`);
          const ahead = await pageAgainstProgram();
          assert(Math.abs(ahead) < 0.35, `the page is ${ahead.toFixed(2)} s off the program`);
          const saved = await stopByKeys();
          assert(saved === name, `"Saved as ${saved}", the recording was ${name}`);
          await closeToasts();
        });
      },
    },
    {
      name: 'a script\'s stop and start, and a start alone, 1.4-1.6 s into a recording: the page follows the new recording from its start, and a marker goes into its file where the page says (MNE)',
      needs: ['signals move in every lane'],
      run: async () => {
        const problems = [];
        await atLaptopSize(async () => {
          await page.goto(url('#/live'));
          for (const way of ['a stop and a start', 'a start alone']) {
            await closeToasts();
            const first = await startRecording();
            await until(page, '1.4-1.6 s recorded', () => { const t = window.kelvoraApp.recordingElapsed(); return t >= 1.4 && t <= 1.6; }, 10000);
            if (way === 'a stop and a start') assert((await call('stoprecord', { node: '0' })).result, '"stoprecord" refused');
            assert((await call('startrecord', { node: '0', noinvoke: '1' })).result, '"startrecord" refused');
            const next = (await status()).recordName;
            assert(next && next !== first, `the program names ${next} after ${first}`);
            try {
              await until(page, `the page follows ${next}`, (n) => window.kelvoraApp.recording.active && window.kelvoraApp.recording.run.name === n, 10000, next);
            } catch (e) {
              problems.push(`${way}: ${e.message} (it follows ${await page.evaluate(() => window.kelvoraApp.recording.run.name)})`);
              await call('stoprecord', { node: '0' });
              continue;
            }
            await statusesMore(1);
            const ahead = await pageAgainstProgram();
            if (Math.abs(ahead) >= 0.35) problems.push(`${way}: the page is ${ahead.toFixed(2)} s off the new recording's time`);
            await until(page, 'a second recorded', () => window.kelvoraApp.recordingElapsed() >= 1.2, 10000);
            await focusPage();
            await page.keyboard.press('2');
            const said = page.locator('.toast', { hasText: '“eyes open”' }).first();
            await said.waitFor({ timeout: 5000 });
            const text = await said.textContent();
            await until(page, 'past the marker\'s second', (t) => window.kelvoraApp.recordingElapsed() >= t, 10000, Math.floor(seconds(text) ?? 0) + 1.3);
            await shot(`replaced-${way.replace(/ /g, '-')}`);
            const saved = await stopByKeys();
            if (saved !== next) problems.push(`${way}: "Saved as ${saved}", the program recorded ${next}`);
            const file = await readRecording(next, `replaced-${way.replace(/ /g, '-')}`);
            const onset = file.annotations.find((a) => a.description === 'eyes open')?.onset;
            if (onset === undefined) problems.push(`${way}: "eyes open" is not in ${next}`);
            else if (!/recorded at/.test(text) || Math.abs(onset - seconds(text)) > 0.05 + 1e-6) problems.push(`${way}: the page says "${text}", ${next}.edf holds it at ${onset} s`);
            const texts = await toasts();
            if (texts.some((t) => /moved to the signal's end/.test(t))) problems.push(`${way}: ${texts.join(' | ')}`);
          }
        });
        assert(!problems.length, problems.join('; '));
      },
    },
    {
      name: 'R while this page\'s stop saves does what the disabled Record button does: nothing starts, and it says why; a marker then is not recorded and says why; a recording started elsewhere meanwhile is followed and stays after "Saved as"',
      needs: ['signals move in every lane'],
      run: async () => {
        let release;
        const held = new Promise((resolve) => { release = resolve; });
        // The stop's answer (a recording with big added files) takes its time to come.
        await page.route('**/stoprecord*', async (route) => {
          const response = await route.fetch();
          const body = await response.body();
          await held;
          // A step that failed has let it go already.
          await route.fulfill({ response, body }).catch(() => {});
        });
        try {
          await atLaptopSize(async () => {
            await page.goto(url('#/live'));
            await closeToasts();
            const first = await startRecording();
            await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 20000);
            await focusPage();
            await page.keyboard.press('r');
            await page.keyboard.press('Enter');
            await until(page, 'saving…', () => window.kelvoraApp.recording.stopping, 5000);
            // The program has stopped it; the page shows Record, disabled, while its answer comes.
            await until(page, 'the stop ran, Record shown', () => !window.kelvoraApp.recording.active && !document.querySelector('.btn-record').hidden, 10000);
            const disabled = await page.locator('.btn-record').isDisabled();
            await focusPage();
            await page.keyboard.press('r');
            await page.locator('.toast', { hasText: 'Record waits: the recording is being saved' }).first().waitFor({ timeout: 5000 });
            await page.keyboard.press('9');
            await page.locator('.toast', { hasText: 'not recorded: the recording is being saved' }).first().waitFor({ timeout: 5000 });
            await sleep(1500);
            const idle = await status();
            await shot('record-key-while-saving');
            assert(disabled, 'Record is not disabled while the stop saves');
            assert(idle.isRecording === false, `R started a recording while the stop saved (${idle.recordName})`);
            // Another page starts one meanwhile: followed as soon as the program names it.
            assert((await call('startrecord', { node: '0', noinvoke: '1' })).result, '"startrecord" refused');
            const next = (await status()).recordName;
            await until(page, `the page follows ${next}`, (n) => window.kelvoraApp.recording.active && window.kelvoraApp.recording.run.name === n, 10000, next);
            release();
            await page.locator('.toast', { hasText: `Saved as ${first}` }).first().waitFor({ timeout: 20000 });
            await statusesMore(2);
            const after = await page.evaluate(() => [window.kelvoraApp.recording.active, window.kelvoraApp.recording.run.name]);
            assert(after[0] && after[1] === next, `after "Saved as ${first}" the page follows ${JSON.stringify(after)}, the program records ${next}`);
            const texts = await toasts();
            assert(!texts.some((t) => /stopped elsewhere|ended/.test(t)), `the page says: ${texts.join(' | ')}`);
            await focusPage();
            await page.keyboard.press('2');
            const said = page.locator('.toast', { hasText: '“eyes open”' }).first();
            await said.waitFor({ timeout: 5000 });
            assert(/recorded at/.test(await said.textContent()), `the marker after it: ${await said.textContent()}`);
            await shot('followed-after-saved');
          });
        } finally {
          release();
          await page.unroute('**/stoprecord*');
          if ((await status()).isRecording) await call('stoprecord', { node: '0' });
          await closeToasts();
        }
      },
    },
    {
      name: 'two tabs, the data folder removed, Stop on one: the other says what the listing holds, not that the files are listed',
      needs: ['signals move in every lane'],
      skip: dataDir ? '' : 'KV_BROWSER_DATA_DIR not given',
      run: async () => {
        const aside = `${dataDir}.follows`;
        const other = await context.newPage();
        try {
          await other.setViewportSize(LAPTOP);
          await other.goto(url('#/live'));
          await until(other, 'the second tab runs', () => window.kelvoraApp.connection.online && window.kelvoraApp.running, 20000);
          await page.goto(url('#/live'));
          await closeToasts();
          await rename(dataDir, aside);
          await mkdir(dataDir);
          const name = await startRecording();
          await until(other, 'the second tab shows the recording', (n) => window.kelvoraApp.recording.active && window.kelvoraApp.recording.run.name === n, 10000, name);
          await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 20000);
          await rm(dataDir, { recursive: true, force: true });
          await focusPage();
          await page.keyboard.press('r');
          await page.keyboard.press('Enter');
          const told = other.locator('.toast', { hasText: 'stopped elsewhere' }).first();
          await told.waitFor({ timeout: 10000 });
          await other.locator('.toast', { hasText: /not in the data folder|cannot list the data folder/ }).first().waitFor({ timeout: 10000 }).catch(() => {});
          const texts = await toasts(other);
          await shot('other-tab-folder-removed', other);
          assert(texts.some((t) => /not in the data folder|cannot list the data folder/.test(t)), `the other tab says: ${texts.join(' | ')}`);
          assert(!texts.some((t) => /files are listed in Recordings/.test(t)), `the other tab says: ${texts.join(' | ')}`);
          // This tab's own stop has said its word before the next step begins.
          await until(page, 'the stop answered', () => !window.kelvoraApp.recording.stopping && !window.kelvoraApp.recording.active, 30000);
        } finally {
          await other.close();
          if ((await status()).isRecording) await call('stoprecord', { node: '0' });
          if (await exists(aside)) {
            if (await exists(dataDir)) {
              for (const entry of await readdir(dataDir)) await rename(path.join(dataDir, entry), path.join(aside, entry)).catch(() => {});
              await rm(dataDir, { recursive: true, force: true });
            }
            await rename(aside, dataDir);
          }
          await closeToasts();
        }
      },
    },
  ];
  return { live };
}
