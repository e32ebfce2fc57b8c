// The page agrees with the file, with the other tabs and with itself:
// recording time across a pause, the program's recording state whoever
// changed it, the texts an EDF+ file keeps, channel labels that tell the
// channels apart, messages that stay while they matter, filters that pass
// nothing, the Recordings row's duration, and the settings in the page's
// language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { timeTicks, secondsAt, describeSample, unrecorded, sampleAtSeconds } from '../../src/data/timeaxis.js';
import { fileText, fitFileText, transliterate } from '../../src/data/annotationtext.js';
import { laneLabels, gainText } from '../../src/data/channellabels.js';
import { ToastList } from '../../src/ui/toastlist.js';
import { filterProblems } from '../../src/data/halfrate.js';
import { recordingDuration, fileTypeLabel, fileName } from '../../src/data/recordinglog.js';
import { displaySettingsOf, formGroups, settingTitle } from '../../src/data/settingsform.js';
import { harness as programHarness } from './harness.js';

const RATE = 100;
const RUNNING = { result: true, currentChannelsNames: ['O1', 'O2'], currentFrequency: RATE, device: { name: 'Gen', serialNumber: 'G' }, isRecording: false, quality: [90, 90], LPF: 40, HPF: 2, BSF: 50 };
const RECORDING = (seconds, paused = false) => ({ ...RUNNING, isRecording: true, recordDuration: seconds, recordPaused: paused });

/** The shared harness, with the events a recording's end sends and samples that arrive. */
function harness(answers = {}) {
  const h = programHarness(answers);
  const events = [];
  h.state.on('recordsChanged', () => events.push('recordsChanged'));
  h.state.on('endToasts', (key) => events.push(`end ${key}`));
  /** `seconds` of samples arrive, the clock moving with them. */
  const flow = (seconds) => {
    for (let i = 0; i < seconds * 10; i++) {
      h.advance(100);
      h.state.applyGrab({ result: true, data: [new Array(RATE / 10).fill(1), new Array(RATE / 10).fill(2)] });
    }
  };
  return { ...h, events, flow };
}

test('after a pause and a continue, what was recorded before keeps its time and the pause has none', async () => {
  const { state, client, flow } = harness({
    addedfannotation: ({ pos }) => ({ command: 'addedfannotation', result: true, pos: Number(pos), inFile: true, paused: false }),
  });
  state.applyStatus(RUNNING);
  flow(3);
  state.applyStatus(RECORDING(0));
  for (let s = 1; s <= 4; s++) {
    flow(1);
    state.applyStatus(RECORDING(s));
  }
  flow(0.1);
  await client.addMarker('eyes closed'); // at 4.1 s of the recording
  flow(1.5);
  state.applyStatus(RECORDING(5.6));
  await client.addMarker('task start'); // at 5.6 s
  await client.togglePause();
  flow(5); // paused: these samples are in no file
  state.applyStatus(RECORDING(5.6, true));
  flow(0.5);
  await client.togglePause();
  flow(2);
  state.applyStatus(RECORDING(7.6));

  const axis = state.timeAxis();
  assert.equal(axis.mode, 'recording');
  const [first, second] = state.markers;
  for (const [marker, seconds] of [[first, 4.1], [second, 5.6]]) {
    const at = secondsAt(axis, marker.sample, RATE);
    assert.ok(at !== null && Math.abs(at - seconds) < 0.06, `"${marker.label}" reads ${at} s on the axis, recorded at ${seconds} s`);
  }
  // The pause: no time, no tick, said so under the mouse.
  const total = state.rings.total;
  const pausedSample = total - 400; // 4 s ago: in the pause
  assert.equal(secondsAt(axis, pausedSample, RATE), null);
  assert.equal(describeSample(axis, pausedSample, RATE), 'paused, not recorded');
  const gaps = unrecorded(axis, 0, total - 1);
  assert.deepEqual(gaps.map((g) => g.kind), ['before', 'paused']);
  const pause = gaps[1];
  assert.ok(Math.abs((pause.to - pause.from) / RATE - 5.5) < 0.15, `the pause spans ${(pause.to - pause.from) / RATE} s of samples`);
  const ticks = timeTicks(axis, 0, total - 1, RATE, 1).map((t) => t.seconds);
  assert.deepEqual(ticks, [0, 1, 2, 3, 4, 5, 6, 7], 'every second once, none for the pause');
  assert.ok(ticks.every((t) => t >= 0), 'nothing left of 00:00:00');
  // After the continue the time goes on from the pause point.
  const newest = secondsAt(axis, total - 1, RATE);
  assert.ok(Math.abs(newest - 7.6) < 0.15, `the newest sample reads ${newest} s, the program 7.6 s`);
  assert.equal(sampleAtSeconds(axis, 5.6, RATE), pause.to, 'the pause point is where the paused stretch begins');
  assert.ok(Math.abs(state.recordingElapsed() - 7.6) < 0.01, 'the header reads the program\'s time');
});

