// What a researcher ends up with: markers that say whether they were recorded,
// notes that are never joined, gaps where samples were lost, times on the
// axis, one message per kind, and the texts of the settings form.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { notRemoved, stopText } from '../../src/app/client.js';
import { keyAction } from '../../src/ui/keyboard.js';
import { scaleMenu } from '../../src/data/scalemenu.js';
import { layoutMarkerLabels } from '../../src/data/markerlayout.js';
import { timeTicks, formatAxisTime } from '../../src/data/timeaxis.js';
import { ToastList } from '../../src/ui/toastlist.js';
import { parseRecordingLog, newestFirst } from '../../src/data/recordinglog.js';
import { formGroups, unitText, platformOf, indexTitle } from '../../src/data/settingsform.js';
import { readReplySkipping } from '../../src/api/replyhead.js';
import { harness } from './harness.js';

const RUNNING = { result: true, currentChannelsNames: ['O1', 'O2'], currentFrequency: 100, device: { name: 'Gen', serialNumber: 'G' }, isRecording: false, quality: [90, 90], LPF: 40, HPF: 2, BSF: 50 };
const NO_DEVICE = { result: false, currentChannelsNames: [], currentFrequency: 0, device: { name: '' }, isRecording: false };

test('markers while nothing records are drawn dashed, not sent, and said once', async () => {
  const { state, client, sent, toasts } = harness();
  state.applyStatus(RUNNING);
  const first = await client.addMarker('eyes closed');
  await client.addMarker('blink');
  assert.deepEqual(first, { ok: true, recorded: false });
  assert.deepEqual(sent.filter((s) => s.command === 'addedfannotation'), [], 'the program would keep it for the next recording at 0 s');
  assert.deepEqual(state.markers.map((m) => [m.label, m.recorded]), [['eyes closed', false], ['blink', false]]);
  assert.equal(toasts.filter((t) => t.key === 'not-recorded').length, 1);
  // A recording starts and ends: the next stretch without one is said again.
  state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 0 });
  state.applyStatus(RUNNING);
  await client.addMarker('rest');
  assert.equal(toasts.filter((t) => t.key === 'not-recorded').length, 2);
});

test('while recording a marker is sent; drawn solid when placed, dashed (not recorded) when refused', async () => {
  const cases = [
    // program answer, outcome, markers drawn, a refusal shown
    [{ pos: 1200 }, { ok: true, recorded: true }, [['task start', true]], false],
    [{ result: false, pos: -1, error: 'Record has not been started: the annotation is kept for a recording started within 5 s' }, { ok: false, refused: true }, [['task start', false]], true],
  ];
  for (const [answer, outcome, drawn, refusal] of cases) {
    const { state, client, sent, toasts } = harness({ addedfannotation: answer });
    state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 3 });
    assert.deepEqual(await client.addMarker('task start'), outcome);
    assert.deepEqual(sent.find((s) => s.command === 'addedfannotation').args, { node: 0, text: 'task start', pos: 3000 });
    assert.deepEqual(state.markers.map((m) => [m.label, m.recorded]), drawn);
    assert.equal(toasts.some((t) => t.kind === 'error' && t.title === 'No recording is running' && t.detail === answer.error), refusal, JSON.stringify(answer));
  }
});

test('a log item without a recording is kept by the program: a warning, not a refusal', async () => {
  const { state, client, toasts } = harness({ addlogitem: { result: false, error: 'Record has not been started: the item is kept for a recording started within 5 s' } });
  state.applyStatus(RUNNING);
  assert.equal(await client.addLogItem('coffee', 'Note'), true);
  assert.deepEqual(toasts.map((t) => t.kind), ['warning']);
});

test('the missing-samples warning ends with the device, also after a restart of the program', () => {
  const { state, advance } = harness();
  const seen = [];
  state.on('starved', (s) => seen.push(s));
  state.applyStatus(RUNNING);
  state.grabEnabled = true;
  advance(6000); // five seconds and more without samples
  state.applyStatus(RUNNING);
  assert.equal(state.starved, true);
  state.connectionLost();
  state.connectionBack();
  state.applyStatus(NO_DEVICE); // the program came back without a device
  assert.equal(state.starved, false);
  assert.deepEqual(seen, [true, false]);
});

