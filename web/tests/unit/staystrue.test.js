// The page stays true to the program after things change under it: a stop
// elsewhere and the recordings that follow, a data folder that could not be
// listed, the recording and the device that run, a range at an uneven rate
// and a refused value whose kept one is empty.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ToastList } from '../../src/ui/toastlist.js';
import { runningRecordings, newestFirst, emptyListText } from '../../src/data/recordinglog.js';
import { isRunningDevice } from '../../src/data/runningdevice.js';
import { spectrumRangeText, spectrumRanges } from '../../src/data/halfrate.js';
import { notSavedText } from '../../src/data/settingsform.js';
import { harness as programHarness } from './harness.js';

const RUNNING = { result: true, currentChannelsNames: ['O1', 'O2'], currentFrequency: 100, device: { name: 'Gen', serialNumber: 'G' }, isRecording: false, quality: [90, 90], LPF: 40, HPF: 2, BSF: 50 };
const RECORDING = (seconds) => ({ ...RUNNING, isRecording: true, recordDuration: seconds, recordPaused: false });

/** The state and client with the messages as the page shows them (one box per kind) and the list reads. */
function harness(answers = {}) {
  const h = programHarness(answers);
  const boxes = new ToastList();
  h.state.on('toast', (t) => boxes.add(t));
  h.state.on('endToasts', (key) => boxes.endGroup(key));
  const reads = [];
  h.state.on('recordsChanged', () => reads.push(h.state.status?.isRecording ? 'start' : 'stop'));
  return { ...h, boxes, reads };
}

const shown = (boxes) => [...boxes.shown.values()].map((e) => (e.count > 1 ? `${e.title} ×${e.count}` : e.title));

test('a new start, here or elsewhere, ends the last recording\'s stop message; two stops are never "×2"; each start and stop reads Recordings again', async () => {
  for (const where of ['elsewhere', 'here']) {
    const { state, client, boxes, reads, advance } = harness({ startrecord: {} });
    state.applyStatus(RUNNING);
    for (let recording = 1; recording <= 2; recording++) {
      if (where === 'here') await client.startRecording();
      advance(1000);
      state.applyStatus(RECORDING(0.5));
      assert.ok(!shown(boxes).some((t) => /stopped elsewhere/.test(t)), `${where}, recording ${recording}: beside REC the page says ${shown(boxes).join(' | ')}`);
      advance(1000);
      state.applyStatus(RUNNING); // stopped by a script
    }
    const stops = shown(boxes).filter((t) => /stopped elsewhere/.test(t));
    assert.deepEqual(stops, ['The recording was stopped elsewhere (another page or a script)'], where);
    assert.deepEqual(reads, ['start', 'stop', 'start', 'stop'], `${where}: Recordings read on ${reads.join(', ')}`);
  }
});

test('a status sent before our own stop ran is not a recording started and stopped elsewhere', async () => {
  const { state, client, boxes, advance } = harness({ stoprecord: { baseName: '2026.01.02-03.04.05' } });
  state.applyStatus(RECORDING(4)); // as the page found it
  await client.stopRecording();
  advance(400); // an answer the page gets late
  state.applyStatus(RECORDING(4.4));
  advance(600);
  state.applyStatus(RUNNING);
  assert.equal(state.recording.active, false);
  assert.deepEqual(shown(boxes), ['Saved as 2026.01.02-03.04.05']);
  // Later a start elsewhere is one.
  advance(5000);
  state.applyStatus(RECORDING(0.5));
  assert.ok(shown(boxes).includes('A recording was started elsewhere (another page or a script)'), shown(boxes).join(' | '));
});

test('a listing the program refuses lists none and says why; no answer is not an empty folder', async () => {
  const refused = harness({ records: { result: false, error: 'The data folder /home/u/Kelvora is not a folder', files: [], failed: [] } });
  const listing = await refused.client.listRecords();
  assert.deepEqual(listing, { files: [], error: 'The data folder /home/u/Kelvora is not a folder' });
  assert.equal(emptyListText({ listError: listing.error }), 'The recordings cannot be listed: The data folder /home/u/Kelvora is not a folder');
  const listed = harness({ records: { files: [{ path: 'a', files: ['edf'] }] } });
  assert.deepEqual(await listed.client.listRecords(), { files: [{ path: 'a', files: ['edf'] }], error: '' });
  assert.equal(emptyListText({}), 'No recordings yet. Start a device and press Record.');
  const silent = harness({ records: () => { throw new Error('no answer'); } });
  assert.equal(await silent.client.listRecords(), null);
});

