// The page says what the files and the program hold: a marker the stop moved
// to the signal's end, a stop whose files are no longer where the listing
// looks, and how long a log item given while nothing records is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { unlistedStopText, emptyListText } from '../../src/data/recordinglog.js';
import { harness } from './harness.js';
import { ToastList } from '../../src/ui/toastlist.js';

const RUNNING = { result: true, currentChannelsNames: ['O1', 'O2'], currentFrequency: 100, device: { name: 'Gen', serialNumber: 'G' }, isRecording: false, quality: [90, 90], LPF: 40, HPF: 2, BSF: 50 };
const RECORDING = (seconds, paused = false) => ({ ...RUNNING, isRecording: true, recordDuration: seconds, recordPaused: paused });
const grab = (n) => ({ result: true, data: [new Array(n).fill(0), new Array(n).fill(0)] });

test('a marker the stop moved to the signal\'s end is given the time the file holds, also at a pause point', async () => {
  const base = '2026.12.16-09.00.00.000';
  const cases = [
    // placed at (ms), paused, how the signal's length is known, signal (s), what the page says last, where the marker stands (ms)
    [3500, false, 'stop answer', 3, 'Marker “rest” moved to the signal\'s end, 00:00:03.0', 2990],
    [3500, false, 'listing', 3, 'Marker “rest” moved to the signal\'s end, 00:00:03.0', 2990],
    [3500, false, 'stop answer, the stop pressed before the marker\'s answer', 3, 'Marker “rest” moved to the signal\'s end, 00:00:03.0', 2990],
    [3600, true, 'listing', 3, 'Marker “rest” moved to the signal\'s end, 00:00:03.0', 2990],
    [2500, false, 'stop answer', 3, 'Marker “rest” recorded at 00:00:02.5', 2500],
    [3000, true, 'listing', 3, 'Marker “rest” moved to the signal\'s end, 00:00:03.0', 2990],
  ];
  for (const [pos, paused, source, signal, said, stands] of cases) {
    const stop = { baseName: base, ...(source === 'stop answer' ? { signalSeconds: signal } : {}) };
    const late = /before the marker's answer/.test(source);
    const placed = { command: 'addedfannotation', result: true, pos, inFile: true, paused };
    const annotation = late ? () => new Promise((resolve) => setTimeout(() => resolve(placed), 30)) : placed;
    const { state, client, toasts } = harness({ addedfannotation: annotation, pauserecord: {}, stoprecord: stop, records: { files: [{ path: base, files: ['edf', 'log'], signalSeconds: signal }] } });
    const ended = [];
    state.on('endToasts', (key) => ended.push(key));
    state.applyStatus(RUNNING);
    state.applyGrab(grab(300));
    state.applyStatus(RECORDING(2));
    state.applyGrab(grab(100));
    if (paused) await client.togglePause();
    if (late) {
      const marking = client.addMarker('rest');
      await client.stopRecording();
      await marking;
    } else {
      await client.addMarker('rest');
      await client.stopRecording();
    }
    state.applyStatus(RUNNING);
    const marker = state.markers.at(-1);
    const last = toasts.filter((t) => /^Marker/.test(t.title)).at(-1);
    const row = `${pos} ms${paused ? ' paused' : ''}, signal from the ${source}`;
    assert.equal(last.title, said, row);
    assert.equal(marker.pos, stands, row);
    const moved = stands !== pos;
    assert.equal(ended.includes('marker-recorded'), moved, `${row}: "recorded at" ended`);
    if (moved) assert.ok(last.detail.includes(`placed at 00:00:0${(pos / 1000).toFixed(1)},`), `${row}: ${last.detail}`);
    assert.equal(marker.recording, null, `${row}: the ended recording's marker stands where the file holds it`);
  }
});

test('the page\'s own stop is never blamed on another client; it shows what the program says of the stop', async () => {
  const cases = [
    // the stop's answer, title, detail
    [{ result: false, baseName: '', error: 'edf could not be read. kvd could not be read.' }, 'No recording was saved', 'edf could not be read. kvd could not be read.'],
    [{ result: true, baseName: 'moved', error: 'The data folder moved while it recorded: the files were closed where they lie' }, 'Saved as moved', 'The data folder moved while it recorded: the files were closed where they lie'],
    [{ result: true, baseName: 'whole', written: '3 s of signal went into whole.edf, in records of 1 s; the samples after the last whole record (less than 1 s) were not written' }, 'Saved as whole', '3 s of signal went into whole.edf, in records of 1 s; the samples after the last whole record (less than 1 s) were not written'],
    [{ result: false, error: 'Record has not been started' }, 'No recording is running', 'Record has not been started'],
  ];
  for (const [answer, title, detail] of cases) {
    const { state, client, toasts, advance } = harness({ stoprecord: answer, records: { files: [] } });
    state.applyStatus(RECORDING(4)); // as the page found it
    await client.stopRecording();
    advance(1000);
    state.applyStatus(RUNNING);
    advance(5000);
    state.applyStatus(RUNNING);
    const titles = toasts.map((t) => t.title);
    assert.ok(!titles.some((t) => /elsewhere|another page/.test(t)), `${title}: ${titles.join(' | ')}`);
    assert.deepEqual([toasts.at(-1).title, toasts.at(-1).detail], [title, detail]);
    assert.equal(state.recording.active, false);
    // Recordings: a stop the listing does not hold is said, with the program's words, never "No recordings yet".
    if ('baseName' in answer) {
      const text = unlistedStopText(state.lastStop, []);
      assert.ok(text.includes(detail), text);
      assert.equal(unlistedStopText(state.lastStop, [{ path: answer.baseName || 'other' }]) === '', !!answer.baseName, 'listed: nothing to say');
      assert.doesNotMatch(emptyListText({ stopUnlisted: true }), /No recordings yet/);
      // A recording after it: old news.
      state.applyStatus(RECORDING(0.5));
      assert.equal(state.lastStop, null);
    }
  }
});

