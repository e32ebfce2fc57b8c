// Quality colouring, time texts, keyboard map, settings form, rate watch, histories.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { qualityLevel, qualityTooltip, readiness } from '../../src/data/quality.js';
import { formatElapsed, formatTraceTime, formatBytes, dateFromBaseName, formatDateTime } from '../../src/data/format.js';
import { keyAction, stepPreset } from '../../src/ui/keyboard.js';
import { isVisible, groupSettings, settingText, settingTitle } from '../../src/data/settingsform.js';
import { RateWatch } from '../../src/data/ratewatch.js';
import { TimeSeriesRing } from '../../src/data/history.js';

test('quality levels at their boundaries', () => {
  const cases = [[100, 'good'], [90, 'good'], [89.9, 'average'], [20, 'average'], [19, 'bad'], [0, 'bad'],
    [-1, 'none'], [null, 'none'], [NaN, 'none']];
  for (const [value, level] of cases) assert.equal(qualityLevel(value), level, String(value));
  assert.equal(qualityTooltip('Fp1', 84), 'Fp1 quality 84 % (average)');
  assert.deepEqual(readiness([95, 100, 90]), { ready: true, text: 'All channels good — ready to record' });
  assert.equal(readiness([95, 50, 3]).ready, false);
  assert.equal(readiness([]).ready, false);
});

test('time and size texts', () => {
  assert.equal(formatElapsed(197), '00:03:17');
  assert.equal(formatElapsed(0), '00:00:00');
  assert.equal(formatElapsed(-5), '00:00:00');
  assert.equal(formatElapsed(NaN), '00:00:00');
  assert.equal(formatElapsed(100 * 3600 + 1.9), '100:00:01');
  assert.equal(formatTraceTime(59.9), '59 s');
  assert.equal(formatTraceTime(65), '1:05');
  assert.equal(formatTraceTime(3605), '1:00:05');
  assert.equal(formatBytes(999), '999 B');
  assert.equal(formatBytes(1500), '1.5 kB');
  assert.equal(formatBytes(12_300_000), '12 MB');
  assert.equal(formatDateTime(dateFromBaseName('2024.05.01-14.03.22.123')), '2024-05-01 14:03:22');
  assert.equal(dateFromBaseName('my-session'), null);
});

test('keyboard map, and keys typed into fields stay there', () => {
  const input = { tagName: 'INPUT', type: 'text' };
  const checkbox = { tagName: 'INPUT', type: 'checkbox' };
  const cases = [
    [{ key: '3' }, { type: 'marker', index: 2 }],
    [{ key: '0' }, null],
    [{ key: 'ArrowUp' }, { type: 'taller' }],
    [{ key: 'ArrowRight' }, { type: 'windowLonger' }],
    [{ key: ' ' }, { type: 'freeze' }],
    [{ key: 'r' }, { type: 'record' }],
    [{ key: 'P' }, { type: 'pause' }],
    [{ key: 'PageDown' }, { type: 'pageNext' }],
    [{ key: '?' }, { type: 'help' }],
    [{ key: 'r', ctrlKey: true }, null],
    [{ key: '3', target: input }, null],
    [{ key: 'm', target: { tagName: 'TEXTAREA' } }, null],
    [{ key: ' ', target: { isContentEditable: true } }, null],
    [{ key: '3', target: checkbox }, { type: 'marker', index: 2 }],
    [{ key: 'Escape', target: input }, { type: 'escape' }],
  ];
  for (const [event, action] of cases) assert.deepEqual(keyAction(event), action, JSON.stringify(event));
  const scales = [10, 25, 50, 100];
  assert.equal(stepPreset(scales, 25, 1), 50);
  assert.equal(stepPreset(scales, 100, 1), 100);
  assert.equal(stepPreset(scales, 10, -1), 10);
  assert.equal(stepPreset(scales, 37, 1), 50, 'an autoscaled value steps to its neighbour');
  assert.equal(stepPreset(scales, 37, -1), 25);
});

