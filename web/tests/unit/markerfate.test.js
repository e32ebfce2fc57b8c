// A marker key's fate is what the program did with it, and the page says it:
// recorded where it was pressed, refused with the reason, drawn as not
// recorded, or not known while no answer came. It never goes into a recording
// that replaced the one it was pressed in, and a slot just chosen, or a start
// just answered, is asked about before the key is judged.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { Pollers } from '../../src/app/pollers.js';
import { harness } from './harness.js';

const RUNNING = { result: true, currentChannelsNames: ['O1', 'O2'], currentFrequency: 100, device: { name: 'Gen', serialNumber: 'G' }, isRecording: false, quality: [90, 90], LPF: 40, HPF: 2, BSF: 50 };
const REC = (name, seconds) => ({ ...RUNNING, isRecording: true, recordDuration: seconds, recordPaused: false, recordName: name });
const settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };

/**
 * The program as it answers "addedfannotation": it places a marker in the
 * recording that runs, refuses one meant for another, and takes "pos" at most
 * 1 s past what it has recorded.
 */
function program() {
  const now = { name: 'a', seconds: 3 };
  const answer = ({ text, pos, recordName }) => {
    const base = { command: 'addedfannotation', recordName: now.name };
    if (recordName && recordName !== now.name) {
      return { ...base, result: false, pos: -1, inFile: false, paused: false, error: `The recording '${recordName}' the annotation is meant for no longer runs ('${now.name}' runs in its place): the annotation is not placed` };
    }
    if (pos > now.seconds * 1000 + 1000) {
      return { ...base, result: false, pos: -1, inFile: false, paused: false, error: `'pos' lies beyond the recording: ${pos} ms asked, ${now.seconds * 1000} ms recorded so far` };
    }
    now.placed = { text, pos, in: now.name };
    return { ...base, result: true, pos, inFile: true, paused: false };
  };
  return { now, answer };
}

test('a marker\'s outcomes: what the page draws and says follows what the program did with it', async (t) => {
  const rows = [
    {
      how: 'answered true',
      run: async ({ state, client }) => {
        state.applyStatus(REC('a', 3));
        return client.addMarker('task start');
      },
      outcome: { ok: true, recorded: true },
      sent: { node: 0, text: 'task start', pos: 3000, recordName: 'a' },
      drawn: [['task start', true]],
      said: /^Marker “task start” recorded at 00:00:03\.0$/,
      placedIn: 'a',
    },
    {
      how: 'answered false (refused)',
      run: async ({ state, client, prog }) => {
        state.applyStatus(REC('a', 3));
        prog.now.seconds = -5; // the program's time went nowhere: the "pos" lies beyond it
        return client.addMarker('task start');
      },
      outcome: { ok: false, refused: true },
      sent: { node: 0, text: 'task start', pos: 3000, recordName: 'a' },
      drawn: [['task start', false]],
      said: /'pos' lies beyond the recording/,
    },
    {
      how: 'no answer',
      answers: { addedfannotation: () => Promise.reject(new Error('Connection to the program lost')) },
      run: async ({ state, client }) => {
        state.applyStatus(REC('a', 3));
        return client.addMarker('task start');
      },
      outcome: { ok: false, unknown: true },
      sent: { node: 0, text: 'task start', pos: 3000, recordName: 'a' },
      drawn: [['task start', false]],
      said: /^Marker “task start”: whether it is recorded is not known$/,
    },
    {
      how: 'another client replaced the recording before the page knew',
      run: async ({ state, client, prog }) => {
        state.applyStatus(REC('a', 3));
        // A script's start: "b" runs, 0.3 s in; the page's last word is of "a".
        prog.now.name = 'b';
        prog.now.seconds = 0.3;
        return client.addMarker('task start');
      },
      outcome: { ok: false, refused: true },
      sent: { node: 0, text: 'task start', pos: 3000, recordName: 'a' },
      drawn: [['task start', false]],
      said: /^Marker “task start” is not recorded: the recording it was pressed in had ended$/,
    },
    {
      how: 'right after a slot switch to a slot that records',
      run: async ({ state, client, advance }) => {
        state.applyStatus(RUNNING); // C1: nothing records
        client.selectSlot(1);
        const pressed = state.clock();
        const outcome = client.addMarker('task start', { at: pressed });
        advance(200);
        await settle();
        // C2's status, 0.2 s after the press: it records "a", 3.2 s in.
        state.applyStatus(REC('a', 3.2));
        return outcome;
      },
      outcome: { ok: true, recorded: true },
      sent: { node: 1, text: 'task start', pos: 3000, recordName: 'a' },
      drawn: [['task start', true]],
      said: /^Marker “task start” recorded at 00:00:03\.0$/,
      placedIn: 'a',
    },
    {
      how: 'right after this page\'s start was answered',
      answers: { startrecord: {} },
      run: async ({ state, client, advance }) => {
        state.applyStatus(RUNNING);
        await client.startRecording();
        const outcome = client.addMarker('task start');
        advance(500);
        await settle();
        state.applyStatus(REC('a', 0.5));
        return outcome;
      },
      outcome: { ok: true, recorded: true },
      sent: { node: 0, text: 'task start', pos: 0, recordName: 'a' },
      drawn: [['task start', true]],
      said: /^Marker “task start” recorded at 00:00:00\.0$/,
      placedIn: 'a',
    },
    {
      how: 'offline',
      run: async ({ state, client, connection }) => {
        state.applyStatus(REC('a', 3));
        connection.online = false;
        return client.addMarker('task start');
      },
      outcome: { ok: false },
      sent: null,
      drawn: [],
      said: /^Markers need the program: it does not answer$/,
    },
  ];
  for (const row of rows) {
    await t.test(row.how, async () => {
      const prog = program();
      const h = harness({ addedfannotation: prog.answer, ...row.answers });
      const connection = h.client.connection;
      const outcome = await row.run({ ...h, prog, connection });
      assert.deepEqual(outcome, row.outcome);
      const marker = h.sent.find((s) => s.command === 'addedfannotation');
      assert.deepEqual(marker ? marker.args : null, row.sent);
      assert.deepEqual(h.state.markers.map((m) => [m.label, m.recorded]), row.drawn);
      const last = h.toasts.at(-1);
      assert.match(last?.title || '', row.said, JSON.stringify(h.toasts.map((x) => x.title)));
      assert.equal(prog.now.placed?.in, row.placedIn);
    });
  }
});

