// The page says what the files and the program hold: a marker the stop moved
// to the signal's end, a stop whose files are no longer where the listing
// looks, and how long a log item given while nothing records is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { unlistedStopText, emptyListText } from '../../src/data/recordinglog.js';
import { harness } from './harness.js';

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
    [{ result: false, baseName: '', error: 'edf could not be read. kvd could not be read.' }, 'The recording stopped', 'edf could not be read. kvd could not be read.'],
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
