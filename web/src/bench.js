// "?bench=8x1000": feeds the traces from an in-page generator through the same
// rings and drawing code, without the program, and collects frame times in
// window.kelvoraBench for the frame-time benchmark.

export function startBench(app, config) {
  const [channels, rate] = config.split('x').map(Number);
  const n = Math.min(64, Math.max(1, channels || 8));
  const hz = Math.min(4000, Math.max(10, rate || 1000));
  const names = Array.from({ length: n }, (_, i) => `B${i + 1}`);
  app.running = true;
  app.status = {
    searching: false, currentChannels: n, currentFrequency: hz, currentChannelsNames: names,
    quality: names.map(() => 95), LPF: 40, HPF: 2, BSF: 50, isRecording: false,
    device: { name: `Bench ${n}×${hz} Hz`, serialNumber: '', model: 'bench', battery: -1 },
  };
  app.filters = { LPF: 40, HPF: 2, BSF: 50, BSF2: 0 };
  app.rings.configure(n, hz, 30);
  app.emit('status', app.status);
  app.emit('device');

  const started = performance.now();
  let sent = 0;
  let phase = 0;
  setInterval(() => {
    const due = Math.floor(((performance.now() - started) / 1000) * hz) - sent;
    if (due <= 0) return;
    const chunk = Array.from({ length: n }, (_, c) => {
      const out = new Float32Array(due);
      for (let i = 0; i < due; i++) {
        const t = (sent + i) / hz;
        out[i] = 40 * Math.sin(2 * Math.PI * (8 + c * 0.5) * t + phase) + 15 * Math.sin(2 * Math.PI * 1.3 * t) + (Math.random() - 0.5) * 8;
      }
      return out;
    });
    phase += 0.0001;
    sent += due;
    app.rings.append(chunk);
    app.lastDataAt = Date.now();
    app.anchorClock(app.lastDataAt);
    app.emit('data');
  }, 30);

  const result = { frames: [], scripts: [] };
  window.kelvoraBench = result;
  let last = 0;
  const measure = (now) => {
    if (last) result.frames.push(now - last);
    last = now;
    requestAnimationFrame(measure);
  };
  requestAnimationFrame(measure);
}