test('a log item given while nothing records says how long the program keeps it, whatever the answer\'s words', async () => {
  const cases = [
    ['Record has not been started: the item waits for the next recording', 'Log item kept for a recording started within 5 s'],
    ['Record has not been started: the item is kept for a recording started within 5 s', 'Log item kept for a recording started within 5 s'],
    ['Record has not been started: the item is kept for a recording started within 7.5 s', 'Log item kept for a recording started within 7.5 s'],
  ];
  for (const [error, title] of cases) {
    const { state, client, toasts } = harness({ addlogitem: { result: false, error } });
    state.applyStatus(RUNNING);
    assert.equal(await client.addLogItem('coffee', 'Note'), true);
    assert.deepEqual(toasts.map((t) => [t.kind, t.title, t.detail, !!t.sticky]), [['warning', title, error, false]]);
  }
});

// How the page learns that a recording ended, and what the program then
// holds: each row ends a recording with a marker "rest" placed in its
// unwritten last part (3.5 s of a file that holds 3 s) and one inside it.
const toLog = (lines) => Buffer.from(lines.map((l) => `1765875600000\t${l}\r\n`).join('')).toString('base64');
const CLOSED_LOG = toLog(['Annotation\trest', 'StopRecord\t', 'AnnotationAtSignalEnd\tb.edf 3500ms rest']);
const MOVED = 'Marker “rest” moved to the signal\'s end, 00:00:03.0';
const LOG_ONLY = 'Marker “rest” is in the event log only';

