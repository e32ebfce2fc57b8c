// Ring buffers and min/max decimation behind the traces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SampleRing, ChannelRings } from '../../src/data/ringbuffer.js';
import { decimateMinMax, ColumnCache, columnOf, columnStart, columnCount } from '../../src/data/decimate.js';

const show = (arr) => [...arr].map((v) => (Number.isNaN(v) ? 'gap' : v));

test('ring wraps, keeps the newest on overflow, and answers NaN outside what it holds', () => {
  const ring = new SampleRing(4);
  ring.push([1, 2, 3]);
  ring.push([4, 5]); // wraps: holds 2..5
  assert.equal(ring.total, 5);
  assert.equal(ring.first, 1);
  assert.deepEqual(show(ring.latest(5)), ['gap', 2, 3, 4, 5]);
  assert.ok(Number.isNaN(ring.at(0)));
  assert.ok(Number.isNaN(ring.at(5)));
  ring.push([10, 11, 12, 13, 14, 15]); // a catch-up burst longer than the ring
  assert.equal(ring.total, 11);
  assert.deepEqual(show(ring.latest(4)), [12, 13, 14, 15]);
  ring.pushGap(2);
  assert.deepEqual(show(ring.latest(4)), [14, 15, 'gap', 'gap']);
  const out = [0, 0];
  assert.equal(ring.minMax(11, 13, out), false, 'a gap alone has no min/max');
  assert.equal(ring.minMax(8, 13, out), true);
  assert.deepEqual(out, [14, 15]);
});

test('channel rings clear on a new channel count or rate, stay aligned on ragged replies', () => {
  const rings = new ChannelRings();
  assert.equal(rings.configure(2, 250, 2), true);
  assert.equal(rings.configure(2, 250, 2), false);
  const generation = rings.generation;
  rings.append([new Float32Array([1, 2, 3]), new Float32Array([7])]);
  assert.equal(rings.total, 3);
  assert.deepEqual(show(rings.rings[1].latest(3)), [7, 'gap', 'gap']);
  assert.equal(rings.configure(2, 500, 2), true);
  assert.equal(rings.total, 0);
  assert.ok(rings.generation > generation);
  assert.equal(rings.rings[0].capacity, 1000);
});

test('a one-sample spike survives decimation below, at and above 4 × width', () => {
  for (const width of [1, 7, 100, 333]) {
    for (const length of [width - 1, width, 4 * width - 1, 4 * width, 4 * width + 1, 37 * width + 5]) {
      if (length < 2) continue; // the spike and the dip need two samples
      for (const at of [0, Math.floor(length / 2), length - 1]) {
        const values = new Float32Array(length).fill(0);
        values[at] = 1000;
        values[(at + 1) % length] = -1000;
        const { min, max } = decimateMinMax(values, width);
        assert.equal(min.length, Math.min(width, length));
        assert.ok(max.includes(1000), `spike lost: width ${width}, length ${length}, at ${at}`);
        assert.ok(min.includes(-1000), `dip lost: width ${width}, length ${length}, at ${at}`);
      }
    }
  }
});

test('column boundaries tile the samples exactly, also far into a long session', () => {
  for (const [S, W] of [[2500, 1200], [1000, 1000], [30000, 977]]) {
    for (const k of [0, 1, 5, W - 1, W, 123456789]) {
      const from = columnStart(k, S, W);
      const to = columnStart(k + 1, S, W);
      assert.ok(to > from, 'every column holds a sample');
      assert.equal(columnOf(from, S, W), k);
      assert.equal(columnOf(to - 1, S, W), k);
    }
  }
  assert.equal(columnCount(1200, 125), 125, 'never more columns than samples');
  assert.equal(columnCount(1200, 10000), 1200);
});

test('column cache updates incrementally and matches a full decimation in scroll and sweep layouts', () => {
  const rate = 100;
  const seconds = 2;
  const S = rate * seconds; // 200 samples in 50 columns
  const W = 50;
  const rings = new ChannelRings();
  rings.configure(1, rate, 10);
  const cache = new ColumnCache();
  cache.configure(1, W, S, rings.generation);
  const all = [];
  let next = 0;
  // Replies of uneven sizes, like a poller under load.
  for (const n of [3, 17, 1, 40, 90, 2, 250, 7, 13]) {
    const chunk = Float32Array.from({ length: n }, (_, i) => Math.sin((next + i) * 0.37) * 50 + ((next + i) % 97 === 0 ? 900 : 0));
    next += n;
    all.push(...chunk);
    rings.append([chunk]);
    cache.update(rings.rings, rings.total);
  }
  const total = rings.total;
  const newest = columnOf(total - 1, S, W);
  assert.equal(cache.newest, newest);
  for (let x = 0; x < W; x++) {
    const k = cache.columnAt(x, false);
    const from = columnStart(k, S, W);
    const to = Math.min(columnStart(k + 1, S, W), total);
    const slice = all.slice(from, to);
    const slot = cache.slotAt(x, false);
    assert.equal(cache.maxs[0][slot], Math.fround(Math.max(...slice)), `scroll column ${x}`);
    assert.equal(cache.mins[0][slot], Math.fround(Math.min(...slice)), `scroll column ${x}`);
    assert.equal(cache.xOf(k, false), x);
    // Sweep shows the same column at its fixed slot.
    assert.equal(cache.xOf(k, true), k % W);
    assert.equal(cache.columnAt(k % W, true), k);
  }
});
