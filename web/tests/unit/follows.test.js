// The page takes the recording's time and identity from the program: its
// clock follows the program's newest word when the program falls behind (a
// stall, dropped samples), a marker is never refused for the page's own
// reading of the time, one recording is told from the next by the name the
// program gives it (never by the page's estimate), and a key does what its
// button does in that state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RecordingClock } from '../../src/app/state.js';
import { ToastList } from '../../src/ui/toastlist.js';
import { harness } from './harness.js';

const RUNNING = { result: true, currentChannelsNames: ['O1', 'O2'], currentFrequency: 100, device: { name: 'Gen', serialNumber: 'G' }, isRecording: false, quality: [90, 90], LPF: 40, HPF: 2, BSF: 50 };
/** A status of the recording `name` ('' for a program that names none) at `seconds`. */
const REC = (name, seconds, paused = false) => ({ ...RUNNING, isRecording: true, recordDuration: seconds, recordPaused: paused, ...(name ? { recordName: name } : {}) });
const ELSEWHERE = /started elsewhere|paused elsewhere|stopped elsewhere/;
const settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };

test('the recording clock follows the program\'s newest reading: a stall or dropped samples put it behind, a catch-up ahead', () => {
  // The program's recording time at our clock's ms, and when it answered: each reading is a
  // block (up to 50 ms) behind the samples it counts.
  const steady = (ms) => (ms - 500) / 1000;
  // Frozen 4.0-6.5 s (SIGSTOP), then 1 s caught up at once, as the generator does.
  const stalled = (ms) => (ms < 4000 ? steady(ms) : ms < 6500 ? 3.5 : 4.5 + (ms - 6500) / 1000);
  // A headset that loses 0.2 s of samples every second (not filled in).
  const dropping = (ms) => (ms - 500) / 1000 - 0.2 * Math.floor(Math.max(0, ms - 1000) / 1000);
  const rows = [
    // what happens, the program's time, when it answered (ms), where the clock is read (ms)
    ['steady', steady, [1000, 2010, 3020, 4030], [4500, 5000]],
    ['a 2.5 s stall, then 1 s caught up', stalled, [1000, 2000, 3000, 4000, 6600, 7600], [7000, 8000]],
    ['dropped samples: behind a little more every second', dropping, [1500, 2500, 3500, 4500, 5500], [5900]],
  ];
  for (const [what, program, answers, probes] of rows) {
    const clock = new RecordingClock();
    const stale = (ms) => program(ms) - 0.04; // the newest block had not come in
    for (const ms of answers) {
      clock.reading(stale(ms), ms);
      for (const probe of probes.filter((p) => p > ms && !answers.some((a) => a > ms && a <= p))) {
        const read = clock.at(probe);
        // Between two readings the program's time runs at most at our clock's pace: the
        // clock is never ahead of it by more than the reading's own lag, nor behind by more.
        assert.ok(Math.abs(read - program(probe)) <= 0.06, `${what}: at ${probe} ms the clock reads ${read.toFixed(3)} s, the program has ${program(probe).toFixed(3)} s`);
      }
    }
  }
  // Paused: it stands; continued: it runs on from there.
  const clock = new RecordingClock();
  clock.reading(4.2, 4000);
  clock.freeze(4.5);
  assert.equal(clock.at(9000), 4.5);
  clock.resume(4.5, 9000);
  assert.equal(clock.at(10000), 5.5);
  assert.equal(clock.readings, 1);
});