test('samples another reader took ("skipped") become a gap, never joined', () => {
  const { state } = harness();
  state.applyStatus(RUNNING);
  state.applyGrab({ result: true, data: [[1, 2, 3], [4, 5, 6]] });
  state.applyGrab({ result: true, data: [[7, 8], [9, 10]], skipped: 4 });
  const ring = state.rings.rings[0];
  assert.equal(state.rings.total, 3 + 4 + 2);
  assert.deepEqual([...ring.latest(9)].map((v) => (Number.isNaN(v) ? null : v)), [1, 2, 3, null, null, null, null, 7, 8]);
  state.applyGrab({ result: true, data: [[11], [12]], skipped: 0 });
  assert.equal(state.rings.total, 10, 'no gap without a count');
});

test('the time axis: clock time without a recording, the recording\'s elapsed time with one, agreeing with the header', () => {
  const { state, advance } = harness();
  state.applyStatus(RUNNING);
  state.applyGrab({ result: true, data: [new Array(100).fill(0), new Array(100).fill(0)] });
  const clock = state.timeAxis();
  assert.equal(clock.mode, 'clock');
  assert.equal(clock.offset + 100 / 100, 1_000_000 / 1000, 'the newest sample is now');
  advance(2000);
  state.applyGrab({ result: true, data: [new Array(200).fill(0), new Array(200).fill(0)] });
  state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 1.5 });
  const rec = state.timeAxis();
  assert.equal(rec.mode, 'recording');
  assert.equal(rec.offset + 300 / 100, 1.5);
  assert.equal(state.recordingElapsed(), 1.5, 'header and axis read the same clock');
  const ticks = timeTicks(rec, 0, 299, 100, 1);
  assert.deepEqual(ticks.map((t) => [t.seconds, t.sample]), [[0, 150], [1, 250]], 'nothing before the recording began');
  assert.equal(formatAxisTime(rec, 65.25), '00:01:05');
  assert.equal(formatAxisTime(rec, 65.25, { ms: true }), '00:01:05.250');
  const clockTicks = timeTicks({ mode: 'clock', offset: 99.7 }, 0, 200, 100, 5);
  assert.deepEqual(clockTicks.map((t) => [t.seconds, t.sample, t.major]), [[100, 30, true], [101, 130, false]]);
});

test('keys: trace keys act on Live only and never on a focused control; Space presses buttons', () => {
  const button = { tagName: 'BUTTON' };
  const checkbox = { tagName: 'INPUT', type: 'checkbox' };
  const link = { tagName: 'A', href: '#/devices' };
  const tab = { tagName: 'DIV', role: 'tab' };
  const body = { tagName: 'BODY' };
  const cases = [
    [' ', body, 'live', 'freeze'],
    [' ', button, 'live', null],
    [' ', checkbox, 'live', null],
    ['ArrowUp', button, 'live', null],
    ['ArrowDown', tab, 'live', null],
    ['ArrowDown', body, 'settings', null],
    ['PageDown', body, 'recordings', null],
    [' ', body, 'devices', null],
    ['a', link, 'live', null],
    ['ArrowLeft', body, 'live', 'windowShorter'],
    ['1', button, 'live', 'marker'],
    ['1', body, 'spectrum', 'marker'],
    ['r', body, 'settings', 'record'],
  ];
  for (const [key, target, route, type] of cases) {
    assert.equal(keyAction({ key, target }, { route })?.type ?? null, type, `${key} on ${target.tagName}${target.role ? `[${target.role}]` : ''} at ${route}`);
  }
});

