#!/usr/bin/env node
// Opens a page of another local port in Debian's chromium and waits until it
// has tried every way a page has to make the browser send a request to the
// command API without asking it (image, style sheet, script, frame, form GET
// and POST, fetch in "no-cors" mode). What reached the API is the caller's to
// judge.
//
//   KV_WEB_DIR=<web folder with node_modules> KV_ATTACK_PAGE=<address> node crosssite.mjs

import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(path.join(process.env.KV_WEB_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const profile = await mkdtemp(path.join(tmpdir(), 'kv-crosssite-'));
let code = 1;
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.KV_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(process.env.KV_ATTACK_PAGE);
  await page.waitForFunction(() => document.title === 'done', null, { timeout: 60000 });
  console.log('crosssite: the page tried every way');
  code = 0;
} catch (e) {
  console.error(`crosssite: ${e.message}`);
} finally {
  await context.close();
  await rm(profile, { recursive: true, force: true });
}
process.exit(code);
