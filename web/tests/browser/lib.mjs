// Shared helpers of the browser tests: launching Debian's chromium, reading
// canvas screenshots, and a small test registry with a plain summary line.

import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';
import { mkdtemp, rm, mkdir, writeFile, readFile } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/**
 * A page the tests serve themselves (servePageFrom) comes from no address
 * of this machine as far as the browser knows: without this it may not open
 * a socket to the program on 127.0.0.1, and runs over HTTP alone.
 */
export const SERVED_PAGE_ARGS = ['--disable-features=LocalNetworkAccessChecks'];

/** A browser with a new, empty profile that is removed afterwards. */
export async function launch({ colorScheme = process.env.KV_BROWSER_SCHEME || 'dark', args = [] } = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), 'kv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.KV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...args],
    viewport: { width: 1280, height: 800 },
    colorScheme,
    acceptDownloads: true,
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

const PAGE_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.txt': 'text/plain', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2' };

/**
 * Serves the page's own files (index.html, version.txt, assets/) from `dir`,
 * a built front end, in place of the ones the program at `base` serves; its
 * commands still go to the program. A step can so be run against another
 * build of the page (an older one, to see that the step catches what it
 * fixed). A file `dir` lacks comes from the program. The browser needs
 * SERVED_PAGE_ARGS.
 */
export async function servePageFrom(context, base, dir) {
  const origin = new URL(base).origin;
  const own = (u) => u.origin === origin && (u.pathname === '/' || u.pathname === '/index.html' || u.pathname === '/version.txt' || u.pathname.startsWith('/assets/'));
  await context.route(own, async (route) => {
    const where = new URL(route.request().url()).pathname;
    const file = path.join(dir, where === '/' ? 'index.html' : decodeURIComponent(where));
    const body = await readFile(file).catch(() => null);
    if (!body) return route.continue();
    return route.fulfill({ body, contentType: PAGE_TYPES[path.extname(file)] || 'application/octet-stream', headers: { 'cache-control': 'no-store' } });
  });
}

/** The page at `base` with the route `hash` ("#/live"). */
export function pageUrl(base, hash) {
  const u = new URL(base);
  u.hash = hash;
  return u.toString();
}

/** A laptop's window: the page shows all it must there without scrolling. */
export const LAPTOP = { width: 1366, height: 768 };

/** Runs `fn` with the page at a laptop's window size, and gives its size back afterwards. */
export async function atLaptopSize(page, fn) {
  const before = page.viewportSize();
  await page.setViewportSize(LAPTOP);
  await page.bringToFront();
  try {
    await fn();
  } finally {
    await page.setViewportSize(before);
  }
}

export async function artifactsDir() {
  const dir = path.resolve(process.env.KV_BROWSER_ARTIFACTS || 'test-results/browser');
  await mkdir(dir, { recursive: true });
  return dir;
}

/** Decodes a PNG screenshot. */
export function decode(buffer) {
  return PNG.sync.read(buffer);
}

/**
 * Per horizontal band (lane) of two screenshots of the trace canvas: how many
 * pixels differ from the background (trace pixels) and how many changed
 * between the two images.
 * @returns {{ink: number, changed: number, pixels: number}[]}
 */
export function compareLanes(a, b, lanes) {
  const { width, height } = a;
  const background = dominantColor(a);
  const bands = [];
  for (let lane = 0; lane < lanes; lane++) {
    const y0 = Math.floor((lane * height) / lanes);
    const y1 = Math.floor(((lane + 1) * height) / lanes);
    let ink = 0;
    let changed = 0;
    for (let y = y0; y < y1; y++) {
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        if (distance(a.data, i, background) > 60) ink++;
        if (distance(a.data, i, [b.data[i], b.data[i + 1], b.data[i + 2]]) > 60) changed++;
      }
    }
    bands.push({ ink, changed, pixels: (y1 - y0) * width });
  }
  return bands;
}

function distance(data, i, [r, g, b]) {
  return Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b);
}

function dominantColor(png) {
  const counts = new Map();
  for (let i = 0; i < png.data.length; i += 4 * 7) {
    const key = (png.data[i] << 16) | (png.data[i + 1] << 8) | png.data[i + 2];
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  let best = 0;
  let bestCount = -1;
  for (const [key, count] of counts) if (count > bestCount) { best = key; bestCount = count; }
  return [(best >> 16) & 255, (best >> 8) & 255, best & 255];
}

/**
 * Dismisses every message on `page`, the first one each time: a message goes
 * from the list as it is dismissed, so the others' places change.
 */
export async function closeToasts(page) {
  for (let i = 0; i < 20 && await page.locator('.toast button').count(); i++) {
    await page.locator('.toast button').first().click({ timeout: 1000 }).catch(() => {});
  }
}

/** Thrown by a step that finds at run time that it cannot run here (its message says why). */
export class Skip extends Error {}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

/** Runs the named steps in order; one failure skips the steps that need it. */
export async function runSteps(steps) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  const broken = new Set();
  // KV_BROWSER_STEPS: a regular expression; only the steps whose names match
  // run (for working on a few of them).
  const only = process.env.KV_BROWSER_STEPS ? new RegExp(process.env.KV_BROWSER_STEPS) : null;
  for (const step of steps) {
    if (only && !only.test(step.name)) {
      skipped++;
      continue;
    }
    if (step.skip) {
      console.log(`skip - ${step.name}: ${step.skip}`);
      skipped++;
      continue;
    }
    if ((step.needs || []).some((n) => broken.has(n))) {
      console.log(`skip - ${step.name}: an earlier step it needs failed`);
      broken.add(step.name);
      skipped++;
      continue;
    }
    const started = Date.now();
    try {
      await step.run();
      console.log(`ok - ${step.name} (${Date.now() - started} ms)`);
      passed++;
    } catch (error) {
      if (error instanceof Skip) {
        console.log(`skip - ${step.name}: ${error.message}`);
        skipped++;
        continue;
      }
      console.log(`not ok - ${step.name}: ${error.message}`);
      broken.add(step.name);
      failed++;
    }
  }
  console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
  return failed === 0;
}

const MNE_READER = new URL('../../../tools/mne_read_edf.py', import.meta.url).pathname;

/**
 * A recording's EDF+ file as the program hands it out ("records" get, over
 * `call`), saved in `artifacts` as LABEL.edf and read by MNE: rate, seconds
 * and annotations.
 */
export async function readRecording(call, artifacts, baseName, label) {
  const reply = await call('records', { action: 'get', path: baseName, extensions: 'edf' });
  assert(reply.result && typeof reply.files?.edf === 'string', `no EDF+ file for ${baseName}: ${reply.error || ''}`);
  const file = path.join(artifacts, `${label}.edf`);
  await writeFile(file, Buffer.from(reply.files.edf, 'base64'));
  const { stdout } = await promisify(execFile)('/usr/bin/python3', [MNE_READER, file], { maxBuffer: 256 * 1024 * 1024 });
  const read = JSON.parse(stdout);
  return { sfreq: read.sfreq, seconds: read.n_times / read.sfreq, annotations: read.annotations };
}