test('a marker key after a stall or during one lands at the program\'s time and is never refused for the page\'s reading of it', async () => {
  // The program's rule: "pos" at most 1000 ms past what it has recorded.
  let recorded = 0;
  const { state, client, sent, advance, now } = harness({
    addedfannotation: ({ pos }) => (pos > recorded * 1000 + 1000
      ? { command: 'addedfannotation', result: false, pos: -1, inFile: false, paused: false, error: `'pos' lies beyond the recording: ${pos} ms asked, ${Math.round(recorded * 1000)} ms recorded so far` }
      : { command: 'addedfannotation', result: true, pos, inFile: true, paused: false }),
  });
  const status = (seconds) => { recorded = seconds; state.applyStatus(REC('a', seconds)); };
  state.applyStatus(RUNNING);
  for (let s = 1; s <= 4; s++) { status(s); advance(1000); }
  // Frozen 2.5 s, then 1 s caught up: the program is 1.5 s behind the wall clock from here on.
  advance(1500);
  status(5.5);
  advance(300);
  const pressed = now();
  const after = await client.addMarker('eyes open', { at: pressed });
  assert.deepEqual(after, { ok: true, recorded: true }, 'after the stall');
  assert.equal(sent.at(-1).args.pos, 5800, 'at the program\'s time at the press');
  // Frozen again, now with the key pressed 3 s into it: the page cannot know yet, and the
  // marker goes no further past the program's last word than the program takes.
  advance(700);
  status(6.5);
  advance(3000);
  const during = await client.addMarker('rest');
  assert.deepEqual(during, { ok: true, recorded: true }, 'during a stall');
  assert.ok(sent.at(-1).args.pos <= 6500 + 1000, `pos ${sent.at(-1).args.pos}`);
});

/** A recording 'a' followed from 0.5 s, a reading a second. */
function followed(answers = {}) {
  const h = harness({ pauserecord: {}, stoprecord: { baseName: 'a', signalSeconds: 5 }, records: { files: [] }, ...answers });
  const boxes = new ToastList();
  h.state.on('toast', (t) => boxes.add(t));
  h.state.on('endToasts', (key) => boxes.endGroup(key));
  h.state.online = true;
  // As the page found it.
  for (let s = 0.5; s <= 3.5; s += 1) {
    h.state.applyStatus(REC('a', s));
    h.advance(1000);
  }
  const before = h.toasts.length;
  return { ...h, boxes, titles: () => h.toasts.slice(before).map((t) => t.title) };
}

test('one recording is told from the next by what the program says, never by the page\'s reading of the time', async (t) => {
  const rows = [
    {
      how: 'the program frozen for 5 s and then 10 s while recording, the link lost meanwhile',
      steps: async ({ state, advance }) => {
        for (const frozen of [5000, 10000]) {
          advance(300);
          state.connectionLost();
          advance(frozen);
          state.connectionBack();
          state.applyStatus(REC('a', state.recording.reported + 1.2));
        }
      },
      follows: 'a',
    },
    {
      how: 'the same without names (a program that names no recording): the time it says never went back',
      unnamed: true,
      steps: async ({ state, advance }) => {
        state.connectionLost();
        advance(5000);
        state.connectionBack();
        state.applyStatus(REC('', state.recording.reported + 1.2));
      },
      follows: '',
    },
    {
      how: 'this page\'s Pause after a 2.5 s stall',
      steps: async ({ state, client, advance }) => {
        advance(2500); // no reading: the program stalls
        state.applyStatus(REC('a', 4.5));
        advance(400);
        await client.togglePause();
        advance(300);
        state.applyStatus(REC('a', 4.9, true));
      },
      follows: 'a',
      paused: true,
    },
    {
      how: 'a start elsewhere 1.4 s in (or a stop and a start between two statuses)',
      fresh: true,
      steps: async ({ state, advance }) => {
        state.applyStatus(REC('a', 0.4));
        advance(1000);
        state.applyStatus(REC('a', 1.4));
        advance(1000);
        state.applyStatus(REC('b', 0.6));
      },
      follows: 'b',
      said: 'A recording was started elsewhere (another page or a script)',
      ended: 'a',
    },
    {
      how: 'the same name started again (its files deleted): its time went back',
      steps: async ({ state }) => state.applyStatus(REC('a', 0.3)),
      follows: 'a',
      said: 'A recording was started elsewhere (another page or a script)',
      ended: 'a',
    },
    {
      how: 'the program restarted while the link was lost, another recording runs',
      steps: async ({ state, advance }) => {
        state.connectionLost();
        advance(4000);
        state.connectionBack();
        state.applyStatus(REC('c', 2));
      },
      follows: 'c',
      said: 'The recording ended while the program was not answering',
      ended: 'a',
    },
  ];
  for (const row of rows) await t.test(row.how, async () => {
    const h = row.fresh ? harness({ records: { files: [] } }) : followed();
    const toasts = h.toasts;
    const endings = [];
    h.state.on('recordingEnded', (e) => endings.push(e.run.name));
    if (row.fresh) h.state.applyStatus(RUNNING);
    if (row.unnamed) {
      // As the program before it named its recordings.
      h.state.forgetRecording();
      h.state.applyStatus(REC('', 3));
      h.advance(1000);
      h.state.applyStatus(REC('', 4));
    }
    const before = toasts.length;
    await row.steps(h);
    await settle();
    const titles = toasts.slice(before).map((m) => m.title);
    assert.equal(h.state.recording.active, true, row.how);
    assert.equal(h.state.recording.run.name, row.follows, `${row.how}: follows ${h.state.recording.run.name}`);
    if (row.said) {
      assert.ok(titles.includes(row.said), `${row.how}: ${titles.join(' | ')}`);
      assert.deepEqual(endings, [row.ended], `${row.how}: the end told`);
      assert.ok(h.state.recordingElapsed() < 2.1, `${row.how}: the new recording's time ${h.state.recordingElapsed()}`);
    } else {
      assert.ok(!titles.some((m) => ELSEWHERE.test(m) || /ended|stopped/.test(m)), `${row.how}: ${titles.join(' | ')}`);
      assert.deepEqual(endings, [], row.how);
      // The program's time, not the page's: it stood still while the program did.
      assert.ok(Math.abs(h.state.recordingElapsed() - h.state.recording.reported) < 0.5, `${row.how}: ${h.state.recordingElapsed()} against ${h.state.recording.reported}`);
    }
    assert.equal(h.state.recording.paused, !!row.paused, row.how);
  });
});

