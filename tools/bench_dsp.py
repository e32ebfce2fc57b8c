#!/usr/bin/python3
"""The work of bench/bench_dsp.cpp done with scipy/numpy on the same data.

Prints one line per figure ("name value unit"); when the C++ benchmark binary
is found (KV_BENCH_BUILD_DIR, default build-bench) it is run as well and both
are printed side by side with their ratio.

    /usr/bin/python3 tools/bench_dsp.py
"""
import math
import os
import subprocess
import time

import numpy as np
import scipy.fft
from scipy import signal

CHANNELS = 8
RATE = 250.0
SECONDS = 120
BLOCK = 25
MASK = (1 << 64) - 1


def make_signal(channels, samples, rate):
    """The generator of bench_dsp.cpp: same LCG, same mixture, float32."""
    state = 20261214
    noise = np.empty(channels * samples)
    for k in range(channels * samples):
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK
        noise[k] = (state >> 11) * (1.0 / 9007199254740992.0) - 0.5
    noise = noise.reshape(channels, samples)
    t = np.arange(samples) / rate
    data = np.empty((channels, samples), dtype=np.float32)
    for c in range(channels):
        data[c] = (300.0 + 20.0 * np.sin(2 * math.pi * 10.0 * t + c) + 5.0 * np.sin(2 * math.pi * 50.0 * t)
                   + 10.0 * noise[c]).astype(np.float32)
    return data


def notch_sos(fs, f0, bandwidth=1.0):
    r = 1.0 - abs(bandwidth) * 3.0 / fs
    cw = math.cos(2 * math.pi * f0 / fs)
    k = (1.0 - cw * 2 * r + r * r) / (2.0 - 2 * cw)
    return np.array([[k, -2 * cw * k, k, 1.0, -2 * cw * r, r * r]])


def chain_sos(fs):
    return np.vstack([
        signal.butter(4, 0.5, "highpass", fs=fs, output="sos"),
        signal.butter(4, 40.0, "lowpass", fs=fs, output="sos"),
        notch_sos(fs, 50.0),
        notch_sos(fs, 60.0),
    ])


def chain_throughput(data, blockwise):
    sos = chain_sos(RATE)
    channels, samples = data.shape
    start = time.perf_counter()
    if blockwise:
        zi = np.zeros((channels, sos.shape[0], 2))
        for pos in range(0, samples - BLOCK + 1, BLOCK):
            for c in range(channels):
                _, zi[c] = signal.sosfilt(sos, data[c, pos:pos + BLOCK], zi=zi[c])
    else:
        signal.sosfilt(sos, data, axis=1)
    return channels * samples / (time.perf_counter() - start)


def fft_microseconds(n):
    x = make_signal(1, n, RATE)[0].astype(np.complex64)
    repeats = max(3, (1 << 22) // n)
    start = time.perf_counter()
    for _ in range(repeats):
        scipy.fft.fft(x)
    return (time.perf_counter() - start) / repeats * 1e6


def spectrum_window_microseconds(rate):
    n = int(math.floor(rate * 4.0 + 0.5))
    step = int(math.floor(rate * 0.2 + 0.5))
    nfft = 1 << (n - 1).bit_length()
    windows = 2000
    x = make_signal(1, n + step * windows, rate)[0]
    taper_len = int(2 * n * 0.1)
    w = (0.5 * (1 - np.cos(np.arange(taper_len) * 2 * math.pi / taper_len))).astype(np.float32)
    half = taper_len // 2
    gain = n / (n - taper_len + w.sum())
    freqs = np.arange(nfft // 2 + 1) * (rate / nfft)
    bands = [(8, 14), (14, 35), (4, 8), (0.5, 4), (35, 50)]
    edges = [(int(np.searchsorted(freqs, lo)), int(np.searchsorted(freqs, hi))) for lo, hi in bands]
    start = time.perf_counter()
    for k in range(windows):
        win = x[k * step:k * step + n].copy()
        win -= win.mean()
        win[:half] *= w[:half]
        win[n - taper_len + half:] *= w[half:]
        win *= gain
        amp = 2.0 * np.abs(scipy.fft.rfft(win, nfft)) / n
        total = amp.sum()
        shares = [amp[a:b].sum() * 100.0 / total for a, b in edges]
        _ = amp[edges[0][0]:edges[0][1]].sum() / total
    return (time.perf_counter() - start) / windows * 1e6


def reference_figures():
    data = make_signal(CHANNELS, int(RATE) * SECONDS, RATE)
    figures = [
        ("chain_hp4_lp4_2notch_8ch", chain_throughput(data, True), "samples/s"),
        ("chain_hp4_lp4_2notch_8ch_whole_signal", chain_throughput(data, False), "samples/s"),
    ]
    for n in (1024, 4096, 131072):
        figures.append((f"fft_{n}", fft_microseconds(n), "us"))
    figures.append(("spectrum_rhythms_window_250Hz", spectrum_window_microseconds(250.0), "us"))
    figures.append(("spectrum_rhythms_window_1000Hz", spectrum_window_microseconds(1000.0), "us"))
    return figures


def ours():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    build = os.environ.get("KV_BENCH_BUILD_DIR", "build-bench")
    binary = os.path.join(root, build, "bench", "bench_dsp")
    if not os.access(binary, os.X_OK):
        return {}
    out = subprocess.run([binary], capture_output=True, text=True, check=False).stdout
    figures = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            figures[parts[0]] = float(parts[1])
    return figures


def main():
    reference = reference_figures()
    for name, value, unit in reference:
        print(f"scipy_{name} {value:.6g} {unit}")
    mine = ours()
    if not mine:
        return
    print("# ours vs scipy/numpy (ratio > 1: ours faster)")
    for name, value, unit in reference:
        # Our chain figure is measured block by block; compare both scipy forms with it.
        ours_name = "chain_hp4_lp4_2notch_8ch" if name.startswith("chain_") else name
        if ours_name not in mine:
            continue
        ratio = mine[ours_name] / value if unit == "samples/s" else value / mine[ours_name]
        print(f"compare_{name} ours={mine[ours_name]:.6g} scipy={value:.6g} {unit} ratio={ratio:.3g}")


if __name__ == "__main__":
    main()
