// What the page says agrees with what the program has: markers at the key
// press and where the program put them (a pause, the log only), the
// recording's time and state as the program tells them, a failed start, the
// socket of the program that served the page, and filters and ranges the
// device's rate allows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Connection } from '../../src/api/connection.js';
import { scaleFor } from '../../src/data/scalemenu.js';
import { filtersAboveHalfRate, spectrumRanges } from '../../src/data/halfrate.js';
import { harness } from './harness.js';

const RUNNING = { result: true, currentChannelsNames: ['O1', 'O2'], currentFrequency: 100, device: { name: 'Gen', serialNumber: 'G' }, isRecording: false, quality: [90, 90], LPF: 40, HPF: 2, BSF: 50 };

test('the header shows the program\'s recording time, not a count of samples that lags it', () => {
  const { state, advance } = harness();
  state.applyStatus(RUNNING);
  state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 118.4 });
  // Samples come in late and in bursts; the program's clock is the one that counts.
  state.applyGrab({ result: true, data: [new Array(50).fill(0), new Array(50).fill(0)] });
  advance(1600);
  assert.equal(Math.round(state.recordingElapsed() * 10) / 10, 120);
  state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 120 });
  assert.equal(Math.round(state.recordingElapsed() * 10) / 10, 120, 'no jump at the next reply');
});

/** The program's time stamp of a reply made at `ms` (its local time). */
function stamp(ms) {
  const d = new Date(ms);
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `${d.getFullYear()}.${p(d.getMonth() + 1)}.${p(d.getDate())}-${p(d.getHours())}.${p(d.getMinutes())}.${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`;
}

test('a reply that arrives late does not set the recording clock back', () => {
  const { state, advance, now } = harness();
  state.applyStatus(RUNNING);
  const made = now();
  advance(400); // the answer spent 0.4 s on its way (a busy page)
  state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 20, time: stamp(made) });
  assert.equal(Math.round(state.recordingElapsed() * 100) / 100, 20.4);
  const old = harness();
  old.state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 20, time: 'not a time' });
  assert.equal(old.state.recordingElapsed(), 20, 'no stamp: the time it arrived');
});

test('a marker is placed at its key press, however late its command goes', async () => {
  const { state, client, sent, advance, now } = harness();
  state.applyStatus(RUNNING);
  state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 10 });
  const pressed = now();
  advance(355); // the page was busy
  await client.addMarker('task end', { at: pressed });
  assert.equal(sent.find((s) => s.command === 'addedfannotation').args.pos, 10000);
});

test('a marker says where the program put it: in the file, at the pause point, in the log only', async () => {
  const cases = [
    // answer, paused by us, title, drawn solid, toast kind
    [{ pos: 5000, inFile: true, paused: false }, false, 'Marker “blink” recorded at 00:00:05.0', true, 'success'],
    [{ pos: 3000, inFile: true, paused: true }, true, 'Marker “blink” recorded at the pause point, 00:00:03.0', true, 'success'],
    [{ pos: 3000 }, true, 'Marker “blink” recorded at the pause point, 00:00:03.0', true, 'success'],
    [{ pos: 3000, inFile: false, paused: true }, true, 'Marker “blink” is in the event log only', false, 'warning'],
  ];
  for (const [answer, paused, title, solid, kind] of cases) {
    const { state, client, toasts, advance } = harness({ addedfannotation: answer, pauserecord: {} });
    state.applyStatus(RUNNING);
    state.applyGrab({ result: true, data: [new Array(300).fill(0), new Array(300).fill(0)] });
    state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 3 });
    if (paused) await client.togglePause();
    state.applyGrab({ result: true, data: [new Array(200).fill(0), new Array(200).fill(0)] });
    advance(2000);
    const outcome = await client.addMarker('blink');
    assert.equal(outcome.recorded, solid, title);
    const toast = toasts.filter((t) => t.key === 'marker-recorded').pop();
    assert.deepEqual([toast.title, toast.kind], [title, kind]);
    const marker = state.markers[state.markers.length - 1];
    assert.equal(marker.recorded, solid);
    if (paused) assert.equal(marker.sample, 300, 'drawn at the pause point, not at the key press');
  }
});

test('the program goes during a recording: the clock stops, the state is unknown, and on return the end is told', () => {
  const { state, toasts, advance } = harness();
  const changed = [];
  state.on('recordsChanged', () => changed.push(true));
  state.applyStatus(RUNNING);
  state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 7 });
  assert.equal(changed.length, 1, 'the start reads the recordings');
  changed.length = 0;
  state.grabEnabled = true;
  advance(6000);
  state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 13 });
  assert.equal(state.starved, true);
  state.connectionLost();
  assert.equal(state.starved, false, 'no word of missed samples while nothing can arrive');
  const stopped = state.recordingElapsed();
  advance(5000);
  assert.equal(state.recordingElapsed(), stopped, 'the clock stands while the program does not answer');
  state.connectionBack();
  state.applyStatus({ result: false, currentChannelsNames: [], currentFrequency: 0, device: { name: '' }, isRecording: false });
  assert.equal(state.recording.active, false);
  assert.ok(toasts.some((t) => t.title === 'The recording ended while the program was not answering'));
  assert.equal(changed.length, 1, 'the recordings are read again');
});

