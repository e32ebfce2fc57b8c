// The page says only what the program holds: markers at the key press and
// where the recording put them (read back from the EDF+ file with MNE), the
// recording's time and state as the program has them (also when it closes
// and comes back), a failed start with the program's reason, the socket of
// the program that served the page, and texts that match what happened.

import path from 'node:path';
import { writeFile, readFile, rename, rm, access } from 'node:fs/promises';
import { assert, Skip, readRecording as readFromProgram } from './lib.mjs';
import { httpCaller } from '../../dev/scenario.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(page, what, fn, timeout, arg) {
  try {
    await page.waitForFunction(fn, arg, { timeout });
  } catch {
    throw new Error(`not within ${timeout / 1000} s: ${what}`);
  }
}

/**
 * @param {{page: import('playwright-core').Page, context: import('playwright-core').BrowserContext,
 *   base: string, artifacts: string, net: {sockets: any[], annotationReplies: object[], annotationRepliesRead: () => Promise<unknown>}}} ctx
 * @returns {{live: object[], last: object[]}} steps while the generator runs, and those that restart the program
 */
export function truthSteps({ page, context, base, artifacts, net }) {
  const url = (hash, { ws = true } = {}) => {
    const u = new URL(base);
    if (!ws) u.searchParams.delete('ws');
    u.hash = hash;
    return u.toString();
  };
  const wsPort = Number(new URL(base).searchParams.get('ws'));
  const shot = (name, p = page) => p.screenshot({ path: path.join(artifacts, `${name}.png`) });
  const call = httpCaller(new URL('/', base).toString());
  const app = (fn, arg) => page.evaluate(fn, arg);
  const focusPage = () => page.locator('body').click({ position: { x: 5, y: 790 } });
  /** What a step leaves for the next: the recording the program's restart ended. */
  const left = { restarted: '' };
  /** Screenshots at a laptop's and a desktop's window size. */
  async function atBothSizes(name, p = page) {
    const before = p.viewportSize();
    for (const [width, height] of [[1366, 768], [1920, 1080]]) {
      await p.setViewportSize({ width, height });
      await p.waitForTimeout(300);
      await p.screenshot({ path: path.join(artifacts, `${name}-${width}x${height}.png`) });
    }
    await p.setViewportSize(before);
  }

  async function startRecording(p = page) {
    // A step that failed may have left its recording running: each starts its own.
    if ((await call('currentdeviceinfo', { node: '0' })).isRecording === true) await call('stoprecord', { node: '0' });
    // A recording another page just stopped may still show here for a second: R would ask to stop it.
    // A page just opened takes R only once it has the program and its device.
    await until(p, 'the device running and no recording shown', () => window.kelvoraApp.connection.online && window.kelvoraApp.running
      && !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, 20000);
    await p.locator('body').click({ position: { x: 5, y: 790 } });
    await p.keyboard.press('r');
    await until(p, 'the recording runs', () => window.kelvoraApp.recording.active, 10000);
  }

  /** Stops the page's recording; the base name from "Saved as". */
  async function stopRecording(p = page) {
    await p.getByRole('button', { name: 'Stop', exact: true }).first().click();
    await p.locator('.rec-box .confirm .btn-danger').click();
    const toast = p.locator('.toast', { hasText: 'Saved as' }).first();
    await toast.waitFor({ timeout: 30000 });
    const name = (await toast.locator('strong').textContent()).replace('Saved as ', '').trim();
    await toast.locator('button').first().click();
    return name;
  }

  /** The recording's EDF+ file read by MNE: rate, seconds, annotations. */
  const readRecording = (baseName, label) => readFromProgram(call, artifacts, baseName, label);

  /** The program's own recording time at a moment (ms since the epoch): read from a quick answer, or where its whole seconds turn. */
  async function programSecondTurn() {
    let last = null;
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      const before = Date.now();
      const reply = await call('currentdeviceinfo', { node: 0 });
      const after = Date.now();
      const d = Number(reply.recordDuration);
      // A time to the ms: when it was answered, within a quick call's half.
      if (!Number.isInteger(d) && after - before < 50) return { wall: (before + after) / 2, seconds: d };
      // Whole seconds: a turn seen between two quick answers close together, known within a few hundredths.
      if (last !== null && d > last.d && after - before < 50 && before - last.at < 80) return { wall: (last.at + after) / 2, seconds: d };
      last = { d, at: before };
    }
    throw new Error('the program\'s recording time was not seen to turn within 30 s');
  }

  const live = [
    {
      name: 'opened without ?ws=, the page asks the program that served it for its socket\'s port',
      needs: ['signals move in every lane'],
      run: async () => {
        const other = await context.newPage();
        const opened = [];
        other.on('websocket', (ws) => opened.push(new URL(ws.url()).port));
        try {
          await other.goto(url('#/live', { ws: false }));
          await other.locator('.conn-badge[data-state="online"]').waitFor({ timeout: 15000 });
          await until(other, 'live data on the second page', () => window.kelvoraApp.rings.total > 0, 15000);
          assert(opened.length >= 1 && opened.every((p) => Number(p) === wsPort), `sockets opened on ports ${opened.join(', ')}, the program's is ${wsPort}`);
          assert(await other.evaluate(() => window.kelvoraApp.connection.mode) === 'ws', 'not over the socket');
          await shot('own-socket-without-ws', other);
        } finally {
          await other.close();
        }
      },
    },
    {
      name: 'a note sent with Enter gives the keys back to Live: "4" is a marker, not text',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/live'));
        await focusPage();
        await page.keyboard.press('m');
        await page.keyboard.type('electrodes settled');
        await page.keyboard.press('Enter');
        await until(page, 'the note field empties', () => document.querySelector('#note-text').value === '', 5000);
        const before = await app(() => window.kelvoraApp.markers.length);
        await page.keyboard.press('4');
        await until(page, 'a marker from "4"', (n) => window.kelvoraApp.markers.length > n, 3000, before);
        const [label, field, focused] = await app(() => [window.kelvoraApp.markers.at(-1).label, document.querySelector('#note-text').value,
          document.activeElement?.id || document.activeElement?.tagName]);
        assert(label === 'task end' && field === '', `after the note: marker "${label}", field "${field}", focus on ${focused}`);
        await shot('note-then-marker');
      },
    },
    {
      name: 'the header shows the program\'s recording time, also when answers reach the page late',
      needs: ['signals move in every lane'],
      run: async () => {
        // Every answer reaches this page 0.4 s late (a loaded page), in order.
        const other = await context.newPage();
        await other.routeWebSocket(/.*/, (ws) => {
          const server = ws.connectToServer();
          ws.onMessage((m) => server.send(m));
          server.onMessage((m) => setTimeout(() => ws.send(m), 400));
        });
        try {
          await other.goto(url('#/live'));
          await until(other, 'live data on the slow page', () => window.kelvoraApp.running && window.kelvoraApp.rings.total > 0, 20000);
          await startRecording(other);
          await until(other, 'a dozen of the program\'s answers', () => window.kelvoraApp.recording.clock.readings >= 12, 60000);
          // A few readings: a busy machine may hold the program's samples back for a
          // moment, a page that lags its answers is behind in every one.
          const seen = [];
          for (let i = 0; i < 4 && !(seen.length && Math.abs(seen.at(-1).shown - seen.at(-1).seconds) < 0.35); i++) {
            const turn = await programSecondTurn();
            const shown = await other.evaluate((wall) => window.kelvoraApp.recordingElapsed() - (Date.now() - wall) / 1000, turn.wall);
            seen.push({ shown, seconds: turn.seconds });
          }
          await shot('slow-page-recording', other);
          const last = seen.at(-1);
          assert(Math.abs(last.shown - last.seconds) < 0.35, `the page read ${seen.map((r) => `${r.shown.toFixed(2)} s when the program turned to ${r.seconds} s`).join('; ')}`);
          await stopRecording(other);
        } finally {
          await other.close();
          // A step that failed leaves no recording running for the next.
          await call('stoprecord', { node: '0' }).catch(() => {});
        }
      },
    },
    {
      name: 'markers lie at their key press in the file (MNE), also when the page handles the key 0.4 s late',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/live'));
        await startRecording();
        await until(page, 'a dozen of the program\'s answers', () => window.kelvoraApp.recording.clock.readings >= 12, 60000);
        // The key's time as the browser stamped it; for "4" the page is busy
        // for 0.4 s before its own handler runs.
        await app(() => {
          window.__keys = [];
          window.__busyKey = (e) => {
            window.__keys.push({ key: e.key, at: e.timeStamp, wall: performance.timeOrigin + e.timeStamp });
            if (e.key === '4') { const t = performance.now(); while (performance.now() - t < 400) { /* busy */ } }
          };
          window.addEventListener('keydown', window.__busyKey, { capture: true });
        });
        await focusPage();
        await page.keyboard.press('1');
        await page.waitForTimeout(300);
        await page.keyboard.press('4');
        try {
          await until(page, 'both markers placed', () => ['eyes closed', 'task end'].every((l) => window.kelvoraApp.markers.some((m) => m.label === l && m.recorded)), 10000);
        } catch (error) {
          const seen = await app(() => ({ markers: window.kelvoraApp.markers.map((m) => [m.label, m.recorded]), recording: window.kelvoraApp.recording.active,
            toasts: [...document.querySelectorAll('.toast')].map((t) => t.textContent) }));
          await net.annotationRepliesRead();
          throw new Error(`${error.message}: ${JSON.stringify(seen)} ${JSON.stringify(net.annotationReplies.slice(-3))}`);
        }
        const keys = await app(() => {
          window.removeEventListener('keydown', window.__busyKey, { capture: true });
          return window.__keys;
        });
        // The program's recording time at the first key, from its own answers.
        const now = await programSecondTurn();
        const firstKey = now.seconds - (now.wall - keys.find((k) => k.key === '1').wall) / 1000;
        // The file's whole seconds reach past both markers.
        const lastKey = firstKey + (keys.find((k) => k.key === '4').at - keys.find((k) => k.key === '1').at) / 1000;
        await until(page, 'a second recorded past the markers', (t) => window.kelvoraApp.recordingElapsed() >= t, 30000, Math.floor(lastKey) + 1.2);
        await shot('markers-at-key-press');
        const baseName = await stopRecording();
        const file = await readRecording(baseName, 'markers-at-key-press');
        const onset = (label) => file.annotations.find((a) => a.description === label)?.onset;
        const [a, b] = [onset('eyes closed'), onset('task end')];
        assert(a !== undefined && b !== undefined, `annotations in the file: ${JSON.stringify(file.annotations)}`);
        const keyGap = (keys.find((k) => k.key === '4').at - keys.find((k) => k.key === '1').at) / 1000;
        assert(Math.abs((b - a) - keyGap) < 0.05, `the keys were ${keyGap.toFixed(3)} s apart, the markers ${(b - a).toFixed(3)} s`);
        // Absolute: within what the program's answers can tell (they count whole blocks of samples).
        assert(Math.abs(a - firstKey) < 0.25, `"eyes closed" at ${a.toFixed(3)} s, its key at ${firstKey.toFixed(3)} s of the recording`);
        assert(b <= file.seconds && a <= file.seconds, `onsets ${a}, ${b} past the signal's ${file.seconds} s`);
      },
    },
    {
      name: 'a marker while paused: the page says it goes to the pause point, and the file holds it there (MNE)',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/live'));
        await startRecording();
        await until(page, 'four seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 4, 30000);
        await focusPage();
        await page.keyboard.press('p');
        await page.locator('.rec-state', { hasText: 'paused' }).waitFor({ timeout: 5000 });
        await page.waitForTimeout(1500);
        const repliesBefore = net.annotationReplies.length;
        await page.keyboard.press('6');
        const toast = page.locator('.toast', { hasText: 'blink' }).first();
        await toast.waitFor({ timeout: 5000 });
        const said = await toast.textContent();
        const drawn = await app(() => { const a = window.kelvoraApp; const m = a.markers.at(-1); return { sample: m.sample, pause: a.recording.pauseSample, recorded: m.recorded }; });
        await shot('marker-while-paused');
        await net.annotationRepliesRead();
        const reply = net.annotationReplies.slice(repliesBefore).find((r) => r.command === 'addedfannotation');
        const baseName = await stopRecording();
        assert(/pause point|event log only/.test(said), `while paused the page said "${said}"`);
        assert(drawn.sample === drawn.pause, `drawn at sample ${drawn.sample}, the pause began at ${drawn.pause}`);
        if (!reply || !('inFile' in reply)) throw new Skip('the program\'s "addedfannotation" answer has no "inFile" key');
        const file = await readRecording(baseName, 'marker-while-paused');
        const inFile = file.annotations.find((a) => a.description === 'blink');
        if (drawn.recorded) {
          assert(inFile, `the page says recorded, MNE finds no "blink": ${JSON.stringify(file.annotations)}`);
          assert(inFile.onset <= file.seconds, `"blink" at ${inFile.onset} s, past the signal's ${file.seconds} s`);
          // Where the program placed it, or at the signal's end when the stop cut the last part second.
          const atEnd = reply.pos / 1000 > file.seconds - 1 / file.sfreq && inFile.onset >= file.seconds - 2 / file.sfreq;
          assert(Math.abs(inFile.onset - reply.pos / 1000) < 0.05 || atEnd, `"blink" at ${inFile.onset} s, the program answered ${reply.pos} ms, the signal ends at ${file.seconds} s`);
        } else {
          assert(!inFile, 'the page says log only, the file has it');
        }
      },
    },
    {
      name: 'a start that fails shows as failed, with the program\'s reason',
      needs: ['signals move in every lane'],
      skip: process.env.KV_BROWSER_DATA_DIR ? '' : 'KV_BROWSER_DATA_DIR not given',
      run: async () => {
        // The data folder becomes a file: nothing can be written there, whoever runs the program.
        const dir = process.env.KV_BROWSER_DATA_DIR.replace(/\/$/, '');
        const aside = `${dir}.aside`;
        await rename(dir, aside);
        await writeFile(dir, 'not a folder');
        let said = '';
        let listed = '';
        try {
          await page.goto(url('#/live'));
          await until(page, 'the device running', () => window.kelvoraApp.connection.online && window.kelvoraApp.running, 20000);
          await focusPage();
          await page.keyboard.press('r');
          const error = page.locator('.toast-error').first();
          await error.waitFor({ timeout: 30000 });
          said = await error.textContent();
          await page.locator('.rec-state[data-state="failed"]').waitFor({ timeout: 5000 });
          await shot('start-failed');
          // Recordings gives the program's reason, not "No recordings yet", while the folder is unusable.
          await page.goto(url('#/recordings'));
          // The listing read again now (the folder is a file): a reason, or that nothing is listed.
          await page.waitForFunction(() => /did not start|No recordings/.test(document.querySelector('.records-body')?.textContent || ''), null, { timeout: 10000 }).catch(() => {});
          listed = await page.locator('.records-body').textContent();
          await atBothSizes('recordings-folder-unusable');
        } finally {
          await rm(dir, { force: true });
          await rename(aside, dir);
        }
        await page.locator('.toast-error button').first().click();
        // A program that cannot tell why says only that no recording came.
        if (/does not report a recording/.test(said)) throw new Skip('the program reports no "recordError" and refuses no start it cannot make');
        assert(said.length > 30, `the page said "${said}"`);
        const reason = await app(() => window.kelvoraApp.recording.failed);
        assert(!/No recordings yet/.test(listed) && reason && listed.includes(reason), `Recordings said "${listed.slice(0, 300)}", the program's reason "${reason}"`);
        assert(!(await app(() => window.kelvoraApp.recording.active)), 'a recording runs');
      },
    },
    {
      name: 'Settings: a generator change says when it applies; an invalid value leaves its field; filters say which ones the rate leaves out',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/settings'));
        const amplitude = page.locator('#set-v-GeneratorAmplitude');
        await amplitude.waitFor({ timeout: 5000 });
        const old = await amplitude.inputValue();
        await amplitude.fill('99999');
        await amplitude.press('Enter');
        await amplitude.blur();
        await page.locator('.setting', { has: page.locator('#set-v-GeneratorAmplitude') }).locator('.field-error').filter({ hasText: /\S/ }).waitFor({ timeout: 10000 });
        const [kept, below] = [await page.locator('#set-v-GeneratorAmplitude').inputValue(),
          await page.locator('.setting', { has: page.locator('#set-v-GeneratorAmplitude') }).locator('.field-error').textContent()];
        assert(kept === old, `the field shows ${kept}, the program keeps ${old}`);
        assert(/99999.*not saved/.test(below), `beneath the field: "${below}"`);
        await shot('settings-invalid-value');
        const changed = String(Number(old) + 10);
        await page.locator('#set-v-GeneratorAmplitude').fill(changed);
        await page.locator('#set-v-GeneratorAmplitude').blur();
        const note = page.locator('.toast', { hasText: 'saved' }).first();
        await note.waitFor({ timeout: 5000 });
        const noteText = await note.textContent();
        await page.locator('#set-v-GeneratorAmplitude').fill(old);
        await page.locator('#set-v-GeneratorAmplitude').blur();
        await page.waitForTimeout(500);
        assert(/starts again/.test(noteText), `a change to the running generator says "${noteText}"`);
        // Three filters, three messages, in the Filters panel's words.
        const selects = page.locator('.filter-row select');
        await selects.nth(1).selectOption('45');
        await page.locator('.toast-success', { hasText: 'Low-pass 45 Hz' }).waitFor({ timeout: 5000 });
        await selects.nth(0).selectOption('1');
        await page.locator('.toast-success', { hasText: 'High-pass 1 Hz' }).waitFor({ timeout: 5000 });
        await selects.nth(2).selectOption('60');
        const toast = page.locator('.toast-success', { hasText: 'Notch 60 Hz' });
        await toast.waitFor({ timeout: 5000 });
        const text = await toast.textContent();
        await shot('filter-messages');
        assert(!/×/.test(text) && !/\b(LPF|HPF|BSF)\b/.test(text) && /Low-pass 45 Hz/.test(text), `the message reads "${text}"`);
        await page.locator('button', { hasText: 'Reset to defaults' }).click();
        await page.waitForFunction(() => window.kelvoraApp.status?.HPF === 2 && window.kelvoraApp.status?.BSF === 50, null, { timeout: 5000 });
      },
    },
    {
      name: 'at 50 Hz the Filters panel warns of a 45 Hz low-pass and a 60 Hz notch, and the spectrum ends at 25 Hz',
      needs: ['signals move in every lane'],
      run: async () => {
        const rateBefore = String((await call('getallsettings')).virtualDeviceSettings.find((s) => s.name === 'GeneratorSamplingRate').value);
        const restartGenerator = async (rate) => {
          await page.goto(url('#/devices'));
          await page.getByRole('button', { name: /^Search/ }).click();
          // The search stops the running device first (posted): Start only after that, or it stops the new one.
          await until(page, 'the search stopped the device', () => !window.kelvoraApp.running, 20000);
          const row = page.getByRole('row', { name: /GeneratorDevice/ });
          await row.waitFor({ timeout: 20000 });
          await row.getByRole('button', { name: 'Start' }).click();
          await until(page, `the generator at ${rate} Hz`, (r) => window.kelvoraApp.running && window.kelvoraApp.rings.total > 0 && window.kelvoraApp.status?.currentFrequency === r, 20000, rate);
        };
        await call('setsettings', { key: 'GeneratorSamplingRate', value: '50', type: 'VirtualDevices' });
        try {
          await restartGenerator(50);
          await page.goto(url('#/settings'));
          const selects = page.locator('.filter-row select');
          await selects.nth(1).selectOption('45');
          await page.waitForFunction(() => window.kelvoraApp.filters?.LPF === 45, null, { timeout: 5000 });
          await selects.nth(2).selectOption('60');
          await page.waitForFunction(() => window.kelvoraApp.filters?.BSF === 60, null, { timeout: 5000 });
          const warning = page.locator('.filter-warning');
          await warning.waitFor({ state: 'visible', timeout: 3000 });
          const kinds = await warning.evaluate((w) => [...w.querySelectorAll('p')].map((p) => p.dataset.kind));
          await shot('filters-above-half-rate');
          assert(JSON.stringify(kinds) === '["LPF","BSF"]', `warned of ${kinds.join(', ')}`);
          await page.goto(url('#/spectrum'));
          const ranges = await app(() => [...document.querySelector('select[aria-label="Frequency range"]').options].map((o) => Number(o.value)));
          assert(Math.max(...ranges) === 25, `the Range menu offers ${ranges.join(', ')} Hz`);
          await page.goto(url('#/settings'));
          await page.locator('button', { hasText: 'Reset to defaults' }).click();
          await page.waitForFunction(() => window.kelvoraApp.filters?.LPF === 40 && window.kelvoraApp.filters?.BSF === 50, null, { timeout: 5000 });
        } finally {
          await call('setsettings', { key: 'GeneratorSamplingRate', value: rateBefore, type: 'VirtualDevices' });
          await restartGenerator(Number(rateBefore));
        }
      },
    },
    {
      name: 'Auto scale leaves room between lanes and holds still; time labels below the lowest lane; a frozen display still reads its values after 30 s',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/live'));
        await page.locator('select[aria-label="Amplitude scale"]').selectOption('auto');
        await page.waitForTimeout(2500);
        const seen = new Set();
        for (let i = 0; i < 8; i++) {
          seen.add(await app(() => document.querySelector('.scale-bar-text').textContent));
          await page.waitForTimeout(500);
        }
        const [scale, swing, pad] = await app(() => {
          const plot = window.kelvoraTracePlot();
          const amps = [];
          for (const lane of plot.lanes) {
            const mins = plot.cache.mins[lane.channel];
            const maxs = plot.cache.maxs[lane.channel];
            let lo = Infinity;
            let hi = -Infinity;
            for (let i = 0; i < mins.length; i++) if (mins[i] === mins[i]) { lo = Math.min(lo, mins[i]); hi = Math.max(hi, maxs[i]); }
            amps.push((hi - lo) / 2);
          }
          amps.sort((a, b) => a - b);
          return [plot.effectiveScale(), amps[Math.floor((amps.length - 1) * 0.9)], plot.bottomPad];
        });
        await shot('auto-scale');
        assert(seen.size === 1, `Auto went between ${[...seen].join(' and ')}`);
        assert(scale >= swing * 1.2, `a swing of ±${swing.toFixed(0)} µV drawn at ${scale} µV per half lane`);
        assert(pad > 0, 'no room below the lowest lane for the time labels');
        // Freeze, hover, and wait longer than the 30 s the page keeps.
        await until(page, 'a whole window of samples', () => window.kelvoraApp.rings.total > window.kelvoraApp.rings.rate * 11, 15000);
        await focusPage();
        await page.keyboard.press(' ');
        try {
          const box = await page.locator('.trace-canvas').boundingBox();
          const at = [box.x + box.width * 0.8, box.y + box.height * 0.3];
          await page.mouse.move(...at);
          await page.locator('.trace-readout:not([hidden])').waitFor({ timeout: 3000 });
          const before = await app(() => document.querySelector('.trace-readout').textContent);
          await page.mouse.move(5, 790);
          await page.waitForTimeout(32000);
          await page.mouse.move(...at);
          await page.locator('.trace-readout:not([hidden])').waitFor({ timeout: 3000 }).catch(() => {});
          const [hidden, after] = await app(() => [document.querySelector('.trace-readout').hidden, document.querySelector('.trace-readout').textContent]);
          await shot('frozen-readout');
          assert(!hidden && after === before && / µV/.test(after), `after 32 s frozen the readout reads "${hidden ? '(hidden)' : after}", before "${before}"`);
        } finally {
          await page.mouse.move(5, 790);
          await focusPage();
          await page.keyboard.press(' ');
        }
      },
    },
  ];

  const last = [
    {
      name: 'a search that ends empty says so, not "No devices found yet."',
      needs: ['page loads and connects'],
      run: async () => {
        await call('setsettings', { key: 'DeviceDebug', value: 'false' });
        try {
          await page.goto(url('#/devices'));
          const asked = Date.now();
          await page.getByRole('button', { name: /^Search/ }).click();
          // This search, not the one before it.
          await until(page, 'the search ends', (t) => window.kelvoraApp.search === 'ended' && window.kelvoraApp.searchAskedAt >= t, 60000, asked);
          // The list says what the search found, whatever it was.
          await until(page, 'the list tells the search\'s end', () => window.kelvoraApp.devices.length > 0 || /search ended/.test(document.querySelector('.device-list')?.textContent || ''), 10000).catch(() => {});
          if (await app(() => window.kelvoraApp.devices.length > 0)) throw new Skip('a device was found: this machine has a Bluetooth adapter and a headset nearby');
          const text = await page.locator('.device-list').textContent();
          const searching = await page.locator('.toast', { hasText: 'Searching for devices' }).count();
          await shot('search-ended-empty');
          await atBothSizes('search-ended-empty');
          assert(!/No devices found yet/.test(text) && /search ended/.test(text), `after the search: "${text.slice(0, 200)}"`);
          assert(!searching, '"Searching for devices…" still shown after the search ended');
        } finally {
          await call('setsettings', { key: 'DeviceDebug', value: 'true' });
        }
      },
    },
    {
      name: 'the program closes during a recording: the clock stops and the state is unknown; back, the page says it ended and lists it',
      needs: ['signals move in every lane'],
      skip: process.env.KV_BROWSER_CONTROL_DIR ? '' : 'KV_BROWSER_CONTROL_DIR not given (the program cannot be restarted)',
      run: async () => {
        const control = process.env.KV_BROWSER_CONTROL_DIR;
        await page.goto(url('#/live'));
        await page.waitForFunction(() => window.kelvoraApp.running && window.kelvoraApp.rings.total > 0, null, { timeout: 20000 });
        const listed = (await call('records', { action: 'files' })).files.map((f) => f.path);
        await startRecording();
        // Seconds of signal in the file for the next step, and a clock that has a time to stop at.
        await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 15000);
        // The page writes down what it shows at every change of the header
        // and every 50 ms: the program may be back within a second, and no
        // state it went through may be missed.
        await app(() => {
          const seen = [];
          const look = () => {
            const banner = document.querySelector('.banner');
            const bannerBox = banner.hidden ? null : banner.getBoundingClientRect();
            const toolbarBox = document.querySelector('.live-view .toolbar').getBoundingClientRect();
            const starved = document.querySelector('.live-view .inline-warning:not([hidden])');
            const entry = {
              state: document.querySelector('.rec-state').dataset.state,
              online: document.querySelector('.conn-badge').dataset.state === 'online',
              time: document.querySelector('.rec-time').textContent,
              elapsed: window.kelvoraApp.recordingElapsed(),
              chips: [...document.querySelectorAll('.quality-strip .chip')].map((c) => c.dataset.level),
              starved: !!starved && /miss samples/.test(starved.textContent),
              bannerClear: !!bannerBox && bannerBox.bottom <= toolbarBox.top + 1,
            };
            if (JSON.stringify(entry) !== JSON.stringify(seen.at(-1))) seen.push(entry);
          };
          const observer = new MutationObserver(look);
          observer.observe(document.querySelector('.app-header'), { subtree: true, childList: true, characterData: true, attributes: true });
          const timer = setInterval(look, 50);
          window.kvHeaderSeen = { seen, stop: () => { observer.disconnect(); clearInterval(timer); look(); } };
        });
        await writeFile(path.join(control, 'restart-request'), '');
        await page.locator('.rec-state[data-state="unknown"]').waitFor({ timeout: 15000 });
        await shot('program-gone');
        const exists = (name) => access(path.join(control, name)).then(() => true, () => false);
        for (let i = 0; i < 1000 && !(await exists('restart-done')); i++) {
          if (await exists('restart-failed')) throw new Error(`the program did not restart: ${await readFile(path.join(control, 'restart-failed'), 'utf8')}`);
          await sleep(200);
        }
        assert(await exists('restart-done'), 'the program was not restarted within 200 s');
        await rm(path.join(control, 'restart-done'), { force: true });
        // Its ports open before the sanitized program has its web engine and
        // answers at its usual pace: on a loaded machine that takes a minute.
        await page.locator('.conn-badge[data-state="online"]').waitFor({ timeout: 120000 });
        await page.locator('.toast', { hasText: 'recording ended' }).waitFor({ timeout: 10000 });
        assert(!(await page.locator('.app-header.is-recording').count()), 'the header still records');
        const seen = await app(() => { window.kvHeaderSeen.stop(); return window.kvHeaderSeen.seen; });
        // From the loss on: unknown, with the clock standing, until the
        // program's first status says it records nothing; never the
        // recording shown before the loss.
        const lost = seen.findIndex((e) => e.state === 'unknown');
        assert(lost >= 0, 'the header never said the state is unknown');
        const after = seen.slice(lost);
        const states = after.map((e) => e.state).filter((state, i, all) => state !== all[i - 1]);
        assert(states.join(' → ') === 'unknown → ', `the header went ${states.map((state) => state || '(not recording)').join(' → ')}`);
        const unknown = after.filter((e) => e.state === 'unknown');
        const times = [...new Set(unknown.map((e) => `${e.time} (${e.elapsed} s)`))];
        assert(times.length === 1, `the clock ran on without the program's word: ${times.join(' → ')}`);
        const away = after.filter((e) => !e.online);
        assert(away.length, 'the page never showed the program gone');
        const chips = [...new Set(away.flatMap((e) => e.chips))];
        assert(chips.every((l) => l === 'none'), `quality chips while the program is gone: ${chips.join(', ')}`);
        assert(!away.some((e) => e.starved), '"Live data arrives slower" while nothing can arrive');
        assert(away.every((e) => e.bannerClear), 'the banner covers the Live toolbar, or is not shown, while the program is gone');
        const now = (await call('records', { action: 'files' })).files.map((f) => f.path);
        const added = now.filter((p) => !listed.includes(p));
        assert(added.length === 1, `recordings added: ${added.join(', ')}`);
        left.restarted = added[0];
        await page.goto(url('#/recordings'));
        await page.locator(`tr[data-base="${added[0]}"]`).waitFor({ timeout: 10000 });
        await shot('program-back');
      },
    },
    {
      name: 'after the program ended during a recording: its Recordings row gives the signal the EDF+ file holds (MNE) and says what is not in it; a passing message leaves the warning in place',
      needs: ['the program closes during a recording: the clock stops and the state is unknown; back, the page says it ended and lists it'],
      run: async () => {
        // A passing message of the same kind does not take the warning's place.
        const problems = [];
        const expect = (ok, text) => { if (!ok) problems.push(text); };
        await page.goto(url('#/live'));
        const ended = page.locator('.toast-warning', { hasText: 'recording ended while the program was not answering' });
        await ended.waitFor({ timeout: 5000 });
        await page.locator('#log-text').fill('electrodes checked');
        await page.locator('#log-text').press('Enter');
        await page.locator('.toast-warning', { hasText: 'Log item kept' }).waitFor({ timeout: 5000 });
        expect(await ended.count() === 1, 'the warning went for "Log item kept"');
        const passed = await page.locator('.toast-warning', { hasText: 'Log item kept' }).waitFor({ state: 'detached', timeout: 20000 }).then(() => true, () => false);
        expect(passed, '"Log item kept" stays on');
        expect(await ended.count() === 1, 'the warning went with the passing message');
        const listing = (await call('records', { action: 'files' })).files.find((f) => f.path === left.restarted);
        await page.goto(url('#/recordings'));
        const cell = page.locator(`tr[data-base="${left.restarted}"] td[data-field="duration"]`);
        await page.waitForFunction((b) => /\d\d:\d\d:\d\d/.test(document.querySelector(`tr[data-base="${b}"] td[data-field="duration"]`)?.textContent || ''), left.restarted, { timeout: 15000 });
        await atBothSizes('recording-ended-by-the-program');
        if (!listing || !('signalSeconds' in listing)) {
          assert(!problems.length, problems.join('; '));
          throw new Skip('the program\'s "records" listing gives no "signalSeconds"');
        }
        const file = await readRecording(left.restarted, 'ended-by-sigterm');
        const [shown, source, note] = await Promise.all([cell.evaluate((td) => td.firstChild.textContent), cell.getAttribute('data-source'),
          cell.locator('.duration-note').count().then((n) => (n ? cell.locator('.duration-note').getAttribute('title') : ''))]);
        const pad = (n) => String(n).padStart(2, '0');
        const whole = Math.floor(file.seconds + 1e-6);
        const expected = `${pad(Math.floor(whole / 3600))}:${pad(Math.floor(whole / 60) % 60)}:${pad(whole % 60)}`;
        expect(source === 'file' && shown === expected, `the row says ${shown} (${source}), the EDF+ file holds ${file.seconds} s`);
        expect(Math.abs(listing.signalSeconds - file.seconds) < 1e-6, `"signalSeconds" ${listing.signalSeconds}, MNE ${file.seconds}`);
        const log = await call('records', { action: 'get', path: left.restarted, extensions: 'log' });
        const lines = Buffer.from(log.files.log, 'base64').toString('utf8').split('\r\n').map((l) => l.split('\t'));
        const start = Number(lines.find((l) => l[1] === 'Timestamp')?.[2]);
        const end = Number(lines.filter((l) => l.length > 1).at(-1)[0]);
        if ((end - start) / 1000 - file.seconds >= 0.5) expect(/not in the file/.test(note), `the log spans ${(end - start) / 1000} s, the file ${file.seconds} s, and the row says nothing`);
        assert(!problems.length, problems.join('; '));
      },
    },
  ];
  return { live, last };
}
