// The page agrees with the file, with the other tabs and with the screen,
// against the real program: recording time across a pause and the markers
// and notes as the EDF+ file holds them (read with MNE), one recording
// state in two tabs and for a script, channel labels a researcher can tell
// apart, messages that stay while they matter and sit beside the traces,
// the window of a laptop and of a desktop, the clinical scale and the
// settings texts as the program has them, crossed filters, the raw file's
// button, and the Recordings row against the file. Each step keeps
// screenshots at 1366x768 and 1920x1080.

import path from 'node:path';
import { assert, decode, Skip, readRecording as readFromProgram, pageUrl } from './lib.mjs';
import { httpCaller } from '../../dev/scenario.mjs';

export const SIZES = [[1366, 768], [1920, 1080]];
const TEN_TWENTY = ['EEG Fp1-A1', 'EEG Fp2-A2', 'EEG C3-A1', 'EEG C4-A2', 'EEG O1-A1', 'EEG O2-A2'];

async function until(page, what, fn, timeout, arg) {
  try {
    await page.waitForFunction(fn, arg, { timeout });
  } catch {
    throw new Error(`not within ${timeout / 1000} s: ${what}`);
  }
}

/**
 * @param {{page: import('playwright-core').Page, context: import('playwright-core').BrowserContext,
 *   base: string, artifacts: string, net: object}} ctx
 * @returns {{live: object[], shared: object}} steps while the generator runs; what later steps read
 */