test('after this page\'s stop, a status from before it is no news, and a recording started elsewhere is followed at once', async () => {
  const { state, client, titles, advance } = followed();
  await client.stopRecording();
  assert.equal(state.recording.active, false);
  advance(400);
  state.applyStatus(REC('a', 4.4)); // sent before the stop ran
  assert.equal(state.recording.active, false);
  advance(300);
  state.applyStatus(REC('b', 0.2));
  assert.equal(state.recording.active, true);
  assert.equal(state.recording.run.name, 'b');
  assert.deepEqual(titles().filter((m) => m !== 'Recording started'), ['Saved as a', 'A recording was started elsewhere (another page or a script)']);
});

test('while this page\'s stop saves, Record, Pause and Stop wait and say why; a recording begun elsewhere meanwhile is followed, and the stop\'s answer does not end it', async () => {
  let answer;
  const { state, client, sent, toasts, advance } = followed({ stoprecord: () => new Promise((resolve) => { answer = resolve; }) });
  const stopping = client.stopRecording();
  await settle();
  const controls = state.recordingControls();
  assert.deepEqual([controls.record.shown, controls.stop.shown, controls.pause.shown], [false, true, true]);
  assert.match(controls.stop.why, /being saved/);
  assert.match(controls.pause.why, /being saved/);
  // The program has stopped it; its answer (a big file) is still on its way.
  state.applyStatus(RUNNING);
  assert.equal(state.recording.active, false);
  assert.match(state.recordingControls().record.why, /Record waits: the recording is being saved/);
  const sentBefore = sent.length;
  await client.startRecording();
  await client.togglePause();
  assert.equal(sent.length, sentBefore, 'no command went out');
  // A marker pressed after Stop goes into no file and is not sent.
  assert.deepEqual(await client.addMarker('blink'), { ok: true, recorded: false });
  assert.equal(sent.length, sentBefore);
  assert.equal(toasts.at(-1).title, 'Markers are drawn but not recorded: the recording is being saved');
  // Another client starts one meanwhile: followed at once.
  advance(500);
  state.applyStatus(REC('b', 0.3));
  assert.equal(state.recording.run.name, 'b');
  answer({ command: 'stoprecord', result: true, baseName: 'a', signalSeconds: 3 });
  await stopping;
  assert.equal(state.recording.active, true, '"Saved as a" does not end b');
  assert.ok(toasts.some((m) => m.title === 'Saved as a'));
  advance(1000);
  state.applyStatus(REC('b', 1.3));
  assert.ok(!toasts.some((m) => /started elsewhere/.test(m.title) && toasts.indexOf(m) > toasts.findIndex((x) => x.title === 'Saved as a')), 'b is not told again as started elsewhere');
  // Now a marker goes to b.
  const marked = await client.addMarker('eyes open');
  assert.deepEqual(marked, { ok: true, recorded: true });
  assert.equal(state.recording.run.markers.length, 1);
  // And while the stop saves with the page still on the recording, a marker is not sent either.
  const second = followed({ stoprecord: () => new Promise(() => {}) });
  second.client.stopRecording();
  await settle();
  const count = second.sent.length;
  assert.deepEqual(await second.client.addMarker('blink'), { ok: true, recorded: false });
  assert.equal(second.sent.length, count);
  assert.equal(second.toasts.at(-1).title, 'Markers are drawn but not recorded: the recording is being saved');
});