test('settings visibility conditions, grouping and value texts', () => {
  const values = { AdvancedSettings: false, SignalType: 'Sine', ServiceAppMode: false };
  const valueOf = (name) => values[name];
  assert.equal(isVisible(undefined, valueOf), true);
  assert.equal(isVisible('AdvancedSettings:true', valueOf), false);
  assert.equal(isVisible('ServiceAppMode:false', valueOf), true);
  assert.equal(isVisible('SignalType:!Random&&!ECG', valueOf), true);
  assert.equal(isVisible('SignalType:DoubleSine|ModulatedSine', valueOf), false);
  values.SignalType = 'ECG';
  assert.equal(isVisible('SignalType:!Random&&!ECG', valueOf), false);
  values.AdvancedSettings = true;
  assert.equal(isVisible('AdvancedSettings:true;SignalType:ECG', valueOf), true);

  const groups = groupSettings([
    { name: 'HPF', category: '2.DataProcessing' }, { name: 'Language', category: '1.Common' },
    { name: 'LPF', category: '2.DataProcessing' }, { name: 'X', category: '10.Late' }]);
  assert.deepEqual(groups.map((g) => [g.title, g.items.map((s) => s.name)]),
    [['Common', ['Language']], ['Data processing', ['HPF', 'LPF']], ['Late', ['X']]]);
  assert.equal(settingTitle({ name: 'StartDeviceSearchOnStartup' }), 'Start device search on startup');
  assert.equal(settingTitle({ name: 'HPFOrder' }), 'HPF order');

  const hpf = { type: 'float', min: 0, max: 1000 };
  assert.deepEqual(settingText(hpf, '0,5'), { ok: true, text: '0.5' });
  assert.equal(settingText(hpf, '2000').ok, false);
  assert.equal(settingText(hpf, 'abc').ok, false);
  assert.equal(settingText({ type: 'int' }, '2.5').ok, false);
  assert.deepEqual(settingText({ type: 'bool' }, true), { ok: true, text: 'true' });
});

test('rate watch says a second client steals samples only after a full window short of 90 %', () => {
  const watch = new RateWatch({ windowMs: 5000, ratio: 0.9 });
  watch.reset(0);
  for (let t = 0; t <= 4000; t += 100) watch.add(t, 10); // 100 Hz of 250 Hz
  assert.equal(watch.starved(4000, 250), false, 'not before a full window');
  for (let t = 4100; t <= 6000; t += 100) watch.add(t, 10);
  assert.equal(watch.starved(6000, 250), true);
  const full = new RateWatch();
  full.reset(0);
  for (let t = 0; t <= 6000; t += 30) full.add(t, 7.5); // 250 Hz
  assert.equal(full.starved(6000, 250), false);
});

test('index history keeps the newest points and shows "no value yet" as a gap', () => {
  const ring = new TimeSeriesRing(3);
  ring.push(1000, -1);
  ring.push(2000, 40);
  ring.push(3000, 50);
  ring.push(4000, 60);
  assert.deepEqual(ring.since(0), [[2, 3, 4], [40, 50, 60]]);
  assert.deepEqual(ring.since(3000), [[3, 4], [50, 60]]);
  ring.clear();
  ring.push(5000, -1);
  assert.deepEqual(ring.since(0), [[5], [null]]);
});

test('spectrum peak ignores the 1/f slope; rhythm shares add up to one', async () => {
  const { peakOf, normaliseShares } = await import('../../src/data/spectrum.js');
  const step = 0.5;
  const values = Array.from({ length: 100 }, (_, i) => 30 / (1 + i * step) + 5 * Math.exp(-((i * step - 10) ** 2)));
  values[40] = 99; // 20 Hz spike outside the range asked for
  assert.equal(peakOf(values, step, 3, 15).hz, 10);
  assert.equal(peakOf([1, 2, 3], 1, 0, 10), null, 'a monotonic slope has no peak');
  const shares = normaliseShares({ delta: 20, theta: 10, alpha: 50, beta: 15, gamma: 5, t: 1 });
  assert.deepEqual(shares.map((s) => Math.round(s * 100)), [20, 10, 50, 15, 5]);
  assert.deepEqual(normaliseShares({ delta: -1 }), [0, 0, 0, 0, 0]);
});