test('back after a loss, the recording stays unknown until the program\'s first status says what it records', () => {
  const ENDED = 'The recording ended while the program was not answering';
  const cases = [
    // the program's first status after the link came back, recording then, elapsed then
    [{ ...RUNNING, isRecording: false }, false, 0], // restarted at once: nothing records
    [{ ...RUNNING, isRecording: true, recordDuration: 20 }, true, 20], // it recorded on
  ];
  for (const [answer, recording, elapsed] of cases) {
    const { state, toasts, advance } = harness();
    state.applyStatus(RUNNING);
    state.applyStatus({ ...RUNNING, isRecording: true, recordDuration: 7 });
    advance(600);
    state.connectionLost();
    const stopped = state.recordingElapsed();
    advance(100);
    state.connectionBack();
    advance(900);
    assert.equal(state.recordingUnknown, true, 'back, but the program has not said what it records');
    assert.equal(state.recordingElapsed(), stopped, 'the clock stands until it does');
    state.applyStatus(answer);
    assert.equal(state.recordingUnknown, false);
    assert.equal(state.recording.active, recording);
    assert.equal(state.recordingElapsed(), elapsed);
    assert.equal(toasts.filter((t) => t.title === ENDED).length, recording ? 0 : 1);
    if (!recording) continue;
    // It recorded on: its later end is told as it comes, not as this loss.
    const said = toasts.length;
    state.applyStatus({ ...RUNNING, isRecording: false });
    assert.deepEqual(toasts.slice(said).map((t) => t.title), ['The recording was stopped elsewhere (another page or a script)']);
  }
});

test('a start that failed in the program shows as failed, with its text', async () => {
  const { state, client, toasts } = harness({ startrecord: {} });
  state.applyStatus(RUNNING);
  await client.startRecording();
  state.applyStatus({ ...RUNNING, recordError: 'Cannot create /data/x.edf: Permission denied' });
  assert.equal(state.recording.starting, 0);
  assert.equal(state.recording.failed, 'Cannot create /data/x.edf: Permission denied');
  assert.ok(toasts.some((t) => t.kind === 'error' && t.title === 'The recording did not start' && t.detail === 'Cannot create /data/x.edf: Permission denied'));
  // An earlier failure's reason, still in the status, is not this start's.
  const again = harness({ startrecord: {} });
  again.state.applyStatus({ ...RUNNING, recordError: 'Disk full' });
  await again.client.startRecording();
  again.state.applyStatus({ ...RUNNING, recordError: 'Disk full' });
  assert.notEqual(again.state.recording.starting, 0, 'still starting');
  again.advance(2000);
  again.state.applyStatus({ ...RUNNING, recordError: 'Disk full' });
  assert.equal(again.state.recording.failed, 'Disk full', 'the same reason once the start had time to fail');
  // A refusal of the start itself shows the program's text likewise.
  const refused = harness({ startrecord: { result: false, error: "Recording name 'a' is taken" } });
  refused.state.applyStatus(RUNNING);
  await refused.client.startRecording();
  assert.equal(refused.state.recording.failed, "Recording name 'a' is taken");
  assert.ok(refused.toasts.some((t) => t.kind === 'error' && t.title === "Recording name 'a' is taken"));
});

test('the page opens its socket on the port the program that served it names', async () => {
  const cases = [
    // version answer over HTTP, socket URL opened (null: none), mode
    [{ command: 'version', result: true, port: 6400, wsPort: 6401 }, 'ws://127.0.0.1:6401/', 'ws'],
    [{ command: 'version', result: true, port: 6400 }, null, 'http'],
  ];
  for (const [version, socketUrl, mode] of cases) {
    const opened = [];
    class Socket {
      constructor(url) { opened.push(url); setTimeout(() => this.onopen?.(), 0); }
      send() {}
      close() {}
    }
    const fetchImpl = async () => ({ text: async () => JSON.stringify(version) });
    const connection = new Connection({ wsPort: 1336, wsHost: '127.0.0.1', httpOrigin: 'http://127.0.0.1:6400', askWsPort: true, WebSocketImpl: Socket, fetchImpl });
    connection.start();
    for (let i = 0; i < 100 && !connection.online; i++) await new Promise((r) => setTimeout(r, 5));
    assert.equal(connection.mode, mode);
    assert.deepEqual(opened, socketUrl ? [socketUrl] : [], 'never the default port 1336');
    clearInterval(connection.watchdog);
  }
});

test('auto scale leaves room between lanes and does not flip near a preset', () => {
  const cases = [
    // typical swing µV, current scale, chosen
    [100, 0, 200],
    [95, 200, 200],
    [105, 200, 200],
    [100, 100, 200],
    [20, 200, 50],
    [600, 200, 1000],
  ];
  for (const [swing, current, chosen] of cases) assert.equal(scaleFor(swing, current), chosen, `${swing} µV at ${current}`);
});

test('filters and spectrum ranges end at half the device\'s rate', () => {
  assert.deepEqual(filtersAboveHalfRate({ LPF: 45, HPF: 2, BSF: 60 }, 50).map((w) => w.kind), ['LPF', 'BSF']);
  assert.match(filtersAboveHalfRate({ LPF: 45, HPF: 2, BSF: 0 }, 50)[0].text, /^Low-pass 45 Hz is at or above half the device's rate \(25 Hz\)/);
  assert.deepEqual(filtersAboveHalfRate({ LPF: 45, HPF: 2, BSF: 60 }, 250), []);
  assert.deepEqual(filtersAboveHalfRate({ LPF: 45 }, 0), [], 'no device: nothing to judge');
  const cases = [[50, [25]], [100, [30, 50]], [80, [30, 40]], [250, [30, 50, 100]], [0, [30, 50, 100]]];
  for (const [rate, ranges] of cases) assert.deepEqual(spectrumRanges(rate), ranges, `${rate} Hz`);
});