test('every page follows the program\'s recording state, says when it changed elsewhere, and asks what fits', async () => {
  const { state, client, sent, toasts, events, flow, advance } = harness({ pauserecord: {}, continuerecord: {} });
  state.applyStatus(RECORDING(0));
  assert.equal(toasts.length, 0, 'a recording found at the first reading is how things are, not news');
  flow(6);
  state.applyStatus(RECORDING(6));
  // Another page paused: this one follows, and says where the pause came from.
  flow(1);
  state.applyStatus(RECORDING(6.4, true));
  assert.equal(state.recording.paused, true);
  assert.match(toasts.at(-1).title, /^Recording paused elsewhere \(another page or a script\) at 00:00:06$/);
  const frozen = state.recordingElapsed();
  flow(3);
  state.applyStatus(RECORDING(6.4, true));
  assert.equal(state.recordingElapsed(), frozen, 'the clock stands while the program is paused');
  // P here continues what the program paused: never a second pause.
  await client.togglePause();
  assert.deepEqual(sent.filter((s) => /record$/.test(s.command)).map((s) => s.command), ['continuerecord']);
  assert.equal(state.recording.paused, false);
  // The program runs a posted continue a moment later: its status before that is no news.
  const count = toasts.length;
  state.applyStatus(RECORDING(6.4, true));
  assert.equal(state.recording.paused, false, 'our own continue holds while the program has not run it');
  flow(1);
  state.applyStatus(RECORDING(7.3));
  assert.equal(toasts.length, count, 'no word of "elsewhere" for our own continue');
  // Continued elsewhere after a pause of ours that the program did run.
  await client.togglePause();
  state.applyStatus(RECORDING(7.4, true));
  flow(2);
  state.applyStatus(RECORDING(8.4));
  assert.equal(state.recording.paused, false);
  assert.match(toasts.at(-1).title, /^Recording continued elsewhere/);
  // A script stops it: said, and the recordings are read again.
  advance(1000);
  state.applyStatus(RUNNING);
  assert.equal(state.recording.active, false);
  const stopped = toasts.at(-1);
  assert.deepEqual([stopped.kind, stopped.title, stopped.sticky], ['warning', 'The recording was stopped elsewhere (another page or a script)', true]);
  assert.ok(events.includes('recordsChanged'));
  // And one started elsewhere is told likewise.
  state.applyStatus(RECORDING(0.2));
  assert.match(toasts.at(-1).title, /^A recording was started elsewhere/);
  // A device that stops ends its recording: said as that, not as a stop elsewhere.
  state.applyStatus({ ...RUNNING, result: false, isRecording: false });
  assert.equal(toasts.at(-1).title, 'The recording ended: its device stopped');
  // A page opened while a recording is paused shows it paused, and says nothing of elsewhere.
  const late = harness();
  late.state.applyStatus(RECORDING(12, true));
  assert.deepEqual([late.state.recording.active, late.state.recording.paused, late.toasts.length], [true, true, 0]);
});

test('a pause the program does not take is not shown as taken for long', async () => {
  const { state, client, toasts, flow, advance } = harness({ pauserecord: {} });
  state.applyStatus(RUNNING);
  flow(1);
  state.applyStatus(RECORDING(0));
  flow(2);
  state.applyStatus(RECORDING(2));
  await client.togglePause();
  state.applyStatus(RECORDING(2.5));
  assert.equal(state.recording.paused, true, 'posted: believed for a moment');
  advance(3500);
  state.applyStatus(RECORDING(6));
  assert.equal(state.recording.paused, false);
  assert.equal(toasts.at(-1).title, 'The recording did not pause: the program still records');
});