test('the Scale menu names what is drawn', () => {
  const cases = [
    [{ scale: 'auto', autoScale: 500, clinical: false }, { value: 'auto', autoLabel: 'Auto (500 µV)', custom: '' }],
    [{ scale: 64, autoScale: 500, clinical: true }, { value: '64', autoLabel: 'Auto', custom: '64 µV (clinical)' }],
    [{ scale: 50, autoScale: 500, clinical: true }, { value: '50', autoLabel: 'Auto', custom: '50 µV (clinical)' }],
    [{ scale: 100, autoScale: 500, clinical: false }, { value: '100', autoLabel: 'Auto', custom: '' }],
    [{ scale: 2000, autoScale: 500, clinical: false }, { value: '2000', autoLabel: 'Auto', custom: '2000 µV' }],
  ];
  for (const [view, menu] of cases) assert.deepEqual(scaleMenu(view), menu, JSON.stringify(view));
});

test('marker labels never overlap: stacked, then shortened', () => {
  const measure = (t) => t.length * 10; // 10 px a letter
  const cases = [
    ['apart', [[0, 'aaaa'], [100, 'bbbb']], [[0, 'aaaa'], [0, 'bbbb']]],
    ['close: stacked', [[0, 'aaaa'], [10, 'bbbb'], [20, 'cccc']], [[0, 'aaaa'], [1, 'bbbb'], [2, 'cccc']]],
    ['no row left: the oldest row\'s label shortened', [[0, 'aaaa'], [10, 'bbbb'], [20, 'cccc'], [32, 'dddd']], [[0, 'aa…'], [1, 'bbbb'], [2, 'cccc'], [0, 'dddd']]],
    ['not one letter fits: the text goes, the line stays', [[0, 'aaaa'], [1, 'bbbb'], [2, 'cccc'], [3, 'dddd']], [[0, ''], [1, 'bbbb'], [2, 'cccc'], [0, 'dddd']]],
  ];
  for (const [name, markers, expected] of cases) {
    const out = layoutMarkerLabels(markers.map(([x, text]) => ({ x, text })), measure, { rows: 3, gap: 2 });
    assert.deepEqual(out.map((l) => [l.row, l.text]), expected, name);
    // Within a row, each label ends before the next begins.
    for (let i = 0; i < out.length; i++) {
      for (let j = i + 1; j < out.length; j++) {
        if (out[i].row === out[j].row && out[i].text) assert.ok(markers[i][0] + out[i].width <= markers[j][0], `${name}: ${i} overlaps ${j}`);
      }
    }
  }
});

test('one message per kind, with a count of the same message only', () => {
  const list = new ToastList();
  let last;
  for (let i = 1; i <= 9; i++) last = list.add({ kind: 'success', key: 'marker-recorded', title: `Marker “${i}” recorded` });
  assert.equal(last.count, 1, 'nine different markers are not one marker nine times');
  assert.equal(last.title, 'Marker “9” recorded');
  assert.deepEqual(last.earlier, ['Marker “8” recorded', 'Marker “7” recorded', 'Marker “6” recorded']);
  for (let i = 0; i < 2; i++) last = list.add({ kind: 'success', key: 'marker-recorded', title: 'Marker “9” recorded' });
  assert.equal(last.count, 3);
  assert.deepEqual(last.earlier, ['Marker “8” recorded', 'Marker “7” recorded', 'Marker “6” recorded'], 'a repeat leaves the earlier ones');
  last = list.add({ kind: 'success', key: 'marker-recorded', title: 'Marker “rest” recorded' });
  assert.deepEqual([last.count, last.earlier[0]], [1, 'Marker “9” recorded ×3']);
  assert.equal(list.add({ kind: 'success', title: 'Saved as 2026.12.15-04.40.57.163' }).count, 1, 'another message takes the box and counts anew');
  assert.equal(list.add({ kind: 'success', title: 'Saved as 2026.12.15-04.40.57.163' }).count, 2);
  const error = list.add({ kind: 'error', title: 'No device running on C1 — open Devices' });
  assert.equal(error.count, 1);
  assert.equal(error.sticky, true);
  assert.deepEqual([...list.shown.keys()].sort(), ['error', 'success']);
  list.remove('success');
  assert.equal(list.add({ kind: 'success', title: 'again' }).count, 1);
});