test('the running rows are those the program marks, whatever else is listed; recordings and files without a log keep one order', () => {
  const LOG = { start: new Date(2026, 11, 16, 9, 0, 0).getTime(), stop: null };
  const listing = [
    { path: 'zz-imported', files: ['edf'], signalSeconds: 4 },
    { path: '2026.12.16-09.00.00.000', files: ['edf', 'kvd', 'log'], signalSeconds: 0, running: true, node: 0 },
    { path: '2026.12.15-04.40.57.163', files: ['edf', 'log'], signalSeconds: 8 },
    { path: 'crashed', files: ['edf', 'log'] },
    { path: 'player-source', files: ['edf'] },
    { path: 'second-slot', files: ['edf', 'log'], running: true, node: 1 },
  ];
  const infos = { '2026.12.16-09.00.00.000': LOG, crashed: { start: LOG.start - 86400000, stop: null }, 'second-slot': { start: LOG.start + 5000, stop: null } };
  // Whatever the order of the listing and whether the logs are read yet.
  for (const read of [false, true]) {
    for (const rows of [listing, listing.slice().reverse()]) {
      const withInfo = rows.map((r) => ({ ...r, info: read ? infos[r.path] ?? null : null }));
      const sorted = newestFirst(withInfo).map((r) => r.path);
      assert.deepEqual(runningRecordings(withInfo), new Map([['2026.12.16-09.00.00.000', 0], ['second-slot', 1]]));
      const expected = read
        ? ['second-slot', '2026.12.16-09.00.00.000', 'crashed', '2026.12.15-04.40.57.163', 'player-source', 'zz-imported']
        : ['2026.12.16-09.00.00.000', '2026.12.15-04.40.57.163', 'crashed', 'player-source', 'second-slot', 'zz-imported'];
      assert.deepEqual(sorted, expected, `logs ${read ? '' : 'not '}read`);
    }
  }
  assert.deepEqual(runningRecordings([{ path: 'a' }, { path: 'b', running: false }]), new Map());
});

test('the device that runs on the slot is told apart from the others of a search, also from one of its model', () => {
  const status = { device: { name: 'Headset 7', serialNumber: 'A1' } };
  const cases = [
    [{ name: 'Headset 7', serialNumber: 'A1' }, status, true, true],
    [{ name: 'Headset 7', serialNumber: 'B2' }, status, true, false],
    [{ name: 'Headset 7' }, status, true, true],
    [{ name: 'GeneratorDevice' }, status, true, false],
    [{ name: 'Headset 7', serialNumber: 'A1' }, status, false, false],
    [{ name: 'Headset 7' }, null, true, false],
  ];
  for (const [found, current, running, expected] of cases) assert.equal(isRunningDevice(found, current, running), expected, JSON.stringify([found, running]));
});

test('the spectrum\'s range at an uneven rate reads as the rate does: two decimals at most', () => {
  const rate = Math.fround(1000 / 7); // as the program sends it
  const ranges = spectrumRanges(rate);
  assert.deepEqual(ranges.map(spectrumRangeText), ['0–30 Hz', '0–50 Hz', '0–71.43 Hz']);
  assert.deepEqual(spectrumRanges(50).map(spectrumRangeText), ['0–25 Hz']);
});

test('a refused value says the value the program keeps, or that none is set, whatever the reason\'s text', () => {
  const cases = [
    // typed, reason, kept, text
    ['/tmp/x.edf', 'EDFPath must name a file inside the data folder (/tmp/x.edf lies outside it)', '',
      '“/tmp/x.edf” was not saved: EDFPath must name a file inside the data folder (/tmp/x.edf lies outside it). The program keeps no value: none is set.'],
    ['/tmp/x.edf', 'The file lies outside the data folder.', '/home/u/Kelvora/a.edf',
      '“/tmp/x.edf” was not saved: The file lies outside the data folder. The program keeps “/home/u/Kelvora/a.edf”.'],
    ['7', '', undefined, '“7” was not saved: the program refused this value. The program keeps no value: none is set.'],
    ['7', 'Too big!', 5, '“7” was not saved: Too big! The program keeps “5”.'],
  ];
  for (const [typed, reason, kept, text] of cases) assert.equal(notSavedText(typed, reason, kept), text);
});