test('a marker whose answer is late (the program stalled) is said to be unknown, then what the answer says', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    let answer;
    const h = harness({ addedfannotation: () => new Promise((resolve) => { answer = resolve; }) });
    h.state.applyStatus(REC('a', 3));
    const outcome = h.client.addMarker('rest');
    await settle();
    mock.timers.tick(3000);
    assert.equal(h.toasts.at(-1).title, 'No answer yet about marker “rest”');
    assert.deepEqual(h.state.markers.map((m) => [m.label, m.recorded, !!m.pending]), [['rest ?', false, true]]);
    answer({ command: 'addedfannotation', result: true, recordName: 'a', pos: 3000, inFile: true, paused: false });
    assert.deepEqual(await outcome, { ok: true, recorded: true });
    // The same marker, now as the program placed it; the message follows.
    assert.deepEqual(h.state.markers.map((m) => [m.label, m.recorded, !!m.pending]), [['rest', true, false]]);
    assert.equal(h.toasts.at(-1).title, 'Marker “rest” recorded at 00:00:03.0');
    assert.equal(h.state.recording.run.markers.length, 1);
    assert.equal(h.state.recording.run.markers[0], h.state.markers[0]);
  } finally {
    mock.timers.reset();
  }
});

test('a status of the slot left behind is not taken for the new slot\'s', async () => {
  let answer;
  const h = harness({ currentdeviceinfo: () => new Promise((resolve) => { answer = resolve; }) });
  const pollers = new Pollers(h.state, h.client);
  const polled = pollers.pollStatus();
  h.client.selectSlot(1);
  // C1's answer, sent before the switch: nothing records there.
  answer({ command: 'currentdeviceinfo', ...RUNNING });
  await polled;
  assert.equal(h.state.status, null);
  assert.equal(h.state.recordingStateUnknown, true);
});

test('markers pressed one after another reach the program, and are said, in the order pressed', async () => {
  const pending = [];
  const h = harness({ addedfannotation: ({ text, pos }) => new Promise((resolve) => pending.push(() => resolve({ command: 'addedfannotation', result: true, recordName: 'a', pos, inFile: true, paused: false, text }))) });
  h.state.applyStatus(REC('a', 3));
  const first = h.client.addMarker('eyes open');
  const second = h.client.addMarker('blink');
  await settle();
  // The second goes out only once the first is answered.
  assert.deepEqual(h.sent.filter((s) => s.command === 'addedfannotation').map((s) => s.args.text), ['eyes open']);
  pending[0]();
  await first;
  await settle();
  assert.deepEqual(h.sent.filter((s) => s.command === 'addedfannotation').map((s) => s.args.text), ['eyes open', 'blink']);
  pending[1]();
  await second;
  assert.deepEqual(h.toasts.filter((t) => t.key === 'marker-recorded').map((t) => t.title), ['Marker “eyes open” recorded at 00:00:03.0', 'Marker “blink” recorded at 00:00:03.0']);
});

test('grab mode switched on for the slot left behind is not taken for the new slot\'s', async () => {
  let answer;
  const h = harness({ enabledatagrabmode: () => new Promise((resolve) => { answer = resolve; }) });
  const enabling = h.client.enableGrab();
  h.client.selectSlot(1);
  answer({ command: 'enabledatagrabmode', result: true });
  await enabling;
  assert.equal(h.state.grabEnabled, false);
  assert.equal(h.sent.some((s) => s.command === 'getfilters'), false);
});
