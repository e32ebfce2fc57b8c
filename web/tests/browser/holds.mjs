// The page says what the files and the program hold, against the real
// program: the running recording's row among files copied into the data
// folder, a marker the stop moved to the signal's end (MNE), the page's own
// stop after the data folder moved, an EDF file the player cannot use, and
// the spectrum of a device that stopped. Screenshots at 1366x768.

import path from 'node:path';
import { copyFile, mkdir, readdir, rename, rm, writeFile, stat } from 'node:fs/promises';
import { assert, Skip, readRecording as readFromProgram, pageUrl, LAPTOP, atLaptopSize as atLaptopSizeOf, closeToasts as closeToastsOf } from './lib.mjs';
import { httpCaller } from '../../dev/scenario.mjs';


async function until(page, what, fn, timeout, arg) {
  try {
    await page.waitForFunction(fn, arg, { timeout });
  } catch {
    throw new Error(`not within ${timeout / 1000} s: ${what}`);
  }
}

const exists = (file) => stat(file).then(() => true, () => false);

/** "00:00:03.0" → 3 */
function seconds(text) {
  const m = /(\d\d):(\d\d):(\d\d(?:\.\d+)?)/.exec(text);
  return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
}

/**
 * @param {{page: import('playwright-core').Page, base: string, artifacts: string}} ctx
 * @returns {{live: object[]}} steps while the generator runs
 */
