// The main path of a user: load the page, find and start the signal generator,
// see moving signals, record five seconds with a marker, find the recording.

import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { createRequire } from 'node:module';
import { decode, compareLanes, assert, pageUrl } from './lib.mjs';

const require = createRequire(import.meta.url);

/**
 * @param {{page: import('playwright-core').Page, base: string, artifacts: string, errors: string[], net: object}} ctx
 * @returns {{first: object[], last: object[]}} the steps before and after the researcher's (researcher.mjs)
 */
export function generatorSteps({ page, base, artifacts, errors, net }) {
  const url = (hash) => pageUrl(base, hash);
  const shot = (name) => page.screenshot({ path: path.join(artifacts, `${name}.png`) });
  const laneCount = () => page.evaluate(() => Math.min(16, window.kelvoraApp.status?.currentChannelsNames?.length ?? 0));
  // The plot may make its canvas anew while it is shot (a busy machine draws late): the new one then.
  const traceShot = async (tries = 10) => page.locator('.trace-canvas canvas').first().screenshot()
    .catch((error) => (tries > 0 && /not attached/.test(error.message) ? traceShot(tries - 1) : Promise.reject(error)));
  return { first: [
    {
      name: 'page loads and connects',
      run: async () => {
        await page.goto(url('#/live'));
        await page.locator('.conn-badge[data-state="online"]').waitFor({ timeout: 15000 });
        // The badge turns online first; the connect sequence's replies follow.
        const version = await page.waitForFunction(() => window.kelvoraApp.version?.version, null, { timeout: 10000 })
          .then((v) => v.jsonValue(), () => null);
        assert(version, 'the connect sequence read no "version"');
      },
    },
    {
      name: 'without a device R does what the disabled Record button does (nothing, and says why); a command the program refuses shows its error',
      needs: ['page loads and connects'],
      run: async () => {
        await page.waitForFunction(() => window.kelvoraApp.status !== null, null, { timeout: 5000 });
        const running = await page.evaluate(() => window.kelvoraApp.running);
        if (running) return; // a device already runs: nothing to refuse
        assert(await page.locator('.btn-record').isDisabled(), 'Record is enabled without a device');
        await page.keyboard.press('r');
        await page.locator('.toast', { hasText: 'Record needs a device: none runs on C1' }).waitFor({ timeout: 5000 });
        // The program's own refusal, as any refused command of the page shows it.
        await page.evaluate(() => window.kelvoraApp.commands.send('startrecord', {}, { node: true }));
        await page.locator('.toast-error', { hasText: 'No device running on C1' }).waitFor({ timeout: 5000 });
        await page.locator('.toast-error .toast-detail', { hasText: 'Device is not connected' }).waitFor({ timeout: 1000 });
        await page.locator('.toast-error button').first().click();
      },
    },
    {
      name: 'search finds the generator and starts it',
      needs: ['page loads and connects'],
      run: async () => {
        await page.goto(url('#/devices'));
        await page.getByRole('button', { name: /^Search/ }).click();
        const row = page.getByRole('row', { name: /GeneratorDevice/ });
        await row.waitFor({ timeout: 20000 });
        await row.getByRole('button', { name: 'Start' }).click();
        await page.waitForFunction(() => window.kelvoraApp.running && window.kelvoraApp.status.currentChannelsNames.length > 0, null, { timeout: 20000 });
        await page.locator('.quality-strip .chip').first().waitFor({ timeout: 5000 });
        await shot('devices');
      },
    },
    {
      name: 'signals move in every lane',
      needs: ['search finds the generator and starts it'],
      run: async () => {
        await page.goto(url('#/live'));
        await page.waitForFunction(() => window.kelvoraApp.rings.total > window.kelvoraApp.rings.rate * 2, null, { timeout: 15000 });
        const lanes = await laneCount();
        assert(lanes > 0, 'no lanes');
        const first = decode(await traceShot());
        // Shots 300 ms apart until every lane moved (a busy machine draws less often), 15 s at most.
        let bands = [];
        for (let i = 0; i < 50; i++) {
          await page.waitForTimeout(300);
          bands = compareLanes(first, decode(await traceShot()), lanes);
          if (bands.every((b) => b.ink > b.pixels * 0.002 && b.changed > b.pixels * 0.001)) break;
        }
        bands.forEach((b, i) => {
          assert(b.ink > b.pixels * 0.002, `lane ${i + 1} shows no trace (${b.ink} of ${b.pixels} pixels)`);
          assert(b.changed > b.pixels * 0.001, `lane ${i + 1} did not move (${b.changed} of ${b.pixels} pixels changed)`);
        });
        await shot('live');
      },
    },
    {
      name: 'arrow up makes the traces taller',
      needs: ['signals move in every lane'],
      run: async () => {
        await page.locator('body').click({ position: { x: 5, y: 790 } });
        const before = await page.evaluate(() => document.querySelector('.scale-bar-text').textContent);
        await page.keyboard.press('ArrowUp');
        await page.waitForFunction((b) => document.querySelector('.scale-bar-text').textContent !== b, before, { timeout: 3000 });
        const after = await page.evaluate(() => document.querySelector('.scale-bar-text').textContent);
        assert(parseFloat(after) < parseFloat(before), `scale went from ${before} to ${after}, expected smaller`);
      },
    },
  ],
  last: [
    {
      name: 'lost connection: the banner, "Reconnecting…", no count-down at 0 s, one socket per "Retry now", recovery',
      needs: ['signals move in every lane'],
      skip: process.env.KV_BROWSER_STOP_CMD && process.env.KV_BROWSER_START_CMD ? '' : 'KV_BROWSER_STOP_CMD / KV_BROWSER_START_CMD not given',
      run: async () => {
        const { execSync } = await import('node:child_process');
        await page.goto(url('#/live'));
        await page.locator('.conn-badge[data-state="online"]').waitFor({ timeout: 15000 });
        execSync(process.env.KV_BROWSER_STOP_CMD, { stdio: 'inherit' });
        const texts = new Set();
        const badges = new Set();
        const watch = setInterval(() => {
          page.evaluate(() => [document.querySelector('.banner')?.hidden ? '' : document.querySelector('.banner')?.textContent || '',
            document.querySelector('.conn-badge')?.textContent || '']).then(([b, c]) => { texts.add(b); badges.add(c); }, () => {});
        }, 100);
        try {
          await page.locator('.banner', { hasText: /lost|does not answer/ }).waitFor({ timeout: 6000 });
          await shot('lost');
          // "Retry now" opens exactly one socket, and none while that attempt runs.
          await page.locator('.banner button', { hasText: 'Retry now' }).waitFor({ timeout: 8000 });
          // Pressed well before the next attempt is due: an attempt of the page's own that
          // starts while the click is on its way would count as the button's.
          await page.waitForFunction(() => {
            const c = window.kelvoraApp.connection;
            return c.state === 'lost' && !c.connecting && c.retryAt - Date.now() > 1500;
          }, null, { timeout: 20000 });
          const before = net.sockets.length;
          await page.locator('.banner button', { hasText: 'Retry now' }).click();
          await page.waitForTimeout(300);
          assert(!(await page.locator('.banner button', { hasText: 'Retry now' }).isVisible()), '"Retry now" is offered while an attempt runs');
          await page.evaluate(() => window.kelvoraApp.connection.retryNow());
          for (let i = 0; i < 100 && net.sockets.length === before; i++) await page.waitForTimeout(100);
          await page.waitForTimeout(300); // room for a second socket, which must not open
          assert(net.sockets.length === before + 1, `${net.sockets.length - before} sockets opened by one "Retry now"`);
          await page.waitForTimeout(6000);
        } finally {
          execSync(process.env.KV_BROWSER_START_CMD, { stdio: 'inherit' });
        }
        await page.locator('.conn-badge[data-state="online"]').waitFor({ timeout: 30000 });
        clearInterval(watch);
        const all = [...texts].join(' | ');
        assert(!/retrying in 0 s/.test(all), `a count-down stood at 0 s: ${all}`);
        assert(/reconnecting…/.test(all), `no "reconnecting…" in the banner: ${all}`);
        assert(badges.has('Reconnecting…'), `the badge never read "Reconnecting…": ${[...badges].join(', ')}`);
        await page.waitForFunction(() => window.kelvoraApp.running && window.kelvoraApp.rings.total > 0, null, { timeout: 15000 });
      },
    },
    {
      name: 'no serious accessibility findings on any tab',
      needs: ['page loads and connects'],
      run: async () => {
        const source = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
        const findings = [];
        for (const tab of ['live', 'spectrum', 'devices', 'recordings', 'settings']) {
          await page.goto(url(`#/${tab}`));
          await page.waitForTimeout(1200);
          await page.addScriptTag({ content: source });
          const result = await page.evaluate(async () => {
            const r = await window.axe.run(document, { resultTypes: ['violations'] });
            return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
              .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
          });
          findings.push(...result.map((f) => `#/${tab} ${f}`));
        }
        await writeFile(path.join(artifacts, 'axe.txt'), findings.join('\n') + '\n');
        assert(!findings.length, `${findings.length} finding(s): ${findings.slice(0, 4).join('; ')}`);
      },
    },
    {
      name: 'no script errors in the page',
      run: async () => assert(!errors.length, errors.slice(0, 3).join('; ')),
    },
  ] };
}
