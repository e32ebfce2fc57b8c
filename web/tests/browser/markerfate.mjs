// What becomes of a marker key against the real program, when the program
// cannot answer at once or no longer records what the page shows: a stall
// (SIGSTOP) with the marker's answer outstanding, the page offline, a
// recording a script replaced just before the key, a slot switch just before
// the key. The page says each marker's fate, and the EDF+ file (MNE) holds
// what it says and nothing else. Screenshots at 1366x768.

import path from 'node:path';
import { execSync } from 'node:child_process';
import { access, readFile, rm, writeFile } from 'node:fs/promises';
import { assert, readRecording as readFromProgram, pageUrl, LAPTOP, atLaptopSize as atLaptopSizeOf, closeToasts } from './lib.mjs';
import { httpCaller } from '../../dev/scenario.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
 * @param {{page: import('playwright-core').Page, context: import('playwright-core').BrowserContext, base: string, artifacts: string,
 *   net: {http: string[], wsSent: string[]}, errors: string[]}} ctx
 * @returns {{live: object[], last: object[]}} steps while the generator runs, and the one that restarts the program with two slots
 */
export function markerFateSteps({ page, context, base, artifacts, net, errors }) {
  const url = (hash) => pageUrl(base, hash);
  const call = httpCaller(new URL('/', base).toString());
  const canFreeze = process.env.KV_BROWSER_STOP_CMD && process.env.KV_BROWSER_START_CMD;
  const control = process.env.KV_BROWSER_CONTROL_DIR;
  const shot = (name, p = page) => p.screenshot({ path: path.join(artifacts, `${name}-${LAPTOP.width}x${LAPTOP.height}.png`) });
  const focusPage = (p = page) => p.locator('body').click({ position: { x: 5, y: 5 } });
  const readRecording = (baseName, label) => readFromProgram(call, artifacts, baseName, label);
  const atLaptopSize = (fn) => atLaptopSizeOf(page, fn);
  const toasts = (p = page) => p.locator('.toast').allTextContents();
  const stop = () => execSync(process.env.KV_BROWSER_STOP_CMD, { stdio: 'inherit' });
  const resume = () => execSync(process.env.KV_BROWSER_START_CMD, { stdio: 'inherit' });
  /** The label of marker key `key` ("1".."9"), as this page has it. */
  const labelOf = (key, p = page) => p.locator('.marker-btn .marker-label').nth(Number(key) - 1).textContent();
  /**
   * From here on `drawn` sees only markers drawn later: a page moved to
   * Live by its address keeps what earlier steps drew.
   */
  const markersFromNow = (p = page) => p.evaluate(() => { window.kvMarkersBefore = new Set(window.kelvoraApp.markers); });
  /** The markers this page draws with the text `text` (while waiting: "text ?"), since markersFromNow. */
  const drawn = (text, p = page) => p.evaluate((t) => window.kelvoraApp.markers
    .filter((m) => !window.kvMarkersBefore?.has(m) && (m.label === t || m.label === `${t} ?` || m.text === t))
    .map((m) => ({ label: m.label, recorded: m.recorded, pending: !!m.pending, pos: m.pos ?? null })), text);

  /** The program's recording time on `node` from its quickest of a few answers, and when it held (ms since the epoch). */
  async function programTime(node = '0') {
    let best = null;
    for (let i = 0; i < 5; i++) {
      const before = Date.now();
      const reply = await call('currentdeviceinfo', { node });
      const after = Date.now();
      const reading = { seconds: Number(reply.recordDuration), wall: (before + after) / 2, took: after - before };
      if (!best || reading.took < best.took) best = reading;
      if (reading.took < 30) break;
    }
    return best;
  }

  /** The program's recording time on `node` at the wall-clock time `wall` (ms), from an answer now: it ran on since. */
  async function programTimeAt(wall, node = '0') {
    const now = await programTime(node);
    return now.seconds - (now.wall - wall) / 1000;
  }

  async function startRecording(p = page) {
    if ((await call('currentdeviceinfo', { node: '0' })).isRecording === true) await call('stoprecord', { node: '0' });
    await until(p, 'the device running and no recording shown', () => window.kelvoraApp.connection.online && window.kelvoraApp.running
      && !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, 20000);
    await focusPage(p);
    await p.keyboard.press('r');
    await until(p, 'the recording runs and is named', () => window.kelvoraApp.recording.active && window.kelvoraApp.recording.run.name !== '', 10000);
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

  /**
   * A page that came back over HTTP while the program was stopped (its
   * socket's opening timed out, the HTTP probe after it was answered) stays
   * on HTTP, where live data falls short of the device's rate on a slow
   * machine: the steps after a stall get the page on the socket again, as
   * they had it before.
   */
  async function backOnSocket() {
    if (await page.evaluate(() => window.kelvoraApp.connection.mode).catch(() => null) === 'ws') return;
    await page.reload();
    const seen = () => page.evaluate(() => JSON.stringify({ state: window.kelvoraApp.connection.state, mode: window.kelvoraApp.connection.mode, running: window.kelvoraApp.running })).catch((e) => e.message);
    await until(page, 'the page on the socket again', () => window.kelvoraApp.connection.online && window.kelvoraApp.connection.mode === 'ws' && window.kelvoraApp.running, 30000)
      .catch(async (e) => { throw new Error(`${e.message} (${await seen()})`); });
  }

  /**
   * Runs `fn`, then leaves for the next step what it found, also when `fn`
   * failed (whose error is then the one told): nothing recording, and the
   * page showing that, on the socket.
   */
  async function leavingAsFound(fn) {
    const leave = async () => {
      if ((await call('currentdeviceinfo', { node: '0' })).isRecording === true) await call('stoprecord', { node: '0' });
      await backOnSocket();
      await until(page, 'the page showing no recording', () => !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, 30000);
    };
    try {
      await fn();
    } catch (error) {
      await leave().catch(() => {});
      throw error;
    }
    await leave();
  }

  async function answersAgain(p = page) {
    await until(p, 'the program answers again', () => window.kelvoraApp.connection.online && !window.kelvoraApp.recordingUnknown, 60000);
  }

  /** The program stopped with SIGTERM and started again on its ports and HOME (by the driver, through its control folder). */
  async function restartProgram() {
    const exists = (name) => access(path.join(control, name)).then(() => true, () => false);
    await writeFile(path.join(control, 'restart-request'), '');
    for (let i = 0; i < 1000 && !(await exists('restart-done')); i++) {
      if (await exists('restart-failed')) throw new Error(`the program did not restart: ${await readFile(path.join(control, 'restart-failed'), 'utf8')}`);
      await sleep(200);
    }
    assert(await exists('restart-done'), 'the program was not restarted within 200 s');
    await rm(path.join(control, 'restart-done'), { force: true });
  }

  /**
   * A second page whose socket replies can be held back and let go in order
   * (they are paired with the requests by their order): the page then learns
   * nothing new of the program for that moment, as on a loaded machine.
   * With `lateMs`, every reply reaches it that much late.
   */
  async function pageWithHeldReplies({ lateMs = 0 } = {}) {
    const other = await context.newPage();
    other.on('pageerror', (e) => errors.push(`second page: ${e.message}`));
    await other.setViewportSize(LAPTOP);
    const held = { on: false, queue: [] };
    await other.routeWebSocket(/.*/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => server.send(m));
      server.onMessage((m) => {
        const pass = () => { if (held.on) held.queue.push([ws, m]); else ws.send(m); };
        if (lateMs) setTimeout(pass, lateMs);
        else pass();
      });
    });
    const replies = {
      hold() { held.on = true; },
      release() {
        held.on = false;
        for (const [ws, m] of held.queue.splice(0)) ws.send(m);
      },
    };
    return { other, replies };
  }

  const live = [
    {
      name: 'the program stalls 6 s while recording, a marker key 0.7 s into it: "No answer yet" and the marker drawn dashed meanwhile, then "recorded at" and the EDF+ file holds it at the program\'s time at the press (MNE)',
      needs: ['signals move in every lane'],
      skip: canFreeze ? '' : 'KV_BROWSER_STOP_CMD / KV_BROWSER_START_CMD not given',
      run: async () => {
        await leavingAsFound(async () => {
          await atLaptopSize(async () => {
            await page.goto(url('#/live'));
            await closeToasts(page);
            const label = await labelOf('9');
            await startRecording();
            await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 20000);
            // The stall begins just after a status: the page's last word on the
            // time is fresh, and it places the marker where the key was pressed
            // (0.7 s on; it never places one more than 0.9 s past that word).
            await statusesMore(1);
            const before = await programTime();
            await focusPage();
            await markersFromNow();
            const stalled = Date.now();
            stop();
            let pressed = 0;
            let waiting = null;
            try {
              await sleep(700 - (Date.now() - stalled));
              pressed = Date.now();
              await page.keyboard.press('9');
              const told = page.locator('.toast', { hasText: `No answer yet about marker “${label}”` }).first();
              if (await told.waitFor({ timeout: 5000 }).then(() => true, () => false)) {
                waiting = { said: await told.textContent(), drawn: await drawn(label) };
                await shot('stall-marker-waiting');
              }
              await sleep(6000 - (Date.now() - stalled));
            } finally {
              resume();
            }
            // The program's time at the press, had it run on: its time before the stall carried on by the wall clock.
            const programAtPress = before.seconds + (pressed - before.wall) / 1000;
            const problems = [];
            const expect = (ok, text) => { if (!ok) problems.push(text); };
            expect(waiting, `during the stall the page said nothing of "${label}": ${(await toasts()).join(' | ') || 'nothing'}`);
            if (waiting) {
              expect(JSON.stringify(waiting.drawn) === JSON.stringify([{ label: `${label} ?`, recorded: false, pending: true, pos: null }]),
                `while its answer was awaited "${label}" was drawn as ${JSON.stringify(waiting.drawn)}`);
            }
            const said = page.locator('.toast', { hasText: `Marker “${label}” recorded at` }).first();
            await said.waitFor({ timeout: 30000 }).catch(() => {});
            const texts = await toasts();
            const text = texts.find((t) => t.includes(`Marker “${label}” recorded at`));
            expect(text, `after the stall the page says: ${texts.join(' | ') || 'nothing'}`);
            // The answer took the waiting marker's place: one marker, solid.
            const after = await drawn(label);
            expect(after.length === 1 && after[0].label === label && after[0].recorded && !after[0].pending, `after its answer "${label}" is drawn as ${JSON.stringify(after)}`);
            await answersAgain();
            await until(page, 'past the marker\'s second', (t) => window.kelvoraApp.recordingElapsed() >= t, 15000, Math.floor(text ? seconds(text) : programAtPress) + 1.3);
            await shot('stall-marker-recorded');
            const name = await stopByKeys();
            const file = await readRecording(name, 'stall-marker-answered-late');
            const onsets = file.annotations.filter((a) => a.description === label).map((a) => a.onset);
            expect(onsets.length === 1, `"${label}" ${onsets.length} times in ${name}: ${JSON.stringify(file.annotations)}`);
            if (onsets.length === 1) {
              expect(Math.abs(onsets[0] - programAtPress) < 0.2, `"${label}" at ${onsets[0].toFixed(3)} s in the file, the program was at ${programAtPress.toFixed(3)} s at the press`);
              if (text) expect(Math.abs(onsets[0] - seconds(text)) <= 0.05 + 1e-6, `the page said ${seconds(text)} s, the file holds ${onsets[0]} s`);
            }
            await closeToasts(page);
            assert(!problems.length, problems.join('; '));
          });
        });
      },
    },
    {
      name: 'the program frozen 15 s while recording, the page offline: a marker key says the program is needed, draws and sends nothing, Space leaves the traces running; the file holds no such marker (MNE)',
      needs: ['signals move in every lane'],
      skip: canFreeze ? '' : 'KV_BROWSER_STOP_CMD / KV_BROWSER_START_CMD not given',
      run: async () => {
        await leavingAsFound(async () => {
          await atLaptopSize(async () => {
            await page.goto(url('#/live'));
            await closeToasts(page);
            const label = await labelOf('9');
            await startRecording();
            await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 20000);
            const freezeButton = page.locator('.live-view .toolbar button', { hasText: /Freeze|Resume/ });
            // The keys go to the page itself, where Space freezes the traces while the program answers.
            await focusPage();
            await page.evaluate(() => document.activeElement?.blur());
            await markersFromNow();
            const frozen = Date.now();
            stop();
            let seen;
            try {
              await page.locator('.banner:not([hidden])', { hasText: /lost|does not answer/ }).waitFor({ timeout: 9000 });
              await until(page, 'the page offline', () => !window.kelvoraApp.connection.online, 5000);
              await sleep(10000 - (Date.now() - frozen));
              const sentBefore = { http: net.http.length, ws: net.wsSent.length };
              await page.keyboard.press('9');
              await page.keyboard.press(' ');
              const said = await page.locator('.toast', { hasText: 'Markers need the program: it does not answer' }).first()
                .waitFor({ timeout: 3000 }).then(() => true, () => false);
              seen = {
                said,
                texts: await toasts(),
                drawn: (await drawn(label)).length,
                frozenShown: await freezeButton.getAttribute('aria-pressed'),
                sent: [...net.http.slice(sentBefore.http), ...net.wsSent.slice(sentBefore.ws)].filter((t) => t.includes('addedfannotation')),
              };
              await shot('offline-marker-key');
              await sleep(15000 - (Date.now() - frozen));
            } finally {
              resume();
            }
            const problems = [];
            const expect = (ok, text) => { if (!ok) problems.push(text); };
            expect(seen.said, `offline, the marker key said: ${seen.texts.join(' | ') || 'nothing'}`);
            expect(seen.drawn === 0, `offline, the marker key drew ${seen.drawn} "${label}"`);
            expect(seen.frozenShown === 'false', 'offline, Space froze the traces');
            expect(!seen.sent.length, `offline, the marker key sent ${seen.sent.join(' ')}`);
            await answersAgain();
            await statusesMore(2);
            // Back over HTTP (the socket's opening timed out in the freeze): the socket takes over again.
            const onSocket = await until(page, 'the page on the socket again', () => window.kelvoraApp.connection.mode === 'ws', 15000).then(() => true, () => false);
            expect(onSocket, 'after the freeze the page stayed on HTTP');
            // Later sends nothing either: no marker waited for the program.
            await sleep(1000);
            expect(!(await drawn(label)).length, `"${label}" drawn once the program answered again`);
            const name = await stopByKeys();
            const file = await readRecording(name, 'offline-marker-key');
            expect(!file.annotations.some((a) => a.description === label), `"${label}" is in ${name}: ${JSON.stringify(file.annotations)}`);
            await closeToasts(page);
            assert(!problems.length, problems.join('; '));
          });
        });
      },
    },
    {
      name: 'a script\'s "startrecord" replaces the page\'s recording under 1 s in, a marker key at its answer before the page learns of it: the page says the marker is not recorded as its recording ended, and the new recording\'s file holds no marker at the old one\'s time (MNE)',
      needs: ['signals move in every lane'],
      run: async () => leavingAsFound(async () => {
        const { other, replies } = await pageWithHeldReplies();
        const next = `markerfate-new-${Date.now()}`;
        let nextRuns = false;
        try {
          await other.goto(url('#/live'));
          await until(other, 'live data on the second page', () => window.kelvoraApp.running && window.kelvoraApp.rings.total > 0, 20000);
          const label = await labelOf('9', other);
          // Under 1 s in: a marker at the old recording's time would still
          // fit into the new one (the program takes one up to 1 s past what it has).
          let first = '';
          for (let attempt = 0; attempt < 3 && !first; attempt++) {
            const name = await startRecording(other);
            const elapsed = await other.evaluate(() => window.kelvoraApp.recordingElapsed());
            if (elapsed <= 0.55) first = name;
            else await call('stoprecord', { node: '0' });
          }
          assert(first, 'the page named its recording only after 0.55 s, three times');
          await until(other, 'half a second recorded', () => window.kelvoraApp.recordingElapsed() >= 0.5, 5000);
          await focusPage(other);
          // The page hears nothing of the program from here until the marker's fate is known.
          replies.hold();
          let pressed;
          let oldAtPress;
          try {
            const started = await call('startrecord', { node: '0', path: next, noinvoke: '1' });
            nextRuns = started.result === true;
            assert(nextRuns, `"startrecord" refused: ${started.error}`);
            pressed = Date.now();
            await other.keyboard.press('9');
            oldAtPress = await other.evaluate(() => window.kelvoraApp.recordingElapsed());
            // Let go within the socket's 3 s limit, the marker's word or not.
            await other.locator('.toast', { hasText: `“${label}”` }).first().waitFor({ timeout: 1000 }).catch(() => {});
          } finally {
            replies.release();
          }
          const nextAtPress = await programTimeAt(pressed);
          const told = other.locator('.toast', { hasText: `“${label}”` }).first();
          await told.waitFor({ timeout: 10000 }).catch(() => {});
          const said = await toasts(other);
          const text = said.find((t) => t.includes(`“${label}”`)) || '';
          const marker = await drawn(label, other);
          await shot('replaced-then-marker', other);
          // Either way it may go: refused as meant for the recording that ended,
          // or (had the page known the new one) placed in the new one at its time.
          const refused = text.includes(`Marker “${label}” is not recorded: the recording it was pressed in had ended`);
          const placedInNext = /recorded at/.test(text) && Math.abs(seconds(text) - nextAtPress) < 0.2;
          const problems = [];
          const expect = (ok, words) => { if (!ok) problems.push(words); };
          expect(refused || placedInNext, `pressed ${oldAtPress.toFixed(2)} s into ${first}, ${nextAtPress.toFixed(2)} s into ${next}, the page says: ${said.join(' | ')}`);
          if (refused) {
            expect(text.includes(next), `the refusal does not name the recording that runs in its place (${next}): ${text}`);
            expect(marker.length === 1 && !marker[0].recorded, `the refused "${label}" is drawn as ${JSON.stringify(marker)}`);
          }
          await until(other, `the page follows ${next}`, (n) => window.kelvoraApp.recording.active && window.kelvoraApp.recording.run.name === n, 10000, next);
          // Whole seconds past the press in the new recording's file.
          for (let i = 0; i < 100 && (await programTime()).seconds < nextAtPress + 2.3; i++) await sleep(100);
          const stopped = await call('stoprecord', { node: '0' });
          nextRuns = false;
          assert(stopped.result, `"stoprecord" refused: ${stopped.error}`);
          const file = await readRecording(next, 'replaced-then-marker');
          const onsets = file.annotations.filter((a) => a.description === label).map((a) => a.onset);
          const astray = onsets.filter((o) => Math.abs(o - nextAtPress) > 0.2);
          expect(!astray.length, `${next} holds "${label}" at ${astray.map((o) => o.toFixed(3)).join(', ')} s, its time at the press was ${nextAtPress.toFixed(3)} s`);
          expect(onsets.length === (placedInNext ? 1 : 0), `${next} holds "${label}" ${onsets.length} times, the page said: ${text || 'nothing'}`);
          assert(!problems.length, problems.join('; '));
        } finally {
          await other.close();
          if (nextRuns) await call('stoprecord', { node: '0' });
        }
      }),
    },
  ];

  const last = [
    {
      name: 'two slots, a script records on C2: a marker key pressed at once after switching to C2 is recorded in C2\'s recording at its time (MNE), one after switching back to C1 is not; answers 0.3 s late, four times each',
      needs: ['signals move in every lane'],
      skip: control ? '' : 'KV_BROWSER_CONTROL_DIR not given (the program cannot be restarted with two slots)',
      run: async () => {
        // The slots are made at the program's start.
        for (const [key, value] of [['AllowMultipleDevices', 'true'], ['MultipleDevices', '2']]) {
          const set = await call('setsettings', { key, value });
          assert(set.result, `"setsettings" ${key} refused: ${set.error}`);
        }
        const recording = `markerfate-c2-${Date.now()}`;
        let records = false;
        let other = null;
        try {
          await restartProgram();
          let up = false;
          for (let i = 0; i < 600 && !up; i++) {
            up = await call('version').then(() => true, () => false);
            if (!up) await sleep(200);
          }
          assert(up, 'the program does not answer after its restart');
          const slots = await call('currentdevicesinfo');
          assert(Array.isArray(slots.devices) && slots.devices.length === 2, `the program has ${slots.devices?.length} slots`);
          // The generator on C2, found by C2's own search, recording there.
          assert((await call('startsearch', { node: '1' })).result, '"startsearch" on C2 refused');
          let found = null;
          for (let i = 0; i < 200 && !found; i++) {
            const list = await call('listdevices', { node: '1' });
            const index = (list.devices || []).findIndex((d) => d.name === 'GeneratorDevice');
            if (index >= 0) found = String(index);
            else await sleep(100);
          }
          assert(found !== null, 'C2\'s search found no generator');
          assert((await call('startdevice', { node: '1', id: found })).result, '"startdevice" on C2 refused');
          let running = false;
          for (let i = 0; i < 200 && !running; i++) {
            const info = await call('currentdeviceinfo', { node: '1' });
            running = info.result === true && (info.currentChannelsNames || []).length > 0;
            if (!running) await sleep(100);
          }
          assert(running, 'the generator does not run on C2');
          const started = await call('startrecord', { node: '1', path: recording, noinvoke: '1' });
          records = started.result === true;
          assert(records, `"startrecord" on C2 refused: ${started.error}`);

          ({ other } = await pageWithHeldReplies({ lateMs: 300 }));
          const sent = [];
          other.on('request', (r) => { const u = new URL(r.url()); if (u.pathname === '/addedfannotation') sent.push(Object.fromEntries(u.searchParams)); });
          const answers = [];
          other.on('response', (r) => { if (new URL(r.url()).pathname === '/addedfannotation') r.json().then((a) => answers.push(a), () => {}); });
          await other.goto(url('#/live'));
          const pickers = other.locator('.slot-picker button.slot');
          await until(other, 'two slots in the picker', () => document.querySelectorAll('.slot-picker button.slot').length === 2 && window.kelvoraApp.connection.online, 120000);
          await until(other, 'C1 shown', () => window.kelvoraApp.slot === 0 && window.kelvoraApp.status !== null, 10000);
          const labels = await Promise.all(['1', '2', '3', '4', '5', '6', '7', '8'].map((k) => labelOf(k, other)));
          const presses = [];
          const problems = [];
          // On C2 with keys 1-4, back on C1 with keys 5-8: each label pressed once.
          const turns = [0, 1, 2, 3].flatMap((i) => [{ slot: 1, key: String(i + 1) }, { slot: 0, key: String(i + 5) }]);
          for (const { slot, key } of turns) {
            const label = labels[Number(key) - 1];
            const sentBefore = sent.length;
            await pickers.nth(slot).click();
            const pressed = Date.now();
            await other.keyboard.press(key);
            if (slot === 1) {
              const atPress = await programTimeAt(pressed, '1');
              const told = other.locator('.toast', { hasText: `“${label}”` }).first();
              await told.waitFor({ timeout: 10000 }).catch(() => {});
              const text = (await toasts(other)).find((t) => t.includes(`“${label}”`)) || '(nothing)';
              const marker = await drawn(label, other);
              if (!/recorded at/.test(text) || !marker.some((m) => m.recorded)) problems.push(`C2, key ${key}: the page says ${text}, draws ${JSON.stringify(marker)}`);
              presses.push({ label, atPress, said: seconds(text) });
            } else {
              // Not recorded, and not sent: nothing records on C1.
              await until(other, `"${label}" drawn on C1`, (t) => window.kelvoraApp.markers.some((m) => m.label === t && !m.pending), 10000, label).catch(() => {});
              const marker = await drawn(label, other);
              if (marker.length !== 1 || marker[0].recorded) problems.push(`C1, key ${key}: "${label}" drawn as ${JSON.stringify(marker)}`);
            }
            const went = sent.slice(sentBefore);
            if (slot === 0 && went.length) problems.push(`C1, key ${key}: sent ${JSON.stringify(went)}`);
            if (slot === 1 && !(went.length === 1 && went[0].node === '1' && went[0].recordName === recording)) problems.push(`C2, key ${key}: sent ${JSON.stringify(went)}`);
          }
          await shot('slot-switch-markers', other);
          // Every answer came from C2's recording.
          const strays = answers.filter((a) => a.recordName !== recording || a.result !== true);
          if (strays.length) problems.push(`answers ${JSON.stringify(strays.map(({ command, result, recordName, error }) => ({ command, result, recordName, error })))}`);
          assert(!problems.length, problems.join('; '));
          // Whole seconds past the last press in C2's file.
          const lastPress = Math.max(...presses.map((p) => p.atPress));
          for (let i = 0; i < 100 && (await programTime('1')).seconds < lastPress + 1.3; i++) await sleep(100);
          const stopped = await call('stoprecord', { node: '1' });
          records = false;
          assert(stopped.result, `"stoprecord" on C2 refused: ${stopped.error}`);
          const file = await readRecording(recording, 'slot-switch-markers');
          for (const { label, atPress, said } of presses) {
            const onsets = file.annotations.filter((a) => a.description === label).map((a) => a.onset);
            if (onsets.length !== 1) problems.push(`"${label}" ${onsets.length} times in ${recording}`);
            else if (Math.abs(onsets[0] - atPress) >= 0.2) problems.push(`"${label}" at ${onsets[0].toFixed(3)} s, C2 was at ${atPress.toFixed(3)} s at the press`);
            else if (Math.abs(onsets[0] - said) > 0.05 + 1e-6) problems.push(`the page said "${label}" at ${said} s, the file holds ${onsets[0]} s`);
          }
          const fromC1 = labels.slice(4).filter((l) => file.annotations.some((a) => a.description === l));
          if (fromC1.length) problems.push(`pressed on C1, in C2's file: ${fromC1.join(', ')}`);
          assert(!problems.length, problems.join('; '));
        } finally {
          if (other) await other.close();
          if (records) await call('stoprecord', { node: '1' }).catch(() => {});
          // One slot again at the next start.
          await call('setsettings', { key: 'AllowMultipleDevices', value: 'false' }).catch(() => {});
          await call('setsettings', { key: 'MultipleDevices', value: '1' }).catch(() => {});
        }
      },
    },
  ];
  return { live, last };
}