test('what an EDF+ file keeps of an annotation\'s text', () => {
  const long = 'Patient reported a mild headache after the photic stimulation block, eyes closed';
  const cases = [
    // name, typed, kept, transliterated, cut
    ['short Latin', 'eyes closed', 'eyes closed', false, false],
    ['long Latin: its first 40 bytes', long, long.slice(0, 40), false, true],
    ['Cyrillic in Latin letters', 'Пациент закрыл глаза', 'Patsient zakryl glaza', true, false],
    ['capitals and the removed signs', 'Щука ёж подъезд', 'Schuka ezh podezd', true, false],
    ['a letter of two bytes never halved', `${'a'.repeat(39)}é`, 'a'.repeat(39), false, true],
    ['control characters as dots', 'a\tb', 'a.b', false, false],
    ['Ukrainian і stays', 'іа', 'іa', true, false],
  ];
  for (const [name, typed, kept, translit, cut] of cases) {
    assert.deepEqual(fileText(typed), { text: kept, transliterated: translit, cut }, name);
  }
  assert.equal(transliterate('Hello'), 'Hello');
  // A marker label is cut where it is typed, to what the file keeps.
  assert.equal(fitFileText(long), long.slice(0, 40));
  assert.equal(fitFileText('щщщщщщщщщщщщщщ'), 'щщщщщщщщщщщщщ', 'each "щ" takes three bytes in the file ("sch")');
  assert.equal(fitFileText('eyes closed'), 'eyes closed');
});

test('a note says what went into the file, and that the event log keeps it whole', async () => {
  const { state, client, toasts, flow } = harness({ addedfannotation: { pos: 3900, inFile: true, paused: false } });
  state.applyStatus(RUNNING);
  flow(1);
  state.applyStatus(RECORDING(3.9));
  const long = 'Patient reported a mild headache after the photic stimulation block';
  await client.addMarker(long, { kind: 'note' });
  const said = toasts.at(-1);
  assert.equal(said.title, 'Note “Patient reported a mild headache after t” recorded at 00:00:03.9');
  assert.match(said.detail, /first 40 bytes.*event log keeps the whole text: “Patient reported a mild headache after the photic stimulation block”/);
  assert.equal(state.markers.at(-1).label, 'Patient reported a mild headache after t', 'drawn as the file holds it');
  await client.addMarker('Пациент закрыл глаза', { kind: 'note' });
  assert.equal(toasts.at(-1).title, 'Note “Patsient zakryl glaza” recorded at 00:00:03.9');
  assert.match(toasts.at(-1).detail, /in Latin letters/);
  await client.addMarker('blink');
  assert.equal(toasts.at(-1).detail, '', 'a text the file keeps as typed needs no word');
});

test('lane labels tell the channels apart', () => {
  const cases = [
    ['a 10-20 montage with a common word', ['EEG Fp1-A1', 'EEG Fp2-A2', 'EEG C3-A1', 'EEG C4-A2', 'EEG O1-A1', 'EEG O2-A2'], ['Fp1-A1', 'Fp2-A2', 'C3-A1', 'C4-A2', 'O1-A1', 'O2-A2']],
    ['short names stay', ['O1', 'T3', 'Fp1'], ['O1', 'T3', 'Fp1']],
    ['no common word', ['EEG Fp1', 'EMG chin'], ['EEG Fp1', 'EMG chin']],
    ['a name that is only the common word', ['EEG', 'EEG Fp1'], ['EEG', 'EEG Fp1']],
    ['long names keep their beginning and end', ['Frontopolar left referenced A1', 'Frontopolar right referenced A2'], ['left re…ced A1', 'right r…ced A2']],
    ['alike when shortened: whole', ['Frontal-left-A1-ref', 'Frontal-rght-A1-ref'], ['Frontal-left-A1-ref', 'Frontal-rght-A1-ref']],
    ['empty names get a number', ['', 'Cz'], ['Ch 1', 'Cz']],
  ];
  for (const [name, names, labels] of cases) {
    const got = laneLabels(names);
    assert.deepEqual(got, labels, name);
    const distinctNames = new Set(names).size;
    assert.equal(new Set(got).size, distinctNames, `${name}: distinct`);
  }
  assert.deepEqual([1, 0.25, 0.5, 2, 4].map(gainText), ['', '×4', '×2', '÷2', '÷4']);
});

