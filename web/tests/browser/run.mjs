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
//   KV_BROWSER_STEPS      a regular expression: only the steps it matches run

import { generatorSteps } from './generator.mjs';
import { researcherSteps } from './researcher.mjs';
import { truthSteps } from './truth.mjs';
import { agreementSteps } from './agreement.mjs';
import { staysTrueSteps } from './staystrue.mjs';
import { holdsSteps } from './holds.mjs';
import { followsSteps } from './follows.mjs';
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
  // What went over the live socket and over HTTP.
  const net = { sockets: [], wsSent: [], wsCommands: [], http: [], annotationReplies: [] };
  page.on('websocket', (ws) => {
    net.sockets.push(ws);
    ws.on('framesent', (f) => { if (!String(f.payload).includes('grabfiltereddata')) net.wsSent.push(String(f.payload)); });
    ws.on('framereceived', (f) => {
      const m = /"command":"([a-z]+)"/.exec(String(f.payload).slice(0, 300));
      if (m && m[1] !== 'grabfiltereddata') net.wsCommands.push(m[1]);
      if (m && m[1] === 'addedfannotation') net.annotationReplies.push(JSON.parse(String(f.payload)));
    });
  });
  page.on('request', (r) => {
    const u = new URL(r.url());
    net.http.push(u.pathname + u.search);
  });
  const context = browser.context;
  const generator = generatorSteps({ page, base, artifacts, errors, net });
  const researcher = researcherSteps({ page, context, base, artifacts, net });
  const truth = truthSteps({ page, context, base, artifacts, net });
  const agreement = agreementSteps({ page, context, base, artifacts, net });
  const staysTrue = staysTrueSteps({ page, base, artifacts });
  const holds = holdsSteps({ page, base, artifacts });
  const follows = followsSteps({ page, context, base, artifacts });
  // The lost connection freezes the program; the restart after it replaces it.
  const [lost, ...afterLost] = generator.last;
  const [searchEmpty, restart, afterRestart] = truth.last;
  ok = await runSteps([...generator.first, ...truth.live, ...agreement.live, ...staysTrue.live, ...holds.live, ...follows.live, ...researcher, lost, restart, afterRestart, searchEmpty, ...afterLost]);
} finally {
  await browser.close();
}
console.log(`artifacts in ${artifacts}`);
process.exit(ok ? 0 : 1);
