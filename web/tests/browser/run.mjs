#!/usr/bin/env node
// Browser tests of the web front end against a running program.
//
//   KV_BROWSER_BASE_URL=http://127.0.0.1:PORT/?ws=WSPORT node tests/browser/run.mjs
//
// The program must run with the signal generator enabled, on ports of its own
// and with a temporary HOME (the caller starts it). Optional:
//   KV_BROWSER_ARTIFACTS  folder for screenshots (default test-results/browser)
//   KV_BROWSER_STOP_CMD / KV_BROWSER_START_CMD  shell commands that stop and
//                         start the program, for the lost-connection step
//   KV_CHROMIUM           browser binary (default /usr/bin/chromium)
//   KV_BROWSER_SCHEME     "dark" (default) or "light"

import { generatorSteps } from './generator.mjs';
import { launch, artifactsDir, runSteps } from './lib.mjs';

const base = process.env.KV_BROWSER_BASE_URL;
if (!base) {
  console.error('KV_BROWSER_BASE_URL is not set: give the address of the running program, e.g. http://127.0.0.1:6336/?ws=1336');
  process.exit(2);
}

const browser = await launch();
const artifacts = await artifactsDir();
let ok = false;
try {
  const page = browser.context.pages()[0] ?? await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  ok = await runSteps(generatorSteps({ page, base, artifacts, errors }));
} finally {
  await browser.close();
}
console.log(`artifacts in ${artifacts}`);
process.exit(ok ? 0 : 1);