test('messages: stickiness is the message\'s own, a passing one does not take a lasting one\'s box, a success ends its refusal', () => {
  const list = new ToastList();
  const ended = list.add({ kind: 'warning', key: 'recording-ended', title: 'The recording ended while the program was not answering', sticky: true });
  assert.deepEqual([ended.slot, ended.sticky], ['warning', true]);
  const kept = list.add({ kind: 'warning', key: 'log-item', title: 'Log item kept for the next recording' });
  assert.deepEqual([kept.slot, kept.sticky], ['warning-passing', false], 'beside it, and it goes by itself');
  assert.equal(list.shown.get('warning').title, 'The recording ended while the program was not answering', 'the important one stays');
  // A passing message taking a passing one's box stays passing.
  const plain = new ToastList();
  plain.add({ kind: 'info', title: 'Scale 50 µV' });
  assert.equal(plain.add({ kind: 'info', title: 'Recording paused' }).sticky, false);
  plain.add({ kind: 'warning', title: 'Important', sticky: true });
  const same = plain.add({ kind: 'warning', title: 'Important', sticky: true });
  assert.deepEqual([same.slot, same.count], ['warning', 2], 'the same lasting message counts up in its box');
  // A refusal goes when what it refused is done.
  const montage = new ToastList();
  montage.add({ kind: 'error', key: 'montage', title: 'Give exactly 6 names, separated by commas', sticky: true });
  const applied = montage.add({ kind: 'success', key: 'montage', title: 'Montage applied' });
  assert.deepEqual(applied.ends, ['error']);
  assert.deepEqual([...montage.shown.keys()], ['success']);
  const other = new ToastList();
  other.add({ kind: 'error', key: 'montage', title: 'Give exactly 6 names, separated by commas', sticky: true });
  assert.deepEqual(other.add({ kind: 'success', key: 'filters', title: 'Low-pass 30 Hz' }).ends, [], 'another group\'s success leaves it');
  // What no longer holds goes: a search that ended.
  const search = new ToastList();
  search.add({ kind: 'info', key: 'search', title: 'Searching for devices on C1…' });
  assert.deepEqual(search.endGroup('search'), ['info']);
  assert.equal(search.shown.size, 0);
});

test('"Searching for devices" goes when the program says the search ended, not before it began', async () => {
  const { state, client, events, advance } = harness({ startsearch: {} });
  state.applyStatus(RUNNING);
  await client.startSearch();
  state.applyStatus({ ...RUNNING, searching: false }); // the posted search has not begun
  assert.equal(state.search, 'running');
  state.applyStatus({ ...RUNNING, searching: true });
  state.applyStatus({ ...RUNNING, searching: false });
  assert.equal(state.search, 'ended');
  assert.deepEqual(events.filter((e) => e.startsWith('end')), ['end search']);
  // A search the program never reported, over after a few seconds.
  const quick = harness({ startsearch: {} });
  quick.state.applyStatus(RUNNING);
  await quick.client.startSearch();
  quick.advance(3500);
  quick.state.applyStatus({ ...RUNNING, searching: false });
  assert.equal(quick.state.search, 'ended');
  advance(0);
});

