import { test } from 'node:test';
import assert from 'node:assert/strict';
import { encodeJsonMessage, encodeQueryPath, parseReply, samplesFromReply, describeRefusal, isGrabModeRefusal } from '../../src/api/protocol.js';
import { ReplyFifo } from '../../src/api/replyfifo.js';

test('requests carry every value as a string; the HTTP form percent-encodes', () => {
  // The server reads a JSON number as an empty text, so node 1 must go as "1".
  assert.equal(encodeJsonMessage('startdevice', { node: 1, id: 0, channels: undefined }),
    '{"command":"startdevice","node":"1","id":"0"}');
  assert.equal(encodeQueryPath('addedfannotation', { node: 0, text: 'eyes closed & 50%+' }),
    '/addedfannotation?node=0&text=eyes%20closed%20%26%2050%25%2B');
  assert.equal(encodeQueryPath('version'), '/version');
});

test('parseReply: refusals, junk and sample arrays with null gaps', () => {
  const refused = parseReply('{"command":"startrecord","error":"Device is not connected","result":false,"time":"x"}');
  assert.equal(refused.result, false);
  assert.deepEqual(describeRefusal(refused, { slotName: 'C2' }), { title: 'No device running on C2 — open Devices', detail: 'Device is not connected' });
  assert.equal(describeRefusal({ command: 'setmontage', result: false }).title, 'The program refused "setmontage"');
  assert.equal(parseReply('not json'), null);
  assert.equal(parseReply('[1,2]'), null);
  const grab = parseReply('{"command":"grabfiltereddata","data":[[1.5,null,-2],[0,3,null]],"result":true}');
  const [a, b] = samplesFromReply(grab.data);
  assert.deepEqual([...a].map((v) => (Number.isNaN(v) ? 'gap' : v)), [1.5, 'gap', -2]);
  assert.deepEqual([...b].map((v) => (Number.isNaN(v) ? 'gap' : v)), [0, 3, 'gap']);
  assert.ok(isGrabModeRefusal({ error: "For general optimisation this data is available in data grab mode only. Use command 'enableDataGrabMode' to start grabbing data history" }));
});

function fifoWith(commands, clock) {
  const fifo = new ReplyFifo(() => clock.now);
  const outcomes = [];
  for (const command of commands) {
    fifo.push({
      command, sentAt: clock.now, timeoutMs: 3000,
      resolve: (r) => outcomes.push([command, 'ok', r.command ?? null]),
      reject: (e) => outcomes.push([command, 'lost', e.message]),
    });
  }
  return { fifo, outcomes };
}

test('fifo pairs replies in order', () => {
  const clock = { now: 0 };
  const { fifo, outcomes } = fifoWith(['version', 'bci', 'bci'], clock);
  fifo.deliver({ command: 'version' });
  fifo.deliver({ command: 'bci' });
  fifo.deliver({ command: 'bci' });
  assert.deepEqual(outcomes.map((o) => o.slice(0, 2)), [['version', 'ok'], ['bci', 'ok'], ['bci', 'ok']]);
  assert.equal(fifo.size, 0);
});

test('fifo resyncs on a mismatch and ignores replies it never asked for', () => {
  const clock = { now: 0 };
  const { fifo, outcomes } = fifoWith(['currentdeviceinfo', 'bci', 'grabfiltereddata'], clock);
  fifo.deliver({ command: 'controloptions' }); // pushed by the program: not ours
  assert.equal(fifo.size, 3);
  fifo.deliver({ command: 'grabfiltereddata' });
  assert.deepEqual(outcomes.map((o) => o.slice(0, 2)), [
    ['currentdeviceinfo', 'lost'], ['bci', 'lost'], ['grabfiltereddata', 'ok']]);
  // A reply without "command" (the server could not read the request) is the head's.
  const second = fifoWith(['version'], clock);
  second.fifo.deliver({ result: false, error: 'Please specify a command' });
  assert.deepEqual(second.outcomes, [['version', 'ok', null]]);
});

test('fifo time-out counts from the later of sending and the last reply', () => {
  const clock = { now: 0 };
  const { fifo } = fifoWith(['bci', 'bci'], clock);
  clock.now = 2900;
  fifo.deliver({ command: 'bci' });
  clock.now = 5000; // 5 s after sending, but only 2.1 s after the last reply
  assert.equal(fifo.overdue(), false);
  clock.now = 6000;
  assert.equal(fifo.overdue(), true);
  assert.equal(fifo.failAll('gone'), 1);
  assert.equal(fifo.overdue(), false);
});