test('each recording control says why it cannot act, the same for its button and its key', () => {
  const rows = [
    // the state, Record's reason, Stop's, Pause's ('' : it acts; null: not shown)
    ['offline, recording', (s) => { s.applyStatus(REC('a', 2)); s.online = false; }, [null, 'Stop needs the program: it does not answer', 'Pause needs the program: it does not answer']],
    ['no device', (s) => s.applyStatus({ ...RUNNING, result: false }), ['Record needs a device: none runs on C1', null, null]],
    ['a start on its way', (s) => { s.applyStatus(RUNNING); s.recording.starting = 1; }, ['A recording is already starting', null, null]],
    ['idle', (s) => s.applyStatus(RUNNING), ['', null, null]],
    ['recording', (s) => s.applyStatus(REC('a', 2)), [null, '', '']],
    ['paused', (s) => s.applyStatus(REC('a', 2, true)), [null, '', '']],
  ];
  for (const [what, set, want] of rows) {
    const { state } = harness();
    state.online = true;
    set(state);
    const c = state.recordingControls();
    const got = [c.record, c.stop, c.pause].map((x) => (x.shown ? x.why : null));
    assert.deepEqual(got, want, what);
  }
  const { state } = harness();
  state.online = true;
  state.applyStatus(RUNNING);
  assert.equal(state.recordingControls().pause.why, 'No recording runs: there is nothing to pause', 'P without a recording');
});

test('an end learnt from the status says where its files are, as the listing has them', async () => {
  const rows = [
    ['listed', { files: [{ path: 'a', files: ['edf', 'log'], signalSeconds: 3 }] }, 'Its files are listed in Recordings as a.'],
    ['gone with the data folder', { files: [] }, 'Its files are not in the data folder: Recordings does not list a.'],
  ];
  for (const [what, listing, said] of rows) {
    const { state, toasts, boxes } = followed({ records: listing });
    state.applyStatus(RUNNING); // stopped by another page
    await settle();
    const told = toasts.filter((m) => m.title === 'The recording was stopped elsewhere (another page or a script)');
    assert.equal(told[0].detail, '', `${what}: nothing said of the files before the listing`);
    assert.equal(told.at(-1).detail, said, what);
    // One box, told more fully: not "×2", nor "Before:" itself.
    const box = [...boxes.shown.values()].find((b) => b.key === 'recording-state');
    assert.deepEqual([box.detail, box.count, box.earlier], [said, 1, []], what);
  }
  // An update of a message that no longer shows is dropped.
  const list = new ToastList();
  assert.equal(list.add({ kind: 'warning', key: 'k', title: 'gone', sticky: true, update: true }), null);
});
