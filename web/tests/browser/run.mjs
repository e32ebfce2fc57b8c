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
//   KV_BROWSER_PAGE_DIR   a built front end (index.html, assets/) served in place
//                         of the program's own, e.g. an older build to see
//                         which steps it fails; the commands still go to the program

import { generatorSteps } from './generator.mjs';
import { researcherSteps } from './researcher.mjs';
import { truthSteps } from './truth.mjs';
import { agreementSteps } from './agreement.mjs';
import { staysTrueSteps } from './staystrue.mjs';
import { holdsSteps } from './holds.mjs';
import { followsSteps } from './follows.mjs';
import { markerFateSteps } from './markerfate.mjs';
import { launch, artifactsDir, runSteps, servePageFrom, SERVED_PAGE_ARGS } from './lib.mjs';

const base = process.env.KV_BROWSER_BASE_URL;
if (!base) {
  console.error('KV_BROWSER_BASE_URL is not set: give the address of the running program, e.g. http://127.0.0.1:6336/?ws=1336');
  process.exit(2);
}

const pageDir = process.env.KV_BROWSER_PAGE_DIR;
const browser = await launch({ args: pageDir ? SERVED_PAGE_ARGS : [] });
const artifacts = await artifactsDir();
let ok = false;
try {
  if (pageDir) await servePageFrom(browser.context, base, pageDir);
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
  // Markers and notes go over HTTP where the page has an origin: their answers
  // are read from the responses too. A step reads them once all are in
  // (net.annotationRepliesRead): a body is read a moment after its response.
  const reading = new Set();
  page.on('response', (r) => {
    if (new URL(r.url()).pathname !== '/addedfannotation') return;
    const read = r.json().then((reply) => { net.annotationReplies.push(reply); }, () => {}).finally(() => reading.delete(read));
    reading.add(read);
  });
  net.annotationRepliesRead = () => Promise.all([...reading]);
  const context = browser.context;
  const generator = generatorSteps({ page, base, artifacts, errors, net });
  const researcher = researcherSteps({ page, context, base, artifacts, net });
  const truth = truthSteps({ page, context, base, artifacts, net });
  const agreement = agreementSteps({ page, context, base, artifacts, net });
  const staysTrue = staysTrueSteps({ page, base, artifacts });
  const holds = holdsSteps({ page, base, artifacts });
  const follows = followsSteps({ page, context, base, artifacts });
  const markerFate = markerFateSteps({ page, context, base, artifacts, net, errors });
  // The lost connection freezes the program; the restart after it replaces it.
  // The markers' slot switch restarts it with two slots: the last before the
  // check for script errors, which covers it too.
  const [lost, ...afterLost] = generator.last;
  const noScriptErrors = afterLost.pop();
  const [searchEmpty, restart, afterRestart] = truth.last;
  ok = await runSteps([...generator.first, ...truth.live, ...agreement.live, ...staysTrue.live, ...holds.live, ...follows.live, ...markerFate.live, ...researcher,
    lost, restart, afterRestart, searchEmpty, ...afterLost, ...markerFate.last, noScriptErrors]);
} finally {
  await browser.close();
}
console.log(`artifacts in ${artifacts}`);
process.exit(ok ? 0 : 1);