const LOG = [
  '1797309657100\tAnnotation\tkept from before',
  '1797309657164\tDevice\tGeneratorDevice',
  '1797309657164\tTimestamp\t1797309657164',
  '1797309657164\tFrequency\t125',
  '1797309657164\tChannels\tO1,T3,Fp1,Fp2,T4,O2',
  '1797309657164\tChannelCount\t6',
  '1797309660000\tRECORD_PAUSE\t',
  '1797309662000\tRECORD_CONTINUE\t',
  '1797309667164\tStopRecord\t',
  '',
].join('\r\n');

test('a recording\'s duration, channels and rate from its event log', () => {
  const info = parseRecordingLog(LOG);
  assert.equal(info.start, 1797309657164);
  assert.equal(info.duration, 8, '10 s less the 2 s pause');
  assert.equal(info.channels, 6);
  assert.equal(info.rate, 125);
  assert.equal(info.device, 'GeneratorDevice');
  const cut = parseRecordingLog(LOG.split('\r\n').slice(0, 6).join('\r\n'));
  assert.equal(cut.stop, null);
  assert.equal(cut.duration, 0, 'no end yet: up to its last item');
  assert.equal(parseRecordingLog('not a log').duration, null);
  const sorted = newestFirst([
    { path: 'b', info: { start: 100 } },
    { path: 'z-named', info: { start: 50 } },
    { path: 'a', info: { start: 300 } },
    { path: '2026.12.15-04.40.57.163', info: null },
    { path: '2026.12.16-09.00.00.000', info: null },
  ]);
  // The log's start, else the one in the name: newest first.
  assert.deepEqual(sorted.map((r) => r.path), ['2026.12.16-09.00.00.000', '2026.12.15-04.40.57.163', 'a', 'b', 'z-named']);
});

test('delete names only the file kinds the recording had', async () => {
  assert.deepEqual(notRemoved({ edf: true, kvd: false, log: true, gamelog: false, kvx: false }, ['edf', 'kvd', 'log']), ['kvd']);
  const { client, sent, toasts } = harness({ records: { files: { edf: true, log: true } } });
  await client.deleteRecord('2026.12.15-04.40.57.163', ['edf', 'log']);
  assert.equal(sent[0].args.extensions, 'edf;log', 'the program is asked about those kinds only');
  assert.deepEqual(toasts.map((t) => [t.kind, t.detail]), [['success', '']]);
});

test('settings: filters only in the Filters panel, no platform\'s stray settings, one "Virtual devices" group, µV', () => {
  const all = {
    settings: [
      { name: 'StartWithWindows', type: 'bool', category: '1.Common' },
      { name: 'Language', type: 'Enum', category: '1.Common' },
      { name: 'HPF', type: 'float', category: '2.DataProcessing' },
      { name: 'BSF2', type: 'float', category: '2.DataProcessing' },
      { name: 'UseFIR', type: 'bool', category: '2.DataProcessing' },
      { name: 'DeviceDebug', type: 'bool', category: '6.VirtualDevices' },
    ],
    virtualDeviceSettings: [{ name: 'SignalType', type: 'Enum', category: 'VirtualDevices' }],
  };
  const names = (groups) => groups.map((g) => [g.title, g.items.map((s) => s.name)]);
  assert.deepEqual(names(formGroups(all, { platform: 'linux' })), [
    ['Common', ['Language']], ['Data processing', ['UseFIR']], ['Virtual devices', ['DeviceDebug', 'SignalType']]]);
  assert.deepEqual(names(formGroups(all, { platform: 'windows' }))[0], ['Common', ['StartWithWindows', 'Language']]);
  assert.equal(platformOf({ platform: 'Linux x86_64' }), 'linux');
  assert.equal(platformOf({ userAgentData: { platform: 'Windows' } }), 'windows');
  assert.equal(unitText({ suffix: 'mkV/mm' }), 'µV/mm');
  assert.equal(unitText({ prefix: '!-±', suffix: '!-µV' }), '± µV');
  assert.deepEqual(['meditation', 'Concentration', 'attention', 'smr'].map(indexTitle), ['Meditation', 'Concentration', 'Attention', 'SMR']);
});

