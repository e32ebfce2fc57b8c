// The development mock answers as the program did: the page's commands run
// against the mock and each reply's shape (keys, types, "result" and "error"
// texts) must equal the reply recorded from the program. The browser tests
// compare the mock with the running program itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { startMock } from '../../dev/mockserver.mjs';
import { runScenario, httpCaller } from '../../dev/scenario.mjs';
import { shapeOf, shapeDifferences } from '../../dev/replyshape.mjs';

const fixtures = JSON.parse(await readFile(new URL('../../dev/fixtures/program-replies.json', import.meta.url), 'utf8'));

test('the mock gives the recorded program replies for every command the page uses', { timeout: 60000 }, async () => {
  const mock = await startMock({ httpPort: 0, wsPort: 0, slots: 1 });
  try {
    const replies = await runScenario(httpCaller(`http://127.0.0.1:${mock.httpPort}/`));
    const problems = [];
    for (const [name, { reply }] of replies) {
      assert.ok(fixtures[name], `no recorded reply for "${name}"`);
      problems.push(...shapeDifferences(shapeOf(fixtures[name].reply), shapeOf(reply)).map((d) => `${name}${d}`));
    }
    assert.deepEqual(problems, []);
    // Every recorded step is still run (a step renamed in one place only).
    assert.deepEqual([...replies.keys()].sort(), Object.keys(fixtures).sort());
  } finally {
    await mock.close();
  }
});

test('the mock reports samples another reader took as "skipped"', { timeout: 40000 }, async () => {
  const mock = await startMock({ httpPort: 0, wsPort: 0, slots: 1, autostart: true, steal: true });
  try {
    const call = httpCaller(`http://127.0.0.1:${mock.httpPort}/`);
    await call('enabledatagrabmode', { node: '0' });
    await new Promise((r) => setTimeout(r, 200)); // the switch is posted, as in the program
    let skipped = 0;
    // It steals every 2 s; a busy machine may stretch that.
    const end = Date.now() + 30000;
    while (!skipped && Date.now() < end) {
      const reply = await call('grabfiltereddata', { node: '0' });
      assert.equal(reply.result, true);
      if ('skipped' in reply) {
        assert.ok(Number.isInteger(reply.skipped) && reply.skipped > 0, 'present only when > 0');
        skipped = reply.skipped;
      }
      await new Promise((r) => setTimeout(r, 30));
    }
    assert.ok(skipped > 0, 'no "skipped" in 30 s');
  } finally {
    await mock.close();
  }
});

test('reply shapes: what counts as a difference', () => {
  const cases = [
    ['same keys, other values', { command: 'bci', result: true, meditation: 4 }, { command: 'bci', result: true, meditation: 90 }, 0],
    ['another error text', { result: false, error: 'Device is not connected' }, { result: false, error: 'Device not connected' }, 1],
    ['another result', { result: false }, { result: true }, 1],
    ['a key missing', { result: true, pos: 0 }, { result: true }, 1],
    ['null among samples', { data: [[1.5, 2]] }, { data: [[null, 2]] }, 0],
    ['an empty list', { files: [] }, { files: [{ path: 'a' }] }, 0],
    ['a translation only in one language', { settings: [{ name: 'Language', nameTranslated: 'Язык' }] }, { settings: [{ name: 'Language' }] }, 0],
    ['samples a reader lost, said only when some were', { command: 'grabfiltereddata', result: true, data: [[1]], skipped: 40 }, { command: 'grabfiltereddata', result: true, data: [[1]] }, 0],
    ['another key missing beside it', { result: true, skipped: 40, pos: 1 }, { result: true }, 1],
  ];
  for (const [name, a, b, n] of cases) assert.equal(shapeDifferences(shapeOf(a), shapeOf(b)).length, n, name);
});