export function holdsSteps({ page, base, artifacts }) {
  const url = (hash) => pageUrl(base, hash);
  const call = httpCaller(new URL('/', base).toString());
  const dataDir = (process.env.KV_BROWSER_DATA_DIR || '').replace(/\/$/, '');
  const noDataDir = dataDir ? '' : 'KV_BROWSER_DATA_DIR not given';
  const shot = (name) => page.screenshot({ path: path.join(artifacts, `${name}-${LAPTOP.width}x${LAPTOP.height}.png`) });
  const focusPage = () => page.locator('body').click({ position: { x: 5, y: 5 } });
  const readRecording = (baseName, label) => readFromProgram(call, artifacts, baseName, label);
  const toasts = () => page.locator('.toast').allTextContents();

  const atLaptopSize = (fn) => atLaptopSizeOf(page, fn);

  const closeToasts = () => closeToastsOf(page);

  async function startRecording() {
    await until(page, 'no recording shown', () => !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, 10000);
    await focusPage();
    await page.keyboard.press('r');
    await until(page, 'the recording runs', () => window.kelvoraApp.recording.active, 10000);
  }

  /** R, then Enter on the confirmation's Stop: as quick as a person's two keys. */
  async function stopByKeys() {
    await page.keyboard.press('r');
    await page.keyboard.press('Enter');
  }

  /** Waits until the recording's time stands `from`–`to` into a second, at least `after` s in (the page's reading of the program's time). */
  async function inPartOfSecond(from, to, after = 2) {
    await until(page, `the recording ${from}–${to} s into a second`, ([a, b, c]) => {
      const t = window.kelvoraApp.recordingElapsed();
      return t >= c && t % 1 >= a && t % 1 <= b;
    }, 15000, [from, to, after]);
  }

  /** The data folder back from `aside`, with anything the program made meanwhile. */
  async function putDataFolderBack(aside) {
    if (!(await exists(aside))) return;
    if (await exists(dataDir)) {
      for (const name of await readdir(dataDir)) {
        if (!(await exists(path.join(aside, name)))) await rename(path.join(dataDir, name), path.join(aside, name)).catch(() => {});
      }
      await rm(dataDir, { recursive: true, force: true });
    }
    await rename(aside, dataDir);
  }

  /** The head of the answers to this page's "stoprecord" (over HTTP), as they pass. */
  async function watchStops() {
    const answers = [];
    await page.route('**/stoprecord*', async (route) => {
      const response = await route.fetch();
      const body = await response.text();
      try {
        const { files, ...head } = JSON.parse(body);
        answers.push(head);
      } catch {
        answers.push({ unreadable: body.slice(0, 200) });
      }
      await route.fulfill({ response, body });
    });
    return answers;
  }

  /** As generator.mjs started it: found in a search, Start on Devices. */
  async function startGeneratorAgain() {
    await page.goto(url('#/devices'));
    const row = page.getByRole('row', { name: /GeneratorDevice/ });
    await row.waitFor({ timeout: 20000 });
    await row.getByRole('button', { name: 'Start' }).click();
    await until(page, 'the generator runs again', () => window.kelvoraApp.running && window.kelvoraApp.rings.total > window.kelvoraApp.rings.rate * 2, 20000);
  }

  /**
   * The ways a recording ends: each ends the one that runs, after the marker
   * "rest" was placed, and gives its name and what the page must say of the
   * end (a stop elsewhere waits for the marker's answer: a stop sent beside
   * it over another connection could overtake it).
   */
  const endings = {
    'this page\'s Stop': async () => {
      await stopByKeys();
      const saved = page.locator('.toast', { hasText: 'Saved as' }).first();
      await saved.waitFor({ timeout: 30000 });
      return (await saved.locator('strong').textContent()).replace('Saved as ', '').trim();
    },
    'a script\'s "stoprecord"': async () => {
      await page.locator('.toast', { hasText: '“rest” recorded at' }).first().waitFor({ timeout: 5000 });
      const answer = await call('stoprecord', { node: '0' });
      assert(answer.result && answer.baseName, `"stoprecord" answered ${JSON.stringify({ ...answer, files: undefined })}`);
      await page.locator('.toast', { hasText: 'stopped elsewhere' }).first().waitFor({ timeout: 10000 });
      return answer.baseName;
    },
    'a script\'s "startrecord", which ends it and starts another': async () => {
      await page.locator('.toast', { hasText: '“rest” recorded at' }).first().waitFor({ timeout: 5000 });
      const running = (await call('records', { action: 'files' })).files.filter((f) => f.running).map((f) => f.path);
      assert(running.length === 1, `recordings running: ${running.join(', ') || 'none'}`);
      assert((await call('startrecord', { node: '0', noinvoke: '1' })).result, '"startrecord" refused');
      await page.locator('.toast', { hasText: 'started elsewhere' }).first().waitFor({ timeout: 10000 });
      return running[0];
    },
    'a new search, which stops its device': async () => {
      const before = new Set((await call('records', { action: 'files' })).files.filter((f) => !f.running).map((f) => f.path));
      await page.locator('.toast', { hasText: '“rest” recorded at' }).first().waitFor({ timeout: 5000 });
      assert((await call('startsearch', { node: '0' })).result, '"startsearch" refused');
      await page.locator('.toast', { hasText: 'its device stopped' }).first().waitFor({ timeout: 10000 });
      const ended = (await call('records', { action: 'files' })).files.filter((f) => !f.running && !before.has(f.path)).map((f) => f.path);
      assert(ended.length === 1, `recordings that ended with the device: ${ended.join(', ') || 'none'}`);
      return ended[0];
    },
  };

  /**
   * A marker key in the last, unwritten part of a second, then the recording
   * ends (while paused: the pause there, the key at the pause point): the
   * page's last word on the marker against the EDF+ file (MNE), however it
   * ended. Tried again when the end came after the second turned (then
   * nothing moved).
   */
  async function markerThenEnd(label, { paused = false, end = 'this page\'s Stop' } = {}) {
    try {
      await markerThenEndTried(label, paused, endings[end]);
    } catch (e) {
      await page.screenshot({ path: path.join(artifacts, `${label}-failed.png`) });
      throw e;
    } finally {
      if (await page.evaluate(() => window.kelvoraApp.recording.active)) await call('stoprecord', { node: '0' });
    }
  }

  async function markerThenEndTried(label, paused, end) {
    for (let attempt = 1; attempt <= 4; attempt++) {
      if (!(await page.evaluate(() => window.kelvoraApp.running))) {
        await startGeneratorAgain();
        await page.goto(url('#/live'));
      }
      await closeToasts();
      await startRecording();
      await inPartOfSecond(0.3, 0.55);
      if (paused) {
        await focusPage();
        await page.keyboard.press('p');
        await page.locator('.rec-state', { hasText: 'paused' }).waitFor({ timeout: 5000 });
        // The pause is posted in the program: the key goes once it says it pauses.
        await until(page, 'the program pauses', () => window.kelvoraApp.status?.recordPaused === true, 5000);
      }
      await focusPage();
      await page.keyboard.press('9');
      if (paused) await page.locator('.toast', { hasText: 'pause point' }).first().waitFor({ timeout: 5000 });
      const baseName = await end();
      const file = await readRecording(baseName, `${label}-${attempt}`);
      const inFile = file.annotations.find((a) => a.description === 'rest');
      assert(inFile, `MNE finds no "rest" in ${baseName}: ${JSON.stringify(file.annotations)}`);
      const moved = inFile.onset > file.seconds - 1.5 / file.sfreq;
      if (!moved) continue; // it ended after the second turned: nothing was moved this time
      // The page's last word: moved to the signal's end, at the time the file holds, to the 0.1 s shown.
      const said = page.locator('.toast', { hasText: 'moved to the signal\'s end' }).first();
      await said.waitFor({ timeout: 10000 }).catch(() => {});
      const marker = await page.evaluate(() => { const m = window.kelvoraApp.markers.filter((x) => x.label === 'rest').at(-1); return m && { pos: m.pos, placedAt: m.placedAt ?? null, atSignalEnd: !!m.atSignalEnd }; });
      const texts = await toasts();
      const fits = await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight + 1 && document.scrollingElement.scrollWidth <= innerWidth + 1);
      await shot(label);
      assert(fits, 'with the messages shown the page scrolls at 1366x768');
      const words = texts.find((t) => /“rest”.*moved to the signal's end/.test(t));
      assert(words, `the file holds "rest" at its end, ${inFile.onset.toFixed(3)} s (placed at ${marker?.placedAt ?? marker?.pos} ms); the page says: ${texts.join(' | ')}`);
      const shown = seconds(words);
      assert(shown !== null && Math.abs(shown - inFile.onset) <= 0.05 + 1e-6, `the page gives ${shown} s, the file ${inFile.onset} s`);
      assert(!texts.some((t) => /“rest” recorded at/.test(t)), `a message still gives the time it was placed at: ${texts.join(' | ')}`);
      // Its traces go with a stopped device, and the marker with them.
      if (marker) assert(marker.atSignalEnd && Math.abs(marker.pos / 1000 - inFile.onset) <= 0.001, `the marker stands at ${marker.pos} ms, the file holds ${inFile.onset} s`);
      await closeToasts();
      return;
    }
    throw new Skip('four ends in a row came after the second turned: no marker was moved to check');
  }

  const live = [
    {
      name: 'Recordings with a file copied into the data folder marks the row of the recording the program says runs (not Delete), its duration grows, and keeps one order',
      needs: ['signals move in every lane'],
      skip: noDataDir,
      run: async () => {
        let recording = false;
        const copied = path.join(dataDir, 'zz-imported.edf');
        const player = path.join(dataDir, 'player-source.edf');
        try {
          // A recording's EDF+ file to copy in: one of the folder's, else a short one made now.
          let source = (await readdir(dataDir)).find((f) => /\.edf$/i.test(f));
          if (!source) {
            assert((await call('startrecord', { node: '0' })).result, '"startrecord" refused');
            await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 15000);
            source = `${(await call('stoprecord', { node: '0' })).baseName}.edf`;
          }
          await copyFile(path.join(dataDir, source), copied);
          await copyFile(path.join(dataDir, source), player);
          const before = new Set((await call('records', { action: 'files' })).files.map((f) => f.path));
          await atLaptopSize(async () => {
            await page.goto(url('#/recordings'));
            await until(page, 'no recording shown', () => !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, 10000);
            assert((await call('startrecord', { node: '0' })).result, '"startrecord" refused');
            recording = true;
            await until(page, 'the recording on the page', () => window.kelvoraApp.recording.active, 10000);
            let running = '';
            for (let i = 0; i < 40 && !running; i++) {
              running = (await call('records', { action: 'files' })).files.map((f) => f.path).find((p) => !before.has(p)) || '';
              if (!running) await page.waitForTimeout(250);
            }
            assert(running, 'the new recording is not in the program\'s listing');
            await until(page, `the row of ${running} marked as recording`, (b) => !!document.querySelector(`tr[data-base="${b}"] .badge-rec`), 10000, running);
            await until(page, `the duration of ${running} past 00:00:02`, (b) => (document.querySelector(`tr[data-base="${b}"] td[data-field="duration"]`)?.textContent || '') >= '00:00:02', 15000, running);
            const rows = await page.evaluate(() => [...document.querySelectorAll('.records-table tbody tr')].map((tr) => ({
              base: tr.dataset.base,
              recording: !!tr.querySelector('.badge-rec'),
              buttons: [...tr.querySelectorAll('td.actions button')].map((b) => b.textContent),
            })));
            await shot('recordings-file-copied-in');
            const row = (b) => rows.find((r) => r.base === b);
            assert(!row(running).buttons.includes('Delete'), `the running row offers ${row(running).buttons.join(', ')}`);
            for (const other of ['zz-imported', 'player-source']) {
              assert(row(other) && !row(other).recording && row(other).buttons.includes('Delete'), `${other}: ${JSON.stringify(row(other))}`);
            }
            assert(rows.filter((r) => r.recording).length === 1, `rows marked as recording: ${rows.filter((r) => r.recording).map((r) => r.base).join(', ')}`);
            // Recordings newest first, the files without a log or a date after them, by name.
            const order = rows.map((r) => r.base);
            assert(order[0] === running, `the running recording is not the newest row: ${order.join(', ')}`);
            assert(order.indexOf('player-source') < order.indexOf('zz-imported') && order.slice(order.indexOf('player-source')).every((b) => !/^\d{4}\./.test(b)),
              `the copied files are not after the recordings, by name: ${order.join(', ')}`);
          });
        } finally {
          if (recording) await call('stoprecord', { node: '0' });
          await rm(copied, { force: true });
          await rm(player, { force: true });
        }
      },
    },
    {
      name: 'a marker key in the last, unwritten part of a second, then a stop: the page gives the time the file holds (MNE), not the key\'s',
      needs: ['signals move in every lane'],
      run: async () => {
        await atLaptopSize(async () => {
          await page.goto(url('#/live'));
          await markerThenEnd('marker-moved-by-stop');
        });
      },
    },
    {
      name: 'a pause in the last, unwritten part of a second, a marker at the pause point, then a stop: the page gives the time the file holds (MNE)',
      needs: ['signals move in every lane'],
      run: async () => {
        await atLaptopSize(async () => {
          await page.goto(url('#/live'));
          await markerThenEnd('marker-moved-while-paused', { paused: true });
        });
      },
    },
    {
      name: 'a marker key in the last, unwritten part of a second, then the recording ends some other way (a script\'s "stoprecord", a script\'s "startrecord" that starts another, a new search that stops its device): the page gives the time the file holds (MNE)',
      needs: ['signals move in every lane'],
      run: async () => {
        const problems = [];
        const skipped = [];
        await atLaptopSize(async () => {
          await page.goto(url('#/live'));
          for (const [end, label] of [['a script\'s "stoprecord"', 'marker-moved-by-script'], ['a script\'s "startrecord", which ends it and starts another', 'marker-moved-by-new-start'], ['a new search, which stops its device', 'marker-moved-by-search']]) {
            try {
              await markerThenEnd(label, { end });
            } catch (e) {
              if (e instanceof Skip) skipped.push(`${end}: ${e.message}`);
              else problems.push(`${end}: ${e.message}`);
            }
          }
          if (!(await page.evaluate(() => window.kelvoraApp.running))) await startGeneratorAgain();
        });
        assert(!problems.length, problems.join('; '));
        if (skipped.length) throw new Skip(`not checked: ${skipped.join('; ')}`);
      },
    },
    {
      name: 'a stop that saved nothing (within the first second of the recording; after the data folder was removed) says that no recording was saved, with the program\'s reason, never "Saved as"',
      needs: ['signals move in every lane'],
      run: async () => {
        const answers = await watchStops();
        const aside = `${dataDir}.kept`;
        const problems = [];
        /** The page's words once its stop was answered, and that answer. */
        const stopped = async () => {
          await until(page, 'the stop answered', () => !window.kelvoraApp.recording.stopping && !window.kelvoraApp.recording.active, 30000);
          await page.locator('.toast', { hasText: /saved|Saved as/ }).first().waitFor({ timeout: 5000 }).catch(() => {});
          return { answer: answers.at(-1), texts: await toasts() };
        };
        const judge = (what, { answer, texts }) => {
          if (!answer || answer.result !== false || !('baseName' in answer)) return `${what}: the program answered ${JSON.stringify(answer)}`;
          const reason = String(answer.error || '').trim();
          if (texts.some((t) => /Saved as/.test(t))) problems.push(`${what}: the page says "Saved as" to a stop answered false: ${texts.join(' | ')}`);
          if (!texts.some((t) => /No recording was saved/.test(t) && t.includes(reason))) problems.push(`${what}: the program said "${reason}"; the page: ${texts.join(' | ')}`);
          return '';
        };
        try {
          await atLaptopSize(async () => {
            await page.goto(url('#/live'));
            // Within the first second, a marker in it: no EDF+ file, the marker in the event log only.
            let short = 'four stops in a row came a second or more after the start';
            for (let attempt = 1; attempt <= 4 && short; attempt++) {
              await closeToasts();
              await startRecording();
              await focusPage();
              await page.keyboard.press('9');
              await page.locator('.toast', { hasText: '“rest” recorded at' }).first().waitFor({ timeout: 5000 }).catch(() => {});
              answers.length = 0;
              await stopByKeys();
              const seen = await stopped();
              short = judge('a stop within the first second', seen);
              if (short) continue;
              const base = seen.answer.baseName;
              const marked = await page.locator('.toast', { hasText: 'in the event log only' }).first().waitFor({ timeout: 10000 }).then(() => true, () => false);
              const texts = await toasts();
              await shot('stop-saved-nothing-short');
              const log = await call('records', { action: 'get', path: base, extensions: 'log' });
              const logText = log.result ? Buffer.from(log.files.log, 'base64').toString() : '';
              if (/\tAnnotation\trest\r?\n/.test(logText)) {
                if (!marked || !texts.some((t) => /“rest” is in the event log only/.test(t))) problems.push(`the event log of ${base} holds "rest" and no EDF+ file was left; the page: ${texts.join(' | ')}`);
              }
              if (texts.some((t) => /“rest” recorded at/.test(t))) problems.push(`a message still says "rest" was recorded: ${texts.join(' | ')}`);
            }
            if (short) throw new Skip(short);
            if (!dataDir) return;
            // After the data folder was removed: its files went with it.
            await closeToasts();
            await rename(dataDir, aside);
            await mkdir(dataDir);
            await startRecording();
            await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 10000);
            await rm(dataDir, { recursive: true, force: true });
            await focusPage();
            answers.length = 0;
            await stopByKeys();
            const seen = await stopped();
            await shot('stop-saved-nothing-folder-removed');
            const wrong = judge('a stop after the data folder was removed', seen);
            if (wrong) problems.push(wrong);
          });
        } finally {
          await page.unroute('**/stoprecord*');
          if (await page.evaluate(() => window.kelvoraApp.recording.active)) await call('stoprecord', { node: '0' });
          if (dataDir) await putDataFolderBack(aside);
          await closeToasts();
        }
        assert(!problems.length, problems.join('; '));
      },
    },
    {
      name: 'Stop on this page after the data folder moved: the page never blames another client and shows what the program says of the stop; Recordings shows what its listing holds',
      needs: ['signals move in every lane'],
      skip: noDataDir,
      run: async () => {
        const aside = `${dataDir}.moved`;
        let recording = false;
        const answers = await watchStops();
        try {
          await atLaptopSize(async () => {
            await page.goto(url('#/live'));
            await closeToasts();
            await startRecording();
            recording = true;
            await until(page, 'two seconds recorded', () => window.kelvoraApp.recordingElapsed() >= 2, 10000);
            await rename(dataDir, aside);
            await focusPage();
            await stopByKeys();
            await until(page, 'the stop answered', () => !window.kelvoraApp.recording.stopping && !window.kelvoraApp.recording.active, 30000);
            recording = false;
            const answer = answers.at(-1);
            assert(answer, 'the page\'s "stoprecord" was not seen');
            // Two status readings past the time the page lets a stale one pass: nothing may say that someone
            // else stopped it.
            await page.evaluate(() => {
              const app = window.kelvoraApp;
              const settled = app.now() + 3500;
              window.statusesAfterStop = 0;
              window.offStatusesAfterStop = app.on('status', () => { if (app.now() > settled) window.statusesAfterStop++; });
            });
            await until(page, 'two status readings after the stop settled', () => window.statusesAfterStop >= 2, 20000);
            await page.evaluate(() => window.offStatusesAfterStop());
            const texts = await toasts();
            const fits = await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight + 1);
            await shot('stopped-after-folder-moved');
            assert(fits, 'with the messages shown the page scrolls at 1366x768');
            assert(!texts.some((t) => /elsewhere|another page or a script/.test(t)), `the page blames another client for its own stop: ${texts.join(' | ')}`);
            const words = (answer.error || answer.written || (answer.baseName ? `Saved as ${answer.baseName}` : '')).trim();
            assert(words, `the program said nothing of the stop: ${JSON.stringify(answer)}`);
            assert(texts.some((t) => t.includes(words)), `the program said "${words}"; the page: ${texts.join(' | ')}`);
            // Recordings: what the program lists, and what it said of the stop when that is not among it.
            const listing = await call('records', { action: 'files' });
            await page.goto(url('#/recordings'));
            // The tab shows the rows of its last visit until it has read the listing again: judged once its rows
            // are the program's.
            const paths = (listing.files || []).map((f) => f.path).sort();
            await until(page, `the rows the program lists (${paths.join(', ') || 'none'})`, (want) => {
              const body = document.querySelector('.records-body');
              if (!body || /^Loading/.test(body.textContent.trim())) return false;
              const rows = [...body.querySelectorAll('tr[data-base]')].map((tr) => tr.dataset.base).sort();
              return JSON.stringify(rows) === JSON.stringify(want) && (want.length > 0 || !!body.querySelector('.empty, .records-unlisted'));
            }, 10000, paths);
            const shown = await page.locator('.records-body').innerText();
            await shot('recordings-after-folder-moved');
            const listed = (listing.files || []).some((f) => f.path === answer.baseName && answer.baseName);
            if (listed) {
              assert(await page.locator(`tr[data-base="${answer.baseName}"]`).count(), `the program lists ${answer.baseName}; the page: ${shown}`);
            } else {
              assert(!/No recordings yet/.test(shown), `Recordings says: ${shown}`);
              assert(shown.includes(words), `the recording is not listed and the page does not say what the program said of its stop ("${words}"): ${shown}`);
            }
          });
        } finally {
          await page.unroute('**/stoprecord*');
          if (recording) await call('stoprecord', { node: '0' });
          await putDataFolderBack(aside);
          await closeToasts();
        }
      },
    },
    {
      name: 'Settings › EDF file the player cannot use (no such file, a folder, not an EDF file) is saved, and the page says that the player cannot use it and why',
      needs: ['page loads and connects'],
      run: async () => {
        const setting = (await call('getallsettings')).virtualDeviceSettings?.find((s) => s.name === 'EDFPath');
        if (!setting) throw new Skip('the program has no "EDFPath" setting');
        const kept = String(setting.value ?? '');
        const cases = [['gone-player-file.edf', null]];
        if (dataDir) {
          cases.push(['player-folder', () => mkdir(path.join(dataDir, 'player-folder'), { recursive: true })]);
          cases.push(['player-notes.edf', () => writeFile(path.join(dataDir, 'player-notes.edf'), 'electrodes checked, coffee at ten')]);
        }
        const problems = [];
        try {
          await atLaptopSize(async () => {
            for (const [value, make] of cases) {
              if (make) await make();
              await page.goto(url('#/settings'));
              const field = page.locator('#set-v-EDFPath');
              const beneath = () => { const t = document.querySelector('#set-v-EDFPath')?.closest('.setting')?.querySelector('.field-error')?.textContent || ''; return /cannot use/.test(t) ? t : ''; };
              // The tab reads the settings as it opens: a field typed into before they came is drawn again without the typing.
              for (let attempt = 0; attempt < 3; attempt++) {
                await field.waitFor({ timeout: 8000 });
                await field.fill(value);
                await field.press('Tab');
                if (await page.waitForFunction(beneath, null, { timeout: 4000 }).then(() => true, () => false)) break;
              }
              const said = await page.evaluate(beneath);
              const texts = await toasts();
              // The form is drawn again with the program's values once the change is saved.
              await until(page, 'the form drawn with the value', (v) => document.querySelector('#set-v-EDFPath')?.value === v, 5000, value);
              await field.scrollIntoViewIfNeeded().catch(() => {});
              if (value === cases[0][0]) await shot('edf-file-unusable');
              const stored = (await call('getallsettings')).virtualDeviceSettings.find((s) => s.name === 'EDFPath').value;
              // What the program says of it: its answer to the same value again.
              const program = await call('setsettings', { key: 'EDFPath', value, type: 'VirtualDevices' });
              if (!program.note) throw new Skip('the program\'s "setsettings" answer gives no "note" for a file the player cannot use');
              if (stored !== value) problems.push(`${value}: the program keeps "${stored}"`);
              if (said.trim() !== program.note) problems.push(`${value}: beneath the field "${said}", the program says "${program.note}"`);
              if (!texts.some((t) => t.includes(program.note))) problems.push(`${value}: no message says "${program.note}" (${texts.join(' | ')})`);
              if (await field.inputValue() !== value) problems.push(`${value}: the field shows "${await field.inputValue()}"`);
              await closeToasts();
            }
          });
        } finally {
          await call('setsettings', { key: 'EDFPath', value: kept, type: 'VirtualDevices' });
          if (dataDir) {
            await rm(path.join(dataDir, 'player-folder'), { recursive: true, force: true });
            await rm(path.join(dataDir, 'player-notes.edf'), { force: true });
          }
        }
        assert(!problems.length, problems.join('; '));
      },
    },
    {
      name: 'Spectrum: the peak goes with the device that stopped (a new search stops it); the generator starts again',
      needs: ['signals move in every lane'],
      run: async () => {
        await atLaptopSize(async () => {
          await page.goto(url('#/spectrum'));
          await until(page, 'a peak', () => /^Peak/.test(document.querySelector('.peak')?.textContent || ''), 15000);
          await until(page, 'no recording', () => !window.kelvoraApp.recording.active, 10000);
          assert((await call('startsearch', { node: '0' })).result, '"startsearch" refused');
          try {
            await until(page, 'the device stopped', () => !window.kelvoraApp.running, 10000);
            await page.locator('.spectrum-view p.empty', { hasText: 'Start a device' }).waitFor({ timeout: 5000 });
            const cleared = await page.waitForFunction(() => !document.querySelector('.peak')?.textContent.trim(), null, { timeout: 5000 }).then(() => true, () => false);
            const peak = await page.locator('.peak').textContent();
            await shot('spectrum-device-stopped');
            assert(cleared, `beside "Start a device to see its spectrum." the page says "${peak}"`);
          } finally {
            await startGeneratorAgain();
          }
        });
      },
    },
  ];
  return { live };
}
