// What a researcher ends up with, against the real program: markers and notes
// that say whether they were recorded (and what lands in the recording's
// log), keys that leave controls and scrolling alone, times and values on the
// traces, gaps for lost samples, recordings with their details and downloads
// over HTTP, and the settings' texts. A second page whose socket and
// requests a route can alter stands in for what the program cannot be made
// to do on demand (a refused note, samples another reader took).

import path from 'node:path';
import { readFile } from 'node:fs/promises';
import { assert, pageUrl } from './lib.mjs';
import { runScenario, httpCaller } from '../../dev/scenario.mjs';
import { shapeOf, shapeDifferences } from '../../dev/replyshape.mjs';
import { startMock } from '../../dev/mockserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** waitForFunction that names what did not happen. */
async function until(page, what, fn, timeout) {
  try {
    await page.waitForFunction(fn, null, { timeout });
  } catch {
    throw new Error(`not within ${timeout / 1000} s: ${what}`);
  }
}

/** WCAG contrast ratio of two CSS colours "rgb(r, g, b)". */
function contrast(a, b) {
  const lum = (text) => {
    const [r, g, b2] = text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b2;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/**
 * @param {{page: import('playwright-core').Page, context: import('playwright-core').BrowserContext,
 *   base: string, artifacts: string, net: {sockets: any[], wsSent: string[], wsCommands: string[], http: string[]}}} ctx
 */
export function researcherSteps({ page, context, base, artifacts, net }) {
  const url = (hash) => pageUrl(base, hash);
  const shot = (name) => page.screenshot({ path: path.join(artifacts, `${name}.png`) });
  const call = httpCaller(new URL('/', base).toString());
  const app = (fn, arg) => page.evaluate(fn, arg);
  const shared = { baseName: '', second: '', routed: null, rules: {} };

  /** A second page whose socket replies and notes pass through `shared.rules`. */
  async function routedPage() {
    const other = await context.newPage();
    // The note goes to the program without its text: the program refuses it
    // in its own words and keeps nothing. Over HTTP, where the page sends
    // its markers and notes ...
    await other.route((u) => u.pathname === '/addedfannotation', (route) => {
      if (!shared.rules.refuseAnnotation) return route.continue();
      shared.rules.refuseAnnotation = false;
      const asked = new URL(route.request().url());
      asked.searchParams.delete('text');
      return route.continue({ url: asked.toString() });
    });
    await other.routeWebSocket(/.*/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => {
        // ... and on the socket, where a page without an origin of its own
        // sends them: in order with its other replies.
        if (shared.rules.refuseAnnotation && String(m).includes('"addedfannotation"')) {
          shared.rules.refuseAnnotation = false;
          const { text, ...rest } = JSON.parse(String(m));
          server.send(JSON.stringify(rest));
          return;
        }
        server.send(m);
      });
      server.onMessage((m) => {
        let text = String(m);
        const rules = shared.rules;
        if (rules.skipOnce && text.startsWith('{"command":"grabfiltereddata"') && text.includes('"result":true')) {
          const reply = JSON.parse(text);
          reply.skipped = rules.skipOnce;
          rules.skipOnce = 0;
          text = JSON.stringify(reply);
        }
        ws.send(text);
      });
    });
    await other.goto(url('#/live'));
    await other.waitForFunction(() => window.kelvoraApp.running && window.kelvoraApp.rings.total > 0, null, { timeout: 20000 });
    return other;
  }

  return [
    {
      name: 'markers while nothing records: dashed, not sent, said once',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/live'));
        // A recording a step before this one stopped shows until the page's next status.
        await until(page, 'the page showing no recording', () => !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, 10000);
        await page.locator('body').click({ position: { x: 5, y: 790 } });
        const sentBefore = net.wsSent.length;
        const httpBefore = net.http.length;
        await page.keyboard.press('2');
        await page.keyboard.press('3');
        await page.waitForTimeout(500);
        const annotations = [...net.wsSent.slice(sentBefore), ...net.http.slice(httpBefore)].filter((t) => t.includes('addedfannotation'));
        assert(!annotations.length, `sent while nothing records: ${annotations.join(' ')}`);
        const markers = await app(() => window.kelvoraApp.markers.map((m) => [m.label, m.recorded]));
        assert(JSON.stringify(markers.slice(-2)) === JSON.stringify([['eyes open', false], ['task start', false]]), `markers ${JSON.stringify(markers)}`);
        assert(await page.locator('.toast', { hasText: 'not recorded' }).count() === 1, 'the "not recorded" message is not there once');
        const errors = await page.locator('.toast-error').allTextContents();
        assert(errors.length === 0, `a red error for a marker: ${errors.join(' | ')}`);
        // A note likewise: drawn, and the field emptied.
        await page.keyboard.press('m');
        await page.keyboard.type('before the start');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => document.querySelector('#note-text').value === '', null, { timeout: 3000 });
        const labels = await app(() => window.kelvoraApp.markers.map((m) => m.label));
        assert(labels.includes('before the start'), 'the note was not drawn');
      },
    },
    {
      name: 'Space presses a focused button; the Scale menu reads the clinical scale',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.locator('button', { hasText: 'Clinical' }).focus();
        await page.keyboard.press(' ');
        await page.waitForFunction(() => document.querySelector('.live-view button[aria-pressed="true"]')?.textContent === 'Clinical', null, { timeout: 3000 });
        assert(!(await app(() => window.kelvoraApp.route === 'live' && document.querySelector('.badge-info:not([hidden])'))), 'Space froze the traces');
        await page.waitForFunction(() => /\(clinical\)/.test(document.querySelector('select[aria-label="Amplitude scale"]').selectedOptions[0].textContent), null, { timeout: 3000 });
        const [menu, bar] = await app(() => [document.querySelector('select[aria-label="Amplitude scale"]').selectedOptions[0].textContent,
          document.querySelector('.scale-bar-text').textContent]);
        assert(menu.startsWith(bar), `the menu reads "${menu}", the traces "${bar}"`);
        await page.keyboard.press(' '); // off again, on the same button
        await page.waitForFunction(() => document.querySelector('select[aria-label="Amplitude scale"]').value === 'auto', null, { timeout: 3000 });
      },
    },
    {
      name: 'a pressed toggle under the mouse stays readable (light and dark)',
      needs: ['signals move in every lane'],
      run: async () => {
        for (const scheme of ['light', 'dark']) {
          await page.emulateMedia({ colorScheme: scheme });
          const freeze = page.locator('.live-view .toolbar button', { hasText: /Freeze|Resume/ });
          await freeze.click();
          await freeze.hover();
          await page.waitForTimeout(200);
          const [fg, bg, pressed] = await freeze.evaluate((b) => [getComputedStyle(b).color, getComputedStyle(b).backgroundColor, b.getAttribute('aria-pressed')]);
          await freeze.click();
          assert(pressed === 'true', 'the button was not pressed');
          const ratio = contrast(fg, bg);
          assert(ratio >= 4.5, `${scheme}: ${fg} on ${bg} is ${ratio.toFixed(2)}:1`);
        }
        await page.emulateMedia({ colorScheme: null });
      },
    },
    {
      name: 'trace keys leave other tabs alone: Page Down scrolls Settings, arrows do not rescale',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/settings'));
        await page.setViewportSize({ width: 1280, height: 480 }); // a page longer than the window
        await page.locator('.settings-group').first().waitFor({ timeout: 5000 });
        await page.locator('h2#prog-title').click();
        const scale = await app(() => document.querySelector('.scale-bar-text').textContent);
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('PageDown');
        await page.waitForTimeout(400);
        const [scrolled, after] = await app(() => [document.scrollingElement.scrollTop, document.querySelector('.scale-bar-text').textContent]);
        await page.setViewportSize({ width: 1280, height: 800 });
        assert(scrolled > 0, 'Page Down did not scroll the Settings page');
        assert(after === scale, `an arrow on Settings changed the traces (${scale} → ${after})`);
      },
    },
    {
      name: 'hovering the traces shows the clock time and each channel in µV; index names cased alike; a skip link passes the trace rows',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/live'));
        const box = await page.locator('.trace-canvas').boundingBox();
        await page.mouse.move(box.x + box.width * 0.8, box.y + box.height * 0.5);
        await page.locator('.trace-readout:not([hidden])').waitFor({ timeout: 3000 });
        const lines = await app(() => [...document.querySelector('.trace-readout').children].map((e) => e.textContent));
        const lanes = await app(() => Math.min(16, window.kelvoraApp.rings.rings.length));
        assert(/^\d\d:\d\d:\d\d\.\d{3}$/.test(lines[0]), `time "${lines[0]}"`);
        const [h, m] = lines[0].split(':').map(Number);
        const now = new Date();
        assert(Math.abs((h * 60 + m) - (now.getHours() * 60 + now.getMinutes())) <= 1, `"${lines[0]}" is not the clock`);
        assert(lines.length === lanes + 1 && lines.slice(1).every((l) => / µV$|—$/.test(l)), `values ${JSON.stringify(lines)}`);
        await page.mouse.move(5, 790);
        const gauges = await app(() => [...document.querySelectorAll('.gauge-name')].map((e) => e.textContent));
        assert(gauges.length >= 2 && gauges.every((g) => /^[A-Z]/.test(g)), `index names cased unalike: ${gauges.join(', ')}`);
        const axis = await app(() => { const a = window.kelvoraApp.timeAxis(); const r = window.kelvoraApp.rings; return a && a.offset + r.total / r.rate - Date.now() / 1000; });
        assert(axis !== null && Math.abs(axis) < 2, `the axis is ${axis} s off the clock`);
        // The skip link: from the toolbar, Tab reaches it before the channel names.
        await page.locator('.live-view .toolbar button', { hasText: /Freeze/ }).focus();
        for (let i = 0; i < 6; i++) {
          if (await app(() => document.activeElement?.classList.contains('skip-link'))) break;
          await page.keyboard.press('Tab');
        }
        assert(await app(() => document.activeElement?.classList.contains('skip-link')), 'Tab from the toolbar does not reach the skip link');
        await page.keyboard.press('Enter');
        assert(await app(() => !!document.activeElement?.closest('.marker-grid')), 'the skip link did not lead to the markers');
      },
    },
    {
      name: 'samples another reader lost ("skipped") are drawn as a gap; a second reader takes nothing from the first',
      needs: ['signals move in every lane'],
      run: async () => {
        const other = await routedPage();
        shared.routed = other;
        const rate = await other.evaluate(() => window.kelvoraApp.rings.rate);
        shared.rules.skipOnce = rate; // one second lost
        await other.waitForFunction((n) => {
          const ring = window.kelvoraApp.rings.rings[0];
          const values = ring.latest(Math.min(ring.capacity, ring.total));
          let run = 0;
          let best = 0;
          for (const v of values) { run = Number.isNaN(v) ? run + 1 : 0; best = Math.max(best, run); }
          return best >= n;
        }, rate, { timeout: 5000 });
        await other.waitForTimeout(1500); // traces on both sides of the gap
        await other.screenshot({ path: path.join(artifacts, 'gap.png') });
        // Both pages take from the same device, each at its own pace: the
        // first one misses nothing for the second one's sake ...
        await page.waitForTimeout(4000);
        assert(await page.locator('.inline-warning', { hasText: 'miss samples' }).isHidden(), 'the first page misses samples beside a second reader');
        // ... and none of it is left once that device is gone.
        await page.goto(url('#/devices'));
        await page.getByRole('button', { name: /^Search again/ }).click();
        await page.waitForFunction(() => !window.kelvoraApp.running, null, { timeout: 10000 });
        await page.goto(url('#/live'));
        assert(await page.locator('.inline-warning', { hasText: 'miss samples' }).isHidden(), 'the warning outlived the device');
        await page.goto(url('#/devices'));
        const row = page.getByRole('row', { name: /GeneratorDevice/ });
        await row.waitFor({ timeout: 20000 });
        await row.getByRole('button', { name: 'Start' }).click();
        await page.waitForFunction(() => window.kelvoraApp.running && window.kelvoraApp.rings.total > window.kelvoraApp.rings.rate, null, { timeout: 20000 });
        await other.waitForFunction(() => window.kelvoraApp.running && window.kelvoraApp.rings.total > 0, null, { timeout: 20000 });
      },
    },
    {
      name: 'while recording: markers solid, one message per kind with a count, labels apart, a refused note kept alone, times agree',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/live'));
        await page.locator('body').click({ position: { x: 5, y: 790 } });
        await page.keyboard.press('r');
        await page.locator('.app-header.is-recording').waitFor({ timeout: 8000 });
        await until(page, '() => window.kelvoraApp.timeAxis()?.mode === \'recording\'', () => window.kelvoraApp.timeAxis()?.mode === 'recording', 15000);
        // A note the program refuses stays in the field, selected: the next words replace it.
        const other = shared.routed;
        await until(other, '() => window.kelvoraApp.recording.active', () => window.kelvoraApp.recording.active, 15000);
        shared.rules.refuseAnnotation = true;
        await other.locator('#note-text').fill('electrode check');
        await other.locator('#note-text').press('Enter');
        await other.locator('.toast-error', { hasText: "Provide 'text' parameter" }).waitFor({ timeout: 5000 });
        assert(await other.locator('#note-text').inputValue() === 'electrode check', 'the refused note left the field');
        await other.keyboard.type('subject yawned');
        await other.keyboard.press('Enter');
        await until(other, '() => document.querySelector(\'#note-text\').value === \'\'', () => document.querySelector('#note-text').value === '', 15000);
        // Drawn once the program placed it (and only then may the page go);
        // the refused one dashed, as not recorded.
        await until(other, '() => window.kelvoraApp.markers.some((m) => m.kind === \'note\' && m.label === \'subject yawned\')', () => window.kelvoraApp.markers.some((m) => m.kind === 'note' && m.label === 'subject yawned'), 15000);
        const notes = await other.evaluate(() => window.kelvoraApp.markers.filter((m) => m.kind === 'note').map((m) => [m.label, m.recorded]));
        assert(JSON.stringify(notes) === JSON.stringify([['electrode check', false], ['subject yawned', true]]), `notes on the second page ${JSON.stringify(notes)}`);
        await other.close();
        shared.routed = null;
        await page.locator('body').click({ position: { x: 5, y: 790 } });
        await page.keyboard.press('1');
        await page.locator('.toast-success', { hasText: 'recorded' }).waitFor({ timeout: 5000 });
        for (const key of ['4', '5', '6', '7', '8', '9']) await page.keyboard.press(key);
        await until(page, '() => window.kelvoraApp.markers.filter((m) => m.recorded).length >= 7', () => window.kelvoraApp.markers.filter((m) => m.recorded).length >= 7, 15000);
        assert(await page.locator('.toast-success').count() === 1, 'more than one success message');
        // Seven different markers: the newest, and the ones before it by name (not "×7").
        await page.locator('.toast-success', { hasText: 'rest' }).waitFor({ timeout: 5000 });
        const earlier = await page.locator('.toast-success .toast-earlier').textContent();
        assert(/stimulus/.test(earlier) && !(await page.locator('.toast-success .toast-count').count()), `the message reads "${earlier}"`);
        // The messages stay off the Markers panel and the note field.
        const toastsBox = await page.locator('.toasts').boundingBox();
        for (const selector of ['.marker-grid', '#note-text']) {
          const b = await page.locator(selector).boundingBox();
          const overlap = toastsBox && b && toastsBox.x < b.x + b.width && b.x < toastsBox.x + toastsBox.width && toastsBox.y < b.y + b.height && b.y < toastsBox.y + toastsBox.height;
          assert(!overlap, `the messages cover ${selector}`);
        }
        await until(page, '() => window.kelvoraApp.recordingElapsed() >= 4.5', () => window.kelvoraApp.recordingElapsed() >= 4.5, 15000);
        await page.waitForTimeout(300); // the header's text turns within 0.2 s
        // Labels in one row never overlap.
        const labels = await app(() => window.kelvoraTraceLabels());
        assert(labels.length >= 2, `${labels.length} marker labels drawn`);
        {
          for (let i = 0; i < labels.length; i++) {
            for (let j = i + 1; j < labels.length; j++) {
              const [a, b] = [labels[i], labels[j]];
              if (a.row === b.row) assert(a.x + a.width <= b.x || b.x + b.width <= a.x, `labels "${a.text}" and "${b.text}" overlap`);
            }
          }
        }
        // The header reads the program's time, the axis counts samples from the recording's first: they part by
        // a tenth at most once the newest samples are in (a busy machine delivers them late now and then).
        const agree = () => {
          const a = window.kelvoraApp;
          const axis = a.timeAxis();
          return axis?.mode === 'recording' && Math.abs(a.recordingElapsed() - (axis.offset + a.rings.total / a.rings.rate)) < 0.2;
        };
        try {
          await page.waitForFunction(agree, null, { timeout: 15000, polling: 'raf' });
        } catch {
          const [header, axisNow, mode] = await app(() => {
            const a = window.kelvoraApp;
            const axis = a.timeAxis();
            return [a.recordingElapsed(), axis.offset + a.rings.total / a.rings.rate, axis.mode];
          });
          assert(false, `header ${header} s, axis ${axisNow} s (${mode})`);
        }
        const clock = await page.locator('.rec-time').textContent();
        assert(/^00:00:0[4-9]|^00:00:[1-5]\d/.test(clock), `elapsed time reads ${clock}`);
        await shot('live-recording-markers');
        const httpBefore = net.http.length;
        const wsBefore = net.wsCommands.length;
        await page.getByRole('button', { name: 'Stop', exact: true }).first().click();
        await page.locator('.rec-box .confirm .btn-danger').click();
        const toast = page.locator('.toast', { hasText: 'Saved as' }).first();
        await toast.waitFor({ timeout: 30000 });
        shared.baseName = (await toast.locator('strong').textContent()).replace('Saved as ', '').trim();
        assert(shared.baseName, 'no base name in the message');
        assert(net.http.slice(httpBefore).some((p) => p.startsWith('/stoprecord')), '"stoprecord" did not go over HTTP');
        assert(!net.wsCommands.slice(wsBefore).includes('stoprecord'), 'the files of "stoprecord" came over the live socket');
        // What the recording holds: the markers made while it ran, nothing from before, no joined note.
        const log = await call('records', { action: 'get', path: shared.baseName, extensions: 'log' });
        const text = Buffer.from(log.files.log, 'base64').toString('utf8');
        const annotations = text.split('\r\n').filter((l) => l.split('\t')[1] === 'Annotation').map((l) => l.split('\t')[2]);
        for (const label of ['eyes closed', 'task end', 'rest', 'subject yawned']) assert(annotations.includes(label), `"${label}" is not in the recording: ${annotations.join(', ')}`);
        for (const label of ['eyes open', 'task start', 'before the start', 'electrode check', 'electrode checksubject yawned']) assert(!annotations.includes(label), `"${label}" is in the recording`);
      },
    },
    {
      name: 'Spectrum: the axis says amplitude in µV',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/spectrum'));
        await page.waitForFunction(() => window.kelvoraApp.spectrum && document.querySelector('.spectrum-chart canvas'), null, { timeout: 15000 });
        await page.waitForTimeout(1500);
        const labels = await app(() => window.kelvoraSpectrumAxes());
        assert(labels.includes('Amplitude, µV') && labels.includes('Frequency, Hz'), `axis labels ${JSON.stringify(labels)}`);
        await shot('spectrum');
      },
    },
    {
      name: 'Recordings: newest first with duration, channels and rate; download over HTTP; delete names only kinds it had',
      needs: ['while recording: markers solid, one message per kind with a count, labels apart, a refused note kept alone, times agree'],
      run: async () => {
        // A second, shorter recording: the newest.
        await page.goto(url('#/live'));
        await page.locator('body').click({ position: { x: 5, y: 790 } });
        await page.keyboard.press('r');
        await page.locator('.app-header.is-recording').waitFor({ timeout: 8000 });
        // Whole seconds of signal by the program's count, however slowly this machine runs.
        await page.waitForFunction(() => window.kelvoraApp.recordingElapsed() >= 2.5, null, { timeout: 30000 });
        await page.getByRole('button', { name: 'Stop', exact: true }).first().click();
        await page.locator('.rec-box .confirm .btn-danger').click();
        await page.waitForFunction(() => !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, null, { timeout: 30000 });
        await page.goto(url('#/recordings'));
        const row = page.locator(`tr[data-base="${shared.baseName}"]`);
        await row.waitFor({ timeout: 10000 });
        await page.waitForFunction((b) => document.querySelector(`tr[data-base="${b}"] td[data-field="rate"]`)?.textContent.endsWith('Hz'), shared.baseName, { timeout: 15000 });
        const rate = await app(() => window.kelvoraApp.rings.rate);
        const channels = await app(() => window.kelvoraApp.rings.rings.length);
        // Each cell's own value (a duration may have a note beneath it).
        const cells = await row.evaluate((tr) => Object.fromEntries([...tr.querySelectorAll('td[data-field]')].map((td) => [td.dataset.field, td.firstChild?.textContent ?? ''])));
        assert(cells.rate === `${rate} Hz` && cells.channels === String(channels), `row ${JSON.stringify(cells)}`);
        assert(/^00:00:(0[4-9]|[1-5]\d)$/.test(cells.duration), `duration ${cells.duration}`);
        const order = await app(() => [...document.querySelectorAll('.records-table tbody tr')].map((tr) => tr.dataset.base));
        assert(order.indexOf(shared.baseName) === 1 && order.length >= 2, `order ${order.join(', ')}`);
        shared.second = order[0];
        await shot('recordings');
        // Download the EDF+ over HTTP, not over the command socket.
        const wsBefore = net.wsSent.length;
        const downloadDone = page.waitForEvent('download', { timeout: 60000 });
        await row.getByRole('button', { name: /EDF\+/ }).click();
        const download = await downloadDone;
        const saved = path.join(artifacts, `${shared.baseName}.edf`);
        await download.saveAs(saved);
        const head = (await readFile(saved)).subarray(0, 8).toString('latin1');
        assert(head === '0       ', `the EDF file starts with ${JSON.stringify(head)}`);
        assert(net.http.some((p) => p.startsWith('/records?') && p.includes('action=get')), 'no "records" "get" over HTTP');
        assert(!net.wsSent.slice(wsBefore).some((t) => t.includes('"action":"get"')), 'the file was asked for over the live socket');
        // Delete the newest: the message names no kind it never had.
        const newest = page.locator(`tr[data-base="${shared.second}"]`);
        await newest.getByRole('button', { name: 'Delete' }).click();
        await newest.locator('.btn-danger').click();
        const done = page.locator('.toast', { hasText: `Deleted ${shared.second}` });
        await done.waitFor({ timeout: 10000 });
        const detail = await done.locator('.toast-detail').count() ? await done.locator('.toast-detail').textContent() : '';
        assert(!/Not removed/.test(detail), `delete says "${detail}"`);
      },
    },
    {
      name: 'Devices offers the virtual devices; Settings: one filter place, no Start with Windows on Linux, µV, one "Virtual devices"',
      needs: ['page loads and connects'],
      run: async () => {
        await page.goto(url('#/devices'));
        const toggle = page.locator('#virtual-devices');
        await page.waitForFunction(() => !document.querySelector('#virtual-devices').disabled, null, { timeout: 5000 });
        assert(await toggle.isChecked(), 'the virtual devices are on in this run, the switch says off');
        assert(await page.locator('.virtual-box', { hasText: 'signal generator' }).isVisible(), 'no word on devices without a headset');
        await page.goto(url('#/settings'));
        await page.locator('.settings-group').first().waitFor({ timeout: 5000 });
        const advanced = page.locator('#set-AdvancedSettings');
        if (!(await advanced.isChecked())) await advanced.click();
        await page.waitForFunction(() => !!document.querySelector('#set-UseFIR'), null, { timeout: 5000 });
        const found = await app(() => ({
          text: document.querySelector('.settings-form').textContent,
          legends: [...document.querySelectorAll('.settings-group legend')].map((l) => l.textContent),
          filterFields: ['HPF', 'LPF', 'BSF', 'BSF2'].filter((n) => document.querySelector(`#set-${n}`)),
          startWithWindows: !!document.querySelector('#set-StartWithWindows'),
        }));
        await shot('settings');
        await advanced.click();
        await page.waitForFunction(() => !document.querySelector('#set-UseFIR'), null, { timeout: 5000 });
        assert(!found.startWithWindows, '"Start with Windows" on Linux');
        assert(!/mkV/.test(found.text), 'a unit spelled "mkV"');
        assert(!found.filterFields.length, `filter fields outside the Filters panel: ${found.filterFields.join(', ')}`);
        assert(new Set(found.legends).size === found.legends.length, `groups share a name: ${found.legends.join(', ')}`);
        assert(found.legends.filter((l) => l === 'Virtual devices').length === 1, `legends ${found.legends.join(', ')}`);
        // The Filters panel and the program agree after a change.
        const hpf = page.locator('.filter-row select').first();
        await hpf.selectOption('1');
        await page.waitForFunction(() => window.kelvoraApp.status?.HPF === 1, null, { timeout: 5000 });
        const stored = (await call('getallsettings')).settings.find((s) => s.name === 'HPF').value;
        assert(stored === 1, `the program keeps HPF ${stored}`);
        await page.locator('button', { hasText: 'Reset to defaults' }).click();
        await page.waitForFunction(() => window.kelvoraApp.status?.HPF === 2 && document.querySelector('.filter-row select').value === '2', null, { timeout: 5000 });
      },
    },
    {
      name: 'the mock answers as the program does, for every command the page uses',
      needs: ['page loads and connects'],
      run: async () => {
        // Last: the run starts a search, records and deletes.
        const program = await runScenario(call);
        const mock = await startMock({ httpPort: 0, wsPort: 0, slots: 1 });
        let fromMock;
        try {
          fromMock = await runScenario(httpCaller(`http://127.0.0.1:${mock.httpPort}/`));
        } finally {
          await mock.close();
        }
        const fixtures = JSON.parse(await readFile(new URL('../../dev/fixtures/program-replies.json', import.meta.url), 'utf8'));
        const problems = [];
        for (const [name, { reply }] of program) {
          problems.push(...shapeDifferences(shapeOf(reply), shapeOf(fromMock.get(name)?.reply ?? null)).map((d) => `mock ${name}${d}`));
          problems.push(...shapeDifferences(shapeOf(reply), shapeOf(fixtures[name]?.reply ?? null)).map((d) => `fixture ${name}${d}`));
        }
        assert(!problems.length, `${problems.length} differences: ${problems.slice(0, 6).join('; ')}`);
        await sleep(0);
      },
    },
  ];
}