test('filters that pass nothing are flagged as those the rate leaves out are', () => {
  const cases = [
    // name, filters, rate, kinds
    ['high-pass above low-pass', { HPF: 45, LPF: 1, BSF: 50 }, 250, ['crossed']],
    ['equal', { HPF: 30, LPF: 30, BSF: 0 }, 250, ['crossed']],
    ['the usual band', { HPF: 2, LPF: 40, BSF: 50 }, 250, []],
    ['low-pass off', { HPF: 45, LPF: 0, BSF: 50 }, 250, []],
    ['high-pass off', { HPF: 0, LPF: 1, BSF: 50 }, 250, []],
    ['a low-pass the rate leaves out does not cross', { HPF: 30, LPF: 45, BSF: 0 }, 50, ['HPF', 'LPF']],
    ['no device', { HPF: 45, LPF: 1 }, 0, ['crossed']],
  ];
  for (const [name, filters, rate, kinds] of cases) assert.deepEqual(filterProblems(filters, rate).map((p) => p.kind), kinds, name);
  assert.match(filterProblems({ HPF: 45, LPF: 1 }, 250)[0].text, /^High-pass 45 Hz is at or above low-pass 1 Hz: together they pass nothing/);
});

test('a recording\'s duration is the signal its EDF+ file holds, and says where the log spans more', () => {
  const cases = [
    // name, listing entry, log duration, seconds, from the file, noted
    ['ended by SIGTERM: the file holds 6 s, the log 7.2 s', { path: 'a', signalSeconds: 6 }, 7.2, 6, true, true],
    ['a clean stop', { path: 'a', signalSeconds: 9.94 }, 10.1, 9.94, true, false],
    ['no signalSeconds (an older program): the log', { path: 'a' }, 7.2, 7.2, false, false],
    ['no .edf: the log', { path: 'a', signalSeconds: undefined }, 3, 3, false, false],
    ['no log', { path: 'a', signalSeconds: 4 }, null, 4, true, false],
  ];
  for (const [name, record, logged, seconds, fromFile, noted] of cases) {
    const got = recordingDuration(record, logged === null ? null : { duration: logged });
    assert.deepEqual([got.seconds, got.fromFile, !!got.note], [seconds, fromFile, noted], name);
  }
  assert.match(recordingDuration({ signalSeconds: 6 }, { duration: 7.2 }).note, /holds 6\.0 s of signal; the event log spans 7\.2 s: its last 1\.2 s are not in the file/);
  assert.deepEqual(['edf', 'log', 'kvd', 'bdf', 'BDF', 'kvx', 'xyz'].map(fileTypeLabel), ['EDF+', 'Event log', 'Values table', 'Raw BDF+', 'Raw BDF+', 'Side file', 'xyz']);
  assert.equal(fileName('2026.01.02-03.04.05.006', 'bdf'), '2026.01.02-03.04.05.006.raw.bdf');
  assert.equal(fileName('r', 'edf'), 'r.edf');
});

test('the clinical view and the settings texts come from the program, in the page\'s language', async () => {
  const settings = [
    { name: 'VisualYScale', type: 'double', value: 5, category: '3.UI', nameTranslated: 'Amplitude scale', suffix: 'mkV/mm' },
    { name: 'VisualXSeconds', type: 'double', value: 25, category: '3.UI', nameTranslated: 'Time scale', suffix: 'mm/s' },
  ];
  assert.deepEqual(displaySettingsOf({ settings }), { uvPerMm: 5, mmPerS: 25 });
  assert.deepEqual(displaySettingsOf({ settings: [] }), { uvPerMm: 7, mmPerS: 30 }, 'an older program: 7 µV/mm at 30 mm/s');
  const { state, client, sent } = harness({ getallsettings: { settings, virtualDeviceSettings: [] } });
  const changed = [];
  state.on('display', (d) => changed.push(d));
  const all = await client.getAllSettings();
  assert.deepEqual(sent.at(-1), { command: 'getallsettings', args: { language: 'en_US' } }, 'English texts, whatever the program shows');
  assert.deepEqual(state.display, { uvPerMm: 5, mmPerS: 25 });
  assert.equal(changed.length, 1);
  assert.equal(settingTitle(formGroups(all)[0].items[0]), 'Amplitude scale');
  // A program without English texts answers in its own language rather than not at all.
  const old = harness({ getallsettings: (args) => (args.language ? { command: 'getallsettings', result: false, error: "No texts in the language 'en_US'" } : { command: 'getallsettings', result: true, settings, virtualDeviceSettings: [] }) });
  assert.ok(await old.client.getAllSettings());
});