export function agreementSteps({ page, context, base, artifacts }) {
  const url = (hash) => pageUrl(base, hash);
  const call = httpCaller(new URL('/', base).toString());
  const app = (fn, arg, p = page) => p.evaluate(fn, arg);
  const focusPage = (p = page) => p.locator('body').click({ position: { x: 5, y: 5 } });
  const shared = { recording: '' };

  /** Screenshots at a laptop's and a desktop's window size; `check` runs at each. */
  async function atBothSizes(name, check = async () => {}, p = page) {
    const before = p.viewportSize();
    try {
      for (const [width, height] of SIZES) {
        await p.setViewportSize({ width, height });
        // A tab in the background gets no animation frames: the traces would keep the old size.
        await p.bringToFront();
        await p.waitForTimeout(300); // laid out, and a frame drawn
        // The traces drawn for this size: their columns follow the box they fill.
        await p.waitForFunction(() => {
          const t = window.kelvoraTracePlot?.();
          if (window.kelvoraApp?.route !== 'live' || !t?.plot || !t.cache.columns) return true;
          const width = Math.max(50, Math.floor(t.canvasBox.getBoundingClientRect().width));
          return t.width === width && t.cache.columns === Math.min(width, Math.floor(t.cache.samplesPerWindow));
        }, null, { timeout: 10000 });
        await check({ width, height });
        await p.screenshot({ path: path.join(artifacts, `${name}-${width}x${height}.png`) });
      }
    } finally {
      await p.setViewportSize(before);
    }
  }

  /** The recording's EDF+ file read by MNE: rate, seconds, annotations. */
  const readRecording = (baseName, label) => readFromProgram(call, artifacts, baseName, label);

  const overlap = (a, b) => !!a && !!b && a.x < b.x + b.width - 1 && b.x < a.x + a.width - 1 && a.y < b.y + b.height - 1 && b.y < a.y + a.height - 1;

  /** What the Live tab shows where: boxes, scrolling, escaped labels, time labels. */
  const layoutOf = (p = page) => p.evaluate(() => {
    const box = (sel) => { const r = document.querySelector(sel)?.getBoundingClientRect(); return r && r.width ? { x: r.x, y: r.y, width: r.width, height: r.height } : null; };
    const plot = window.kelvoraTracePlot();
    const canvas = document.querySelector('.trace-canvas').getBoundingClientRect();
    return {
      scrollHeight: document.scrollingElement.scrollHeight,
      scrollWidth: document.scrollingElement.scrollWidth,
      innerHeight, innerWidth,
      escaped: [...document.querySelectorAll('.sr-only')].map((e) => e.getBoundingClientRect()).filter((r) => r.bottom > innerHeight || r.right > innerWidth).length,
      traces: box('.traces'), canvas: box('.trace-canvas'), scaleBar: box('.scale-bar'), toasts: box('.toasts'), banner: box('.banner'),
      timeLabels: plot.timeLabels ? plot.timeLabels.map((l) => ({ ...l, right: l.x + l.width, within: canvas.width })) : null,
      markerLabels: window.kelvoraTraceLabels(),
    };
  });

  /** How many pixels of the band under the lowest lane have the lowest trace's colour. */
  async function traceInTimeBand() {
    const [color, lanes] = await app(() => {
      const plot = window.kelvoraTracePlot();
      const lowest = plot.lanes[plot.lanes.length - 1].channel;
      return [plot.colors.channels[lowest % plot.colors.channels.length], plot.lanes.length];
    });
    const rgb = await app((c) => { const d = document.createElement('div'); d.style.color = c; document.body.append(d); const v = getComputedStyle(d).color; d.remove(); return v.match(/\d+/g).map(Number); }, color);
    // The plot may make its canvas anew meanwhile (a busy machine draws late): the new one then.
    let shot = null;
    for (let i = 0; !shot; i++) {
      shot = await page.locator('.trace-canvas canvas').first().screenshot().catch((error) => {
        if (i >= 10 || !/not attached/.test(error.message)) throw error;
        return null;
      });
    }
    const png = decode(shot);
    let hits = 0;
    // The band is 16 px at the bottom; the last 12 rows lie inside it.
    for (let y = png.height - 12; y < png.height; y++) {
      for (let x = 0; x < png.width; x++) {
        const i = (y * png.width + x) * 4;
        if (Math.abs(png.data[i] - rgb[0]) + Math.abs(png.data[i + 1] - rgb[1]) + Math.abs(png.data[i + 2] - rgb[2]) < 60) hits++;
      }
    }
    return { hits, lanes };
  }

  const live = [
    {
      name: 'the page fits a laptop\'s and a desktop\'s window: no scrolling, the scale bar, messages and banner beside the traces, time labels whole and over the traces',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.goto(url('#/live'));
        await until(page, 'live data', () => window.kelvoraApp.rings.total > window.kelvoraApp.rings.rate * 3, 15000);
        // A message (autoscale says its scale) while the sizes are checked.
        await focusPage();
        await page.keyboard.press('a');
        await page.locator('.toast').first().waitFor({ timeout: 3000 });
        // Every problem at both sizes, not only the first.
        const problems = [];
        const expect = (ok, text) => { if (!ok) problems.push(text); };
        await atBothSizes('layout', async ({ width, height }) => {
          const l = await layoutOf();
          const at = `${width}x${height}`;
          expect(l.scrollHeight <= l.innerHeight + 1 && l.scrollWidth <= l.innerWidth + 1, `${at}: the page is ${l.scrollWidth}x${l.scrollHeight}, the window ${l.innerWidth}x${l.innerHeight}`);
          expect(!l.escaped, `${at}: ${l.escaped} screen-reader labels outside the window`);
          expect(l.traces.y + l.traces.height <= l.innerHeight + 1, `${at}: the traces end at ${l.traces.y + l.traces.height}`);
          expect(!overlap(l.scaleBar, l.canvas), `${at}: the scale bar lies over the traces`);
          expect(l.toasts && !overlap(l.toasts, l.traces), `${at}: the messages lie over the traces`);
          const labels = l.timeLabels ?? [];
          expect(labels.length >= 3, `${at}: ${labels.length} time labels drawn`);
          for (const t of labels) expect(t.x >= 0 && t.right <= t.within + 0.5, `${at}: the time label "${t.text}" runs from ${t.x.toFixed(1)} to ${t.right.toFixed(1)} px of ${t.within}`);
        });
        // Tall traces (10 µV) run over the band below the lowest lane: the times stay readable.
        await page.locator('select[aria-label="Amplitude scale"]').selectOption('10');
        await until(page, 'the traces drawn at 10 µV', () => Number(window.kelvoraTracePlot().effectiveScale()) === 10, 10000);
        await page.waitForTimeout(500); // and a frame drawn
        const band = await traceInTimeBand();
        await atBothSizes('layout-tall-traces');
        await page.locator('select[aria-label="Amplitude scale"]').selectOption('auto');
        expect(band.hits === 0, `${band.hits} pixels of the lowest trace in the time labels' band`);
        assert(!problems.length, problems.join('; '));
      },
    },
    {
      name: 'while the program does not answer, the banner leaves the traces and their time labels inside the window',
      needs: ['signals move in every lane'],
      run: async () => {
        const other = await context.newPage();
        const cut = { on: false };
        await other.routeWebSocket(/.*/, (ws) => {
          if (cut.on) { ws.close(); return; }
          const server = ws.connectToServer();
          ws.onMessage((m) => { if (cut.on) ws.close(); else server.send(m); });
          server.onMessage((m) => { if (!cut.on) ws.send(m); });
        });
        // Nor over HTTP: every command refused while cut; the page itself still loads.
        await other.route('**/*', (route) => {
          const where = new URL(route.request().url()).pathname;
          if (cut.on && !(where === '/' || where.startsWith('/assets/') || where === '/version.txt')) route.abort();
          else route.continue();
        });
        try {
          await other.goto(url('#/live'));
          await until(other, 'live data on the second page', () => window.kelvoraApp.rings.total > window.kelvoraApp.rings.rate * 2, 20000);
          cut.on = true;
          await other.locator('.banner:not([hidden])').waitFor({ timeout: 8000 });
          await atBothSizes('offline-banner', async ({ width, height }) => {
            const l = await layoutOf(other);
            assert(l.banner && l.traces.y + l.traces.height <= l.innerHeight + 1, `${width}x${height}: with the banner the traces end at ${l.traces.y + l.traces.height} of ${l.innerHeight}`);
            assert(l.scrollHeight <= l.innerHeight + 1, `${width}x${height}: the page scrolls (${l.scrollHeight})`);
          }, other);
        } finally {
          await other.close();
        }
      },
    },
    {
      name: 'channels a researcher can tell apart: a 10-20 montage\'s labels distinct and whole, a lane\'s own gain shown; a refused montage\'s message goes once one is applied',
      needs: ['signals move in every lane'],
      run: async () => {
        const before = (await call('currentdeviceinfo', { node: '0' })).currentChannelsNames;
        assert(before.length === TEN_TWENTY.length, `the generator has ${before.length} channels, the montage ${TEN_TWENTY.length}`);
        const problems = [];
        const expect = (ok, text) => { if (!ok) problems.push(text); };
        try {
          await page.goto(url('#/settings'));
          await page.locator('#montage').fill('A, B');
          await page.locator('#montage').press('Tab');
          await page.locator('.panel', { has: page.locator('#montage') }).getByRole('button', { name: 'Apply' }).click();
          await page.locator('.toast-error', { hasText: `Give exactly ${before.length} names` }).waitFor({ timeout: 5000 });
          await page.locator('#montage').fill(TEN_TWENTY.join(', '));
          await page.locator('.panel', { has: page.locator('#montage') }).getByRole('button', { name: 'Apply' }).click();
          await page.locator('.toast-success', { hasText: 'Montage applied' }).waitFor({ timeout: 5000 });
          await page.waitForTimeout(300);
          expect(!(await page.locator('.toast-error', { hasText: 'Give exactly' }).count()), '"Give exactly … names" stays beside "Montage applied"');
          await page.goto(url('#/live'));
          await until(page, 'the new names on the traces', (n) => document.querySelectorAll('.trace-name').length === n && window.kelvoraApp.status.currentChannelsNames[0] === 'EEG Fp1-A1', 10000, TEN_TWENTY.length);
          await until(page, 'data again', () => window.kelvoraApp.rings.total > window.kelvoraApp.rings.rate, 10000);
          // Fp1 four times larger: two presses of its "+".
          const fp1 = page.locator('.trace-label').first();
          for (let i = 0; i < 2; i++) {
            await fp1.hover();
            await fp1.getByRole('button', { name: /larger$/ }).click();
          }
          await page.mouse.move(5, 5);
          await page.waitForTimeout(300);
          const labels = await app(() => [...document.querySelectorAll('.trace-label')].map((l) => {
            const name = l.querySelector('.trace-name');
            const badge = l.querySelector('.gain-badge');
            return { text: name.textContent, whole: name.scrollWidth <= name.clientWidth + 1 && name.getBoundingClientRect().right <= l.getBoundingClientRect().right + 1,
              badge: badge ? { text: badge.textContent, shown: getComputedStyle(badge).opacity === '1' && badge.getBoundingClientRect().width > 0 } : null };
          }));
          await atBothSizes('channel-labels');
          const texts = labels.map((l) => l.text);
          expect(new Set(texts).size === texts.length, `labels alike: ${texts.join(' / ')}`);
          expect(texts.every((t, i) => TEN_TWENTY[i].endsWith(t)), `labels ${texts.join(' / ')} for ${TEN_TWENTY.join(' / ')}`);
          expect(labels.every((l) => l.whole), `labels cut: ${labels.filter((l) => !l.whole).map((l) => l.text).join(', ')}`);
          expect(labels[0].badge?.text === '×4' && labels[0].badge.shown, `Fp1's own gain: ${JSON.stringify(labels[0].badge)}`);
          expect(labels.slice(1).every((l) => !l.badge), 'a gain badge on a lane without one');
          assert(!problems.length, problems.join('; '));
        } finally {
          await call('setmontage', { node: '0', channelnames: before.join(',') });
          await until(page, 'the generator\'s names again', (n) => window.kelvoraApp.status?.currentChannelsNames?.[0] === n, 10000, before[0]);
        }
      },
    },
    {
      name: 'a marker key\'s label longer than the EDF+ file keeps is cut in its field, not later in the file',
      needs: ['page loads and connects'],
      run: async () => {
        await page.goto(url('#/live'));
        const edit = page.locator('.panel', { has: page.locator('#mk-title') }).getByRole('button', { name: 'Edit labels' });
        await edit.click();
        const field = page.getByRole('textbox', { name: 'Label of marker key 9' });
        const before = await field.inputValue();
        try {
          await field.fill('');
          await field.type('photic stimulation at 14 Hz, eyes closed, left');
          const latin = await field.inputValue();
          await field.fill('');
          // In the file "Fotostimulyatsiya 14 Gts, glaza zakryty," are its 40 bytes.
          await field.type('Фотостимуляция 14 Гц, глаза закрыты, левая');
          const cyrillic = await field.inputValue();
          await atBothSizes('marker-label-cut');
          assert(latin === 'photic stimulation at 14 Hz, eyes closed', `the field holds "${latin}"`);
          assert(cyrillic === 'Фотостимуляция 14 Гц, глаза закрыты,', `the field holds "${cyrillic}"`);
        } finally {
          await field.fill(before);
          await field.press('Tab');
          await edit.click();
        }
      },
    },
    {
      name: 'Pause and Continue keep recording time: markers keep theirs, the pause has none, a second tab and a script share the one state; notes as the file holds them (MNE); the raw file\'s button',
      needs: ['signals move in every lane'],
      run: async () => {
        await call('setsettings', { key: 'RecordRawEDFAlongside', value: 'true' });
        const other = await context.newPage();
        const otherSent = [];
        other.on('websocket', (ws) => ws.on('framesent', (f) => { const t = String(f.payload); if (/record"/.test(t)) otherSent.push(JSON.parse(t).command); }));
        let baseName = '';
        try {
          await page.goto(url('#/live'));
          await until(page, 'no recording shown', () => !window.kelvoraApp.recording.active && !window.kelvoraApp.recording.stopping, 10000);
          // Room for the pause and what follows on the traces.
          await page.locator('select[aria-label="Time window"]').selectOption('20');
          const markersBefore = await app(() => window.kelvoraApp.markers.length);
          await focusPage();
          await page.keyboard.press('r');
          await until(page, 'the recording on the recording\'s axis', () => window.kelvoraApp.timeAxis()?.mode === 'recording', 15000);
          await other.goto(url('#/live'));
          await until(other, 'the second tab sees the recording', () => window.kelvoraApp.recording.active && !window.kelvoraApp.recording.paused, 10000);
          await until(page, '4 s recorded', () => window.kelvoraApp.recordingElapsed() >= 4, 15000);
          await focusPage();
          await page.keyboard.press('1');
          await page.waitForTimeout(1600);
          await page.keyboard.press('3');
          await until(page, 'both markers placed', (n) => window.kelvoraApp.markers.slice(n).filter((m) => m.pos !== undefined).length >= 2, 5000, markersBefore);
          // Paused in this tab: the other follows within two seconds and says it came from elsewhere.
          await page.waitForTimeout(300);
          await page.keyboard.press('p');
          await page.locator('.rec-state', { hasText: 'paused' }).waitFor({ timeout: 5000 });
          const pausedAt = Date.now();
          await other.locator('.rec-state', { hasText: 'paused' }).waitFor({ timeout: 5000 });
          const followed = (Date.now() - pausedAt) / 1000;
          await other.locator('.toast', { hasText: 'paused elsewhere' }).waitFor({ timeout: 2000 });
          await page.waitForTimeout(5000);
          // P in the other tab continues what the program paused; this tab follows.
          await other.locator('body').click({ position: { x: 5, y: 5 } });
          await other.keyboard.press('p');
          await page.locator('.rec-state', { hasText: 'REC' }).waitFor({ timeout: 5000 });
          await page.locator('.toast', { hasText: 'continued elsewhere' }).waitFor({ timeout: 2000 });
          assert(otherSent.join() === 'continuerecord', `the second tab sent ${otherSent.join(', ')}`);
          await page.waitForTimeout(1000);
          // Notes the file cannot keep as typed.
          const notes = ['Patient reported a mild headache after the photic stimulation block', 'Пациент закрыл глаза'];
          const said = [];
          for (const note of notes) {
            await page.keyboard.press('m');
            await page.keyboard.type(note);
            await page.keyboard.press('Enter');
            const toast = page.locator('.toast-success').first();
            await until(page, 'the note recorded', ([from, n]) => document.querySelector('.toast-success')?.textContent.includes('event log keeps the whole text') && window.kelvoraApp.markers.slice(from).filter((m) => m.kind === 'note').length === n, 5000, [markersBefore, said.length + 1]);
            said.push(await toast.locator('strong').textContent());
          }
          await page.waitForTimeout(1200);
          // The axis: each marker at its recording time, none in the pause, the pause said under the mouse.
          const view = await app((from) => {
            const a = window.kelvoraApp;
            const axis = a.timeAxis();
            const rate = a.rings.rate;
            const at = (sample) => {
              if (!axis.stretches) return axis.offset + sample / rate;
              for (let i = axis.stretches.length - 1; i >= 0; i--) {
                const s = axis.stretches[i];
                if (sample >= s.from) return s.to === null || sample <= s.to ? s.at + (sample - s.from) / rate : null;
              }
              return null;
            };
            return {
              // Where each is drawn, read on the axis the labels come from.
              markers: a.markers.slice(from).filter((m) => m.pos !== undefined).map((m) => ({ label: m.label, pos: m.pos / 1000, axis: at(window.kelvoraTracePlot().markerSample?.(m, axis) ?? m.sample) })),
              stretches: (axis.stretches || []).map((s) => ({ ...s })), rate, total: a.rings.total,
              labels: (window.kelvoraTracePlot().timeLabels || []).map((l) => l.text),
            };
          }, markersBefore);
          const pause = view.stretches[0];
          // Under the mouse in the middle of the pause, at each window size.
          const pausedSample = view.stretches.length > 1 ? (pause.to + view.stretches[1].from) / 2 : view.total;
          const hovers = [];
          const hoverPause = async () => {
            // In front, and drawn past the pause: a tab behind the second one gets no frames.
            await page.bringToFront();
            await page.waitForFunction((sample) => {
              const c = window.kelvoraTracePlot().cache;
              return c.columns > 0 && c.newest >= Math.floor(sample / (c.samplesPerWindow / c.columns));
            }, pausedSample, { timeout: 10000 });
            const at = await app((sample) => {
              const p = window.kelvoraTracePlot();
              const c = p.cache;
              const x = c.xOf(Math.floor(sample / (c.samplesPerWindow / c.columns)), p.view.sweep);
              const over = p.plot.over.getBoundingClientRect();
              return { x: over.left + p.plot.valToPos(x, 'x'), y: over.top + over.height * 0.4 };
            }, pausedSample);
            await page.mouse.move(at.x, at.y);
            await page.locator('.trace-readout:not([hidden])').waitFor({ timeout: 3000 });
            await page.waitForTimeout(100);
            hovers.push(await app(() => document.querySelector('.readout-time').textContent));
          };
          await hoverPause();
          await atBothSizes('pause-continue-axis', hoverPause);
          const hover = hovers.find((t) => t !== 'paused, not recorded') ?? hovers[0];
          await page.mouse.move(5, 5);
          await other.screenshot({ path: path.join(artifacts, 'pause-continue-second-tab.png') });
          // Stopped by a script: both tabs say so.
          const stopped = await call('stoprecord', { node: '0' });
          baseName = stopped.baseName;
          assert(stopped.result && baseName, `"stoprecord" answered ${JSON.stringify(stopped).slice(0, 200)}`);
          shared.recording = baseName;
          for (const p of [page, other]) {
            await p.locator('.toast', { hasText: 'stopped elsewhere' }).waitFor({ timeout: 3000 });
            await until(p, 'Record again', () => !window.kelvoraApp.recording.active, 3000);
          }
          await atBothSizes('stopped-by-a-script');
          assert(followed <= 2.5, `the second tab showed the pause ${followed.toFixed(1)} s later`);
          assert(view.stretches.length === 2 && pause.to !== null, `stretches ${JSON.stringify(view.stretches)}`);
          for (const m of view.markers) {
            assert(m.axis !== null && Math.abs(m.axis - m.pos) < 0.15, `"${m.label}" placed at ${m.pos} s reads ${m.axis} s on the axis`);
          }
          assert(view.labels.every((t) => !t.startsWith('-')), `labels ${view.labels.join(', ')}`);
          assert(hover === 'paused, not recorded', `under the mouse in the pause: "${hover}" (readouts ${JSON.stringify(hovers)}, sample ${pausedSample}, stretches ${JSON.stringify(view.stretches)}, rate ${view.rate})`);
          // What the file holds (MNE): the markers where the page put them, the notes as it said.
          const file = await readRecording(baseName, 'pause-continue');
          const onset = (label) => file.annotations.find((a) => a.description === label)?.onset;
          for (const m of view.markers.filter((x) => x.label === 'eyes closed' || x.label === 'task start')) {
            const o = onset(m.label);
            assert(o !== undefined && Math.abs(o - m.pos) < 0.05 && Math.abs(o - m.axis) < 0.15, `"${m.label}": file ${o} s, page ${m.pos} s, axis ${m.axis} s`);
          }
          for (const title of said) {
            const stored = /“(.*)”/.exec(title)[1];
            assert(file.annotations.some((a) => a.description === stored), `the page said "${title}", the file holds ${JSON.stringify(file.annotations.map((a) => a.description))}`);
          }
          assert(said[0].includes('Patient reported a mild headache after t”') && said[1].includes('“Patsient zakryl glaza”'), `the page said ${said.join(' | ')}`);
          // The raw signals' button names its kind as the others do.
          await page.goto(url('#/recordings'));
          const row = page.locator(`tr[data-base="${baseName}"]`);
          await row.waitFor({ timeout: 10000 });
          const buttons = await row.locator('.file-buttons button').allTextContents();
          await atBothSizes('recordings-raw');
          assert(buttons.some((b) => b.includes('Raw BDF+')) && !buttons.some((b) => /\bbdf\b/.test(b)), `buttons ${buttons.join(' | ')}`);
        } finally {
          await other.close();
          await call('setsettings', { key: 'RecordRawEDFAlongside', value: 'false' });
          if (!baseName) await call('stoprecord', { node: '0' });
          await page.goto(url('#/live'));
          await page.locator('select[aria-label="Time window"]').selectOption('10');
        }
      },
    },
    {
      name: 'Clinical uses the program\'s amplitude scale (Settings); leaving it leaves the Window menu at its presets',
      needs: ['signals move in every lane'],
      run: async () => {
        const settings = (await call('getallsettings')).settings;
        const scaleBefore = String(settings.find((s) => s.name === 'VisualYScale').value);
        try {
          await page.goto(url('#/settings'));
          const advanced = page.locator('#set-AdvancedSettings');
          await advanced.waitFor({ timeout: 5000 });
          if (!(await advanced.isChecked())) await advanced.click();
          const field = page.locator('#set-VisualYScale');
          await field.waitFor({ timeout: 5000 });
          await field.fill('5');
          await field.press('Enter');
          await field.blur();
          await page.locator('.toast', { hasText: 'saved' }).first().waitFor({ timeout: 5000 });
          await page.goto(url('#/live'));
          await page.locator('.live-view .toolbar button', { hasText: 'Clinical' }).click();
          await page.waitForTimeout(500);
          const clinical = await app(() => {
            const plot = window.kelvoraTracePlot();
            const s = window.kelvoraApp.screen;
            const pxPerMm = s?.dpmm > 0 ? s.dpmm / (s.pixelRatio || 1) : 96 / 25.4;
            return { scale: plot.effectiveScale(), five: Math.max(1, Math.round(5 * (plot.laneHeight() / pxPerMm) / 2)), seven: Math.max(1, Math.round(7 * (plot.laneHeight() / pxPerMm) / 2)),
              menu: document.querySelector('select[aria-label="Amplitude scale"]').selectedOptions[0].textContent };
          });
          await atBothSizes('clinical-from-settings');
          await page.locator('.live-view .toolbar button', { hasText: 'Clinical' }).click();
          await page.waitForTimeout(300);
          const windows = await app(() => [...document.querySelector('select[aria-label="Time window"]').options].map((o) => o.textContent));
          const problems = [];
          if (!(clinical.scale === clinical.five && clinical.five !== clinical.seven)) problems.push(`Clinical drew ${clinical.scale} µV per half lane; 5 µV/mm gives ${clinical.five}, 7 µV/mm ${clinical.seven} (menu "${clinical.menu}")`);
          if (JSON.stringify(windows) !== JSON.stringify(['1 s', '2 s', '5 s', '10 s', '20 s', '30 s'])) problems.push(`after Clinical the Window menu holds ${windows.join(', ')}`);
          assert(!problems.length, problems.join('; '));
        } finally {
          await call('setsettings', { key: 'VisualYScale', value: scaleBefore });
        }
      },
    },
    {
      name: 'a high-pass above the low-pass is flagged in Settings and on Live, as filters above half the rate are',
      needs: ['signals move in every lane'],
      run: async () => {
        try {
          await call('sethpf', { node: '0', value: '45' });
          await call('setlpf', { node: '0', value: '1' });
          await page.goto(url('#/settings'));
          await page.locator('.filter-warning p[data-kind="crossed"]').waitFor({ timeout: 5000 });
          await atBothSizes('crossed-filters-settings');
          await page.goto(url('#/live'));
          await page.locator('.filter-note:not([hidden])', { hasText: 'pass nothing' }).waitFor({ timeout: 5000 });
          await atBothSizes('crossed-filters-live');
        } finally {
          await call('setfilters');
        }
      },
    },
    {
      name: 'the program in Russian, the page in English: the settings\' names, groups, choices and units in English',
      needs: ['page loads and connects'],
      run: async () => {
        const settings = (await call('getallsettings')).settings;
        const language = String(settings.find((s) => s.name === 'Language').value);
        try {
          const set = await call('setsettings', { key: 'Language', value: 'ru_RU' });
          assert(set.result, `the program refused Russian: ${set.error}`);
          const own = await call('getallsettings');
          if (!/[А-я]/.test(JSON.stringify(own.settings.map((s) => s.nameTranslated)))) throw new Skip('the program shows no Russian texts after "Language" ru_RU');
          await page.goto(url('#/settings'));
          const advanced = page.locator('#set-AdvancedSettings');
          await advanced.waitFor({ timeout: 5000 });
          await page.locator('button', { hasText: 'Reload' }).click();
          await page.waitForTimeout(800);
          if (!(await advanced.isChecked())) await advanced.click();
          await page.locator('#set-VisualYScale').waitFor({ timeout: 5000 });
          const text = await app(() => {
            const form = document.querySelector('.settings-form').cloneNode(true);
            form.querySelector('#set-Language')?.remove(); // a language's own name is written in it
            return form.textContent;
          });
          await atBothSizes('settings-program-in-russian');
          const russian = text.match(/[А-яЁё][А-яЁё ]*/g) || [];
          assert(!russian.length, `Russian on the English page: ${russian.slice(0, 6).join(' | ')}`);
          assert(/Amplitude scale \(µV\/mm\)/.test(text), 'no "Amplitude scale (µV/mm)"');
        } finally {
          await call('setsettings', { key: 'Language', value: language });
          await page.goto(url('#/settings'));
          const advanced = page.locator('#set-AdvancedSettings');
          await advanced.waitFor({ timeout: 5000 });
          if (await advanced.isChecked()) await advanced.click();
        }
      },
    },
  ];
  return { live, shared };
}
