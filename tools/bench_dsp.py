#!/usr/bin/python3
"""The work of bench/bench_dsp.cpp done with scipy/numpy on the same data.

The filter chain is compared with scipy's best form (sosfilt over all channels
per call, whole arrays or 100 k slices with the state carried, on float64
prepared beforehand or on float32), never with one Python call per device
block, whose call overhead would dwarf the work. Our side runs in one
long-lived `bench_dsp filter-rounds` process; its rounds alternate with
scipy's in this run, and every figure is the median (and best) of the rounds,
so a change of machine load falls on both alike. Each bank kernel is printed
against its goal (3x scipy on SSE2, 6x on AVX2 and AVX-512: "holds" or
"MISSED", on the medians) and against the multiply-add limit of one core.

Prints one line per figure ("name value unit"); without the C++ benchmark
binary (KV_BENCH_BUILD_DIR, default build-bench) only scipy's figures.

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
FILTER_RATE = 1000.0
FILTER_SAMPLES = 300000  # as bench_dsp.cpp: 5 minutes at 1000 Hz
FILTER_SLICE = 100000
FILTER_ROUNDS = int(os.environ.get("KV_BENCH_FILTER_ROUNDS", "11"))
FILTER_GOALS = {"sse2": 3.0, "avx2": 6.0, "avx512": 6.0}  # the bank at least this many times scipy's best
MASK = (1 << 64) - 1
FFT_SIZES = (1024, 4096, 131072)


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
    """The settings' default chain: high-pass 2 Hz and low-pass 40 Hz of order 4, notch 50 Hz."""
    return np.vstack([
        signal.butter(4, 2.0, "highpass", fs=fs, output="sos"),
        signal.butter(4, 40.0, "lowpass", fs=fs, output="sos"),
        notch_sos(fs, 50.0),
    ])


def scipy_filter_forms(data):
    """scipy's best forms of the chain, all channels per call: sosfilt over the
    whole 2-D array, and over 100 k-sample slices with the state carried; each
    on float64 prepared beforehand (no conversion in the call) and on float32
    input (as ours). Returns {form: work()}, each filtering the whole signal."""
    sos = chain_sos(FILTER_RATE)
    channels, samples = data.shape

    def whole(x):
        signal.sosfilt(sos, x, axis=1)

    def slices(x):
        zi = np.zeros((sos.shape[0], channels, 2))
        for pos in range(0, samples, FILTER_SLICE):
            _, zi = signal.sosfilt(sos, x[:, pos:pos + FILTER_SLICE], axis=1, zi=zi)

    forms = {}
    for dtype in (np.float64, np.float32):
        x = np.ascontiguousarray(data, dtype=dtype)
        for form, work in (("whole", whole), ("slices100k", slices)):
            forms[f"{form}_{np.dtype(dtype).name}"] = (lambda w=work, x=x: w(x))
    return forms