/** A body that arrives in the given pieces; records whether it was cancelled. */
function body(pieces) {
  const encoder = new TextEncoder();
  let i = 0;
  const stream = new ReadableStream({
    pull(controller) {
      if (i < pieces.length) controller.enqueue(encoder.encode(pieces[i++]));
      else controller.close();
    },
    cancel() { stream.cancelled = true; },
  });
  stream.read = () => i;
  return stream;
}

test('after "stoprecord" its files are skipped as they pass, never kept, and the texts on both sides are read', async () => {
  const base64 = 'QUJD'.repeat(1000);
  // The pieces cut the key, an escaped quote and the files' end apart, as a network may.
  const pieces = ['{"baseName":"2026.12.15-0', '4.40.57.163","command":"stoprecord","error":"a \\"quoted\\" fi', 'les\\":","fi', 'les":[{"data":"', base64, '","type":"edf"},{"data":"', base64.slice(0, 40), '","ty', 'pe":"log"}', '],"result":false,"signalSeconds":0.5,"time":"x"}'];
  const whole = await readReplySkipping(body(pieces), 'files');
  assert.deepEqual(whole, { baseName: '2026.12.15-04.40.57.163', command: 'stoprecord', error: 'a "quoted" files":', result: false, signalSeconds: 0.5, time: 'x' });
  const refusal = await readReplySkipping(body(['{"command":"stoprecord","error":"Record has not been started","result":false}']), 'files');
  assert.equal(refusal.error, 'Record has not been started');
  const otherOrder = await readReplySkipping(body(['{"files":[],"baseName":"b","result":true}']), 'files');
  assert.deepEqual(otherOrder, { baseName: 'b', result: true }, 'another key order');
  const last = await readReplySkipping(body(['{"baseName":"b","files":', '[{"data":"QUJD","type":"edf"}]}']), 'files');
  assert.deepEqual(last, { baseName: 'b' }, 'the files last');
  // Broken off inside the files: the head, which does not say whether the recording was saved.
  const cut = await readReplySkipping(body(['{"baseName":"b","error":"x","files":[{"data":"QU']), 'files');
  assert.deepEqual(cut, { baseName: 'b', error: 'x' }, 'cut off inside the files');
  let pulls = 0;
  const failing = new ReadableStream({
    pull(controller) {
      if (pulls++ === 0) controller.enqueue(new TextEncoder().encode('{"baseName":"b","files":[{"data":"QU'));
      else controller.error(new Error('connection reset'));
    },
  });
  assert.deepEqual(await readReplySkipping(failing, 'files'), { baseName: 'b' }, 'a read that fails mid-files');
  assert.equal(await readReplySkipping(body(['{"baseNa']), 'files'), null, 'not even the head');
  const said = stopText(null, 'b', '');
  assert.deepEqual([said.title, said.kind], ['The recording b stopped', 'warning'], 'no "Saved as", no "No recording was saved"');
});

test('three different filters are three messages, named as the Filters panel names them', async () => {
  const { state, client } = harness({ setlpf: {}, sethpf: {}, setbsf: {} });
  state.applyStatus(RUNNING);
  const list = new ToastList();
  let last;
  state.on('toast', (t) => { last = list.add(t); });
  await client.setFilter('LPF', 45);
  await client.setFilter('HPF', 1);
  await client.setFilter('BSF', 60);
  assert.equal(last.title, 'Notch 60 Hz');
  assert.equal(last.count, 1);
  assert.deepEqual(last.earlier, ['High-pass 1 Hz', 'Low-pass 45 Hz']);
  await client.setFilter('BSF', 0);
  assert.equal(last.title, 'Notch off');
});