test('however a recording ends, its markers stand where its files hold them, and the page says so', async (t) => {
  const ended = (extra) => ({ ...RUNNING, ...extra });
  const rows = [
    // how it ends, what the page says of the end, the last word on "rest", how "rest" is drawn
    { how: 'this page\'s stop', end: 'stop', said: 'Saved as b', rest: MOVED },
    { how: 'another page\'s or a script\'s "stoprecord"', end: ended(), said: 'The recording was stopped elsewhere (another page or a script)', rest: MOVED },
    { how: 'its device stopped (a new search)', end: { result: false, searching: true, isRecording: false, currentChannelsNames: [] }, said: 'The recording ended: its device stopped', rest: MOVED },
    { how: 'a failed write', end: ended({ recordError: 'Recording \'b\' ended early: writing b.edf failed: No space left on device' }), said: 'The recording stopped', rest: MOVED },
    { how: 'the program closed it while the page could not see (SIGTERM, restart)', end: 'lost', said: 'The recording ended while the program was not answering', rest: MOVED },
    { how: 'the program stopped abruptly: not closed, its file cut to whole records', end: 'lost', log: toLog(['Annotation\trest', 'SIGNAL_FILE_REPAIRED\tb.edf']), said: 'The recording ended while the program was not answering', rest: LOG_ONLY, dashed: true },
    { how: 'the close found no room in the file', end: ended(), log: toLog(['Annotation\trest', 'StopRecord\t', 'AnnotationNotInFile\tb.edf 3500ms rest']), said: 'The recording was stopped elsewhere (another page or a script)', rest: LOG_ONLY, dashed: true },
    { how: 'a start elsewhere ended it and began another (the status shows a recording all along)', end: RECORDING(0.4), said: 'A recording was started elsewhere (another page or a script)', rest: MOVED, goesOn: true },
    { how: 'this page\'s stop went unanswered, the program stopped it', end: 'unanswered', said: 'The recording stopped', rest: MOVED },
    { how: 'this page\'s stop came after a script\'s', end: 'too late', said: 'No recording is running', rest: MOVED },
    { how: 'this page\'s stop within the first second: no EDF+ file', end: 'stop', stop: { result: false, baseName: 'b', error: 'shorter than one second: no signal was written' }, files: ['log', 'kvd'], said: 'No recording was saved', rest: '2 markers are in the event log only', dashed: true },
    { how: 'the listing marks it running only after the start was read: learned at the marker', end: ended(), markedLate: true, said: 'The recording was stopped elsewhere (another page or a script)', rest: MOVED },
    { how: 'the name not learned (no listing while it ran)', end: ended(), anonymous: true, said: 'The recording was stopped elsewhere (another page or a script)', rest: 'Marker “rest” recorded at 00:00:03.5' },
  ];
  for (const row of rows) await t.test(row.how, async () => {
    let recording = true;
    let marked = !row.markedLate;
    const files = row.files ?? ['edf', 'log'];
    const listing = () => ({ command: 'records', result: true, files: [{ path: 'b', files, ...(files.includes('edf') ? { signalSeconds: 3 } : {}), ...(recording && marked && !row.anonymous ? { running: true, node: 0 } : {}) }] });
    const stopAnswer = row.end === 'unanswered' ? () => { throw new Error('gone'); }
      : row.end === 'too late' ? { result: false, error: 'Record has not been started' }
        : row.stop ?? { baseName: 'b', signalSeconds: 3 };
    const { state, client, toasts } = harness({
      addedfannotation: ({ pos }) => ({ command: 'addedfannotation', result: true, pos, inFile: true, paused: false }),
      stoprecord: () => { recording = false; if (typeof stopAnswer === 'function') return stopAnswer(); return { command: 'stoprecord', result: true, ...stopAnswer }; },
      records: (args) => (args.action === 'files' ? listing() : { command: 'records', result: true, files: { log: row.log ?? CLOSED_LOG } }),
    });
    const settle = async () => { for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r)); };
    state.applyStatus(RUNNING);
    state.applyGrab(grab(400));
    state.applyStatus(RECORDING(3.4));
    state.applyGrab(grab(10));
    await settle();
    marked = true;
    // A marker inside the file, and one in its unwritten last part.
    await client.addMarker('early', { at: state.clock() - 1000 });
    state.recording.clock.reading(3.5, state.clock());
    await client.addMarker('rest');
    const drawn = state.markers.find((m) => m.label === 'rest');
    assert.equal(drawn.pos, 3500, row.how);
    if (row.end === 'stop' || row.end === 'too late') {
      recording = false;
      await client.stopRecording();
    } else if (row.end === 'unanswered') {
      // The connection's request throws: no answer.
      client.connection.request = async (command) => { if (command === 'stoprecord') { recording = false; throw new Error('gone'); } return harnessAnswer(command); };
      await client.stopRecording();
      client.connection.request = async (command, args) => (command === 'records' ? (args.action === 'files' ? listing() : { command, result: true, files: { log: row.log ?? CLOSED_LOG } }) : { command, result: true });
      state.applyStatus(ended());
    } else if (row.end === 'lost') {
      state.connectionLost();
      recording = false;
      state.connectionBack();
      state.applyStatus(ended());
    } else {
      recording = false;
      state.applyStatus(row.end);
    }
    await settle();
    const titles = toasts.map((t) => t.title);
    assert.ok(titles.includes(row.said), `${row.how}: the end is said: ${titles.join(' | ')}`);
    if (row.end !== 'stop' && row.end !== 'too late') assert.ok(!titles.some((t) => /^Saved as/.test(t)), `${row.how}: ${titles.join(' | ')}`);
    // What the markers' message says never takes the place of what ended the recording: both show.
    const boxes = new ToastList();
    for (const message of toasts) boxes.add(message);
    const showing = [...boxes.shown.values()].flatMap((b) => [b.title, ...b.earlier]);
    assert.ok(showing.includes(row.said) && showing.includes(row.rest), `${row.how}: the boxes show ${showing.join(' | ')}`);
    const last = toasts.filter((t) => /“rest”|^\d markers/.test(t.title)).at(-1);
    assert.equal(last.title, row.rest, `${row.how}: ${titles.join(' | ')}`);
    if (row.rest === MOVED) {
      assert.equal(drawn.pos, 2990, `${row.how}: where "rest" stands`);
      assert.match(last.detail, /placed at 00:00:03\.5,/, row.how);
    }
    if (row.rest === LOG_ONLY) assert.match(last.detail, /placed at 00:00:03\.5: /, row.how);
    if (/^\d markers/.test(row.rest)) assert.match(last.detail, /“early” 00:00:02\.4, “rest” 00:00:03\.5: the recording left no EDF\+ file/, row.how);
    assert.equal(drawn.recorded, !row.dashed, `${row.how}: "rest" drawn ${row.dashed ? 'dashed' : 'solid'}`);
    // The recording the page follows afterwards: none, or the new one from its start.
    assert.equal(state.recording.active, !!row.goesOn, row.how);
    if (row.goesOn) assert.ok(state.recordingElapsed() < 1, `${row.how}: the new recording's time ${state.recordingElapsed()}`);
    // The marker inside the file keeps its time, unless no EDF+ file was left at all.
    const early = state.markers.find((m) => m.label === 'early') ?? null;
    if (early && files.includes('edf')) assert.equal([early.pos, early.recorded].join(), '2400,true', row.how);
  });
});

function harnessAnswer(command) {
  return { command, result: true };
}