class OurFilterRounds:
    """bench_dsp in its round-serving mode: one round of every kernel per call."""

    def __init__(self, binary):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.process = subprocess.Popen([binary, "filter-rounds"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=env)
        self.limits = {}
        for line in self.process.stdout:
            if line.strip() == "ready":
                break
            parts = line.split()
            if len(parts) == 3 and parts[0].startswith("filter_limit_"):
                self.limits[parts[0].removeprefix("filter_limit_")] = float(parts[1])

    def round(self):
        self.process.stdin.write("round\n")
        self.process.stdin.flush()
        figures = {}
        for line in self.process.stdout:
            if line.strip() == "end":
                break
            parts = line.split()
            if len(parts) == 3:
                figures[parts[0]] = float(parts[1])
        return figures

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def filter_rounds(data, binary):
    """FILTER_ROUNDS rounds, scipy's forms and ours alternating (which side
    goes first alternates too). Returns ({scipy form: [samples/s]}, {our
    kernel: [samples/s]}, our limits)."""
    channels, samples = data.shape
    forms = scipy_filter_forms(data)
    ours = OurFilterRounds(binary) if binary else None
    theirs_figures = {form: [] for form in forms}
    ours_figures = {}

    def scipy_round():
        for form, work in forms.items():
            theirs_figures[form].append(channels * samples / timed(work))

    def our_round():
        for name, value in ours.round().items():
            ours_figures.setdefault(name, []).append(value)

    scipy_round()  # warm-up of both, not counted
    for name in list(theirs_figures):
        theirs_figures[name].clear()
    if ours:
        ours.round()
    for r in range(FILTER_ROUNDS):
        sides = [scipy_round, our_round] if ours else [scipy_round]
        for side in (sides if r % 2 == 0 else sides[::-1]):
            side()
    limits = ours.limits if ours else {}
    if ours:
        ours.close()
    return theirs_figures, ours_figures, limits


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def median_seconds(work, rounds=15):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return float(np.median(times))


def fft_nanoseconds(n, batched):
    """scipy's single-precision real-input FFT (pocketfft, one worker as ours):
    one call per transform, or one call on a batch of rows (its best form, the
    Python call cost spread over the batch)."""
    x = make_signal(1, n, RATE)[0]
    if batched:
        rows = max(1, (1 << 20) // n)
        block = np.ascontiguousarray(np.broadcast_to(x, (rows, n)))
        return median_seconds(lambda: scipy.fft.rfft(block, axis=-1)) / rows * 1e9
    repeats = max(8, (1 << 20) // n)

    def calls():
        for _ in range(repeats):
            scipy.fft.rfft(x)
    return median_seconds(calls) / repeats * 1e9


def spectrum_inputs(rate, windows):
    n = int(math.floor(rate * 4.0 + 0.5))
    step = int(math.floor(rate * 0.2 + 0.5))
    nfft = 1 << (n - 1).bit_length()
    x = make_signal(1, n + step * windows, rate)[0]
    taper_len = int(2 * n * 0.1)
    w = np.float32(0.5 * (1 - np.cos(np.arange(taper_len) * 2 * math.pi / taper_len))).astype(np.float64)
    gain = n / (n - taper_len + w.sum())
    freqs = np.arange(nfft // 2 + 1) * (rate / nfft)
    bands = [(8, 14), (14, 35), (4, 8), (0.5, 4), (35, 50)]
    edges = [(int(np.searchsorted(freqs, lo)), int(np.searchsorted(freqs, hi))) for lo, hi in bands]
    return n, step, nfft, x, taper_len, w, gain, edges


def spectrum_window_microseconds(rate):
    """The analyser's steps window by window, as a stream arrives."""
    windows = 2000
    n, step, nfft, x, taper_len, w, gain, edges = spectrum_inputs(rate, windows)
    half = taper_len // 2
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


def spectrum_batched_microseconds(rate):
    """The same on batches of windows (numpy's best form; a stream cannot wait
    for them), per window. Batches of 32 windows keep the arrays in cache."""
    windows = 2000
    n, step, nfft, x, taper_len, w, gain, edges = spectrum_inputs(rate, windows)
    half = taper_len // 2
    view = np.lib.stride_tricks.sliding_window_view(x, n)[::step][:windows]

    def work():
        for first in range(0, windows, 32):
            win = np.array(view[first:first + 32], dtype=np.float32)
            win -= win.mean(axis=1, dtype=np.float32)[:, None]
            win[:, :half] *= w[:half]
            win[:, n - taper_len + half:] *= w[half:]
            win *= gain
            amp = 2.0 * np.abs(scipy.fft.rfft(win, nfft, axis=1)) / n
            total = amp.sum(axis=1)
            shares = [amp[:, a:b].sum(axis=1) * 100.0 / total for a, b in edges]
            _ = amp[:, edges[0][0]:edges[0][1]].sum(axis=1) / total
    return median_seconds(work, rounds=5) / windows * 1e6


def reference_figures():
    figures = []
    for n in FFT_SIZES:
        figures.append((f"fft_real_{n}", fft_nanoseconds(n, False), "ns"))
        figures.append((f"fft_real_{n}_batched", fft_nanoseconds(n, True), "ns"))
    for rate in (250, 1000):
        figures.append((f"spectrum_rhythms_window_{rate}Hz", spectrum_window_microseconds(float(rate)), "us"))
        figures.append((f"spectrum_rhythms_window_{rate}Hz_batched", spectrum_batched_microseconds(float(rate)), "us"))
    return figures


def bench_binary():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    build = os.environ.get("KV_BENCH_BUILD_DIR", "build-bench")
    binary = os.path.join(root, build, "bench", "bench_dsp")
    return binary if os.access(binary, os.X_OK) else None


def ours():
    binary = bench_binary()
    if not binary:
        return {}
    out = subprocess.run([binary, "others"], capture_output=True, text=True, check=False).stdout
    figures = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            figures[parts[0]] = float(parts[1])
    return figures


def main():
    theirs, mine_rounds, limits = filter_rounds(make_signal(CHANNELS, FILTER_SAMPLES, FILTER_RATE), bench_binary())
    for form, values in theirs.items():
        print(f"scipy_filter_sosfilt_{form} {median(values):.6g} samples/s")
    reference = reference_figures()
    for name, value, unit in reference:
        print(f"scipy_{name} {value:.6g} {unit}")
    if not mine_rounds:
        return
    filter_table(theirs, mine_rounds, limits)
    mine = ours()
    print("# ours vs scipy/numpy (ratio > 1: ours faster)")
    for name, value, unit in reference:
        if name.startswith("fft_"):
            continue  # in the FFT table below
        ours_name = name.removesuffix("_batched")
        if ours_name not in mine:
            continue
        ratio = mine[ours_name] / value if unit == "samples/s" else value / mine[ours_name]
        print(f"compare_{name} ours={mine[ours_name]:.6g} scipy={value:.6g} {unit} ratio={ratio:.3g}")
    fft_table(dict((name, value) for name, value, _ in reference), mine)


def median(values):
    return float(np.median(values))


def filter_table(theirs, mine, limits):
    """Every kernel against scipy's best form of the same chain, both from the
    alternating rounds of this run: medians (and bests), the ratio, the goal
    of each bank kernel, and how near each comes to the multiply-add limit."""
    best_form = max(theirs, key=lambda form: median(theirs[form]))
    scipy_median = median(theirs[best_form])
    scipy_best = max(theirs[best_form])
    print(f"# filter chain, 8 ch x {FILTER_RATE:.0f} Hz, samples/s, {FILTER_ROUNDS} alternating rounds; scipy's best "
          f"form: sosfilt {best_form}, median {scipy_median:.3g}, best {scipy_best:.3g}; ratio = ours / scipy "
          f"(> 1: ours faster), of the medians (and of the bests)")
    for isa, limit in limits.items():
        what = ("the passes' 38 products and sums and 6 conversions (12 micro-operations)" if isa.endswith("_passes")
                else "the chain's 27 products and 20 sums")
        print(f"# multiply-add limit of one core, {isa.removesuffix('_passes')}, {what}: {limit:.3g} samples/s")
    for name, values in mine.items():
        what = name.removeprefix("filter_")
        ratio = median(values) / scipy_median
        best_ratio = max(values) / scipy_best
        faster = "ours" if ratio >= 1.0 else "scipy"
        line = (f"compare_filter_{what} ours={median(values):.6g} best={max(values):.6g} scipy={scipy_median:.6g} "
                f"samples/s ratio={ratio:.3g} best_ratio={best_ratio:.3g} ({faster} faster)")
        isa = what.split("_")[1] if what.startswith("bank_") else None
        if isa in limits:
            line += f" of_limit={median(values) / limits[isa]:.2f}"
        if f"{isa}_passes" in limits:
            line += f" of_passes_limit={median(values) / limits[isa + '_passes']:.2f}"
        print(line)
    for name, values in mine.items():
        what = name.removeprefix("filter_bank_")
        isa = what.split("_")[0]
        if not name.startswith("filter_bank_") or isa not in FILTER_GOALS:
            continue
        goal = FILTER_GOALS[isa]
        ratio = median(values) / scipy_median
        verdict = "holds" if ratio >= goal else "MISSED"
        print(f"# goal, the bank ({what}) at least {goal:g}x scipy's best: {verdict} ({ratio:.3g}x median, "
              f"{max(values) / scipy_best:.3g}x best)")


def fft_table(reference, mine):
    """Real-input FFT, ns per transform: ours, FFTW (measured by bench_dsp in its
    run) and scipy's best form (batched rows)."""
    print("# real-input FFT, ns per transform; ratio = their time / ours (> 1: ours faster)")
    print(f"# {'n':>7} {'ours':>9} {'FFTW':>9} {'scipy':>9} {'batched':>9} {'FFTW/ours':>9} {'scipy/ours':>10}")
    for n in FFT_SIZES:
        ours = mine.get(f"fft_real_{n}_ours")
        fftw = mine.get(f"fft_real_{n}_fftw")
        single = reference[f"fft_real_{n}"]
        batched = reference[f"fft_real_{n}_batched"]
        if ours is None:
            continue
        best = min(single, batched)
        fftw_text = f"{fftw:9.0f}" if fftw else f"{'-':>9}"
        fftw_ratio = f"{fftw / ours:9.3g}" if fftw else f"{'-':>9}"
        print(f"# {n:>7} {ours:9.0f} {fftw_text} {single:9.0f} {batched:9.0f} {fftw_ratio} {best / ours:10.3g}")
        line = f"compare_fft_real_{n} ours={ours:.6g}"
        if fftw:
            line += f" fftw={fftw:.6g}"
        line += f" scipy={best:.6g} ns"
        if fftw:
            line += f" fftw_ratio={fftw / ours:.3g}"
        print(line + f" scipy_ratio={best / ours:.3g}")


if __name__ == "__main__":
    main()
