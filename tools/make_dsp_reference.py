#!/usr/bin/python3
"""Writes the reference vectors that tests/dsp compares the filters and the
spectrum analyser against. Run with Debian's Python (scipy, numpy):

    /usr/bin/python3 tools/make_dsp_reference.py

Every line of an output file is a tag followed by blank-separated values.
Inputs are rounded to single precision before filtering, so that the C++ side
reads exactly the samples the references were computed from.
"""
import math
import os

import numpy as np
from scipy import signal

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dsp", "data")

NOISE_LEN = 400
STEP_LEN = 160


def f32(values):
    return np.asarray(values, dtype=np.float32).astype(np.float64)


def fmt(values):
    return " ".join("%.9g" % float(v) for v in values)


def inputs():
    rng = np.random.default_rng(20261214)
    # Headsets deliver a large DC offset under the EEG; keep one in the noise.
    noise = f32(300.0 + 20.0 * rng.standard_normal(NOISE_LEN))
    impulse = np.zeros(STEP_LEN)
    impulse[0] = 1.0
    dc = np.full(STEP_LEN, 100.0)
    return noise, impulse, dc


def butterworth(out):
    noise, impulse, dc = inputs()
    out.write("# Butterworth high-pass and low-pass: scipy.signal.butter(output='sos') + sosfilt\n")
    out.write("noise_input " + fmt(noise) + "\n")
    out.write("impulse_input " + fmt(impulse) + "\n")
    out.write("dc_input " + fmt(dc) + "\n")
    cases = [
        ("lp", 2, 250, 40), ("lp", 4, 250, 40), ("hp", 2, 250, 1), ("hp", 4, 250, 1),
        ("hp", 3, 250, 0.5), ("lp", 1, 250, 30), ("lp", 8, 1000, 100), ("hp", 8, 1000, 0.1),
        ("hp", 4, 16384, 0.1), ("lp", 4, 16384, 1000), ("lp", 6, 10, 4.9), ("hp", 4, 10, 0.1),
        ("lp", 30, 2000, 300), ("hp", 5, 512, 3),
    ]
    for kind, order, fs, fc in cases:
        # The design makes the order even and caps it at 20.
        n = min(order + 1 if order % 2 else order, 20)
        sos = signal.butter(n, fc, btype="lowpass" if kind == "lp" else "highpass", fs=fs, output="sos")
        freqs = [f for f in (0.0, fc / 2, fc, 2 * fc, fs / 4, 0.49 * fs) if f < fs / 2]
        _, h = signal.sosfreqz(sos, worN=np.array(freqs), fs=fs)
        out.write(f"case {kind} {order} {fs} {fc}\n")
        out.write("response " + fmt(v for pair in zip(freqs, np.abs(h)) for v in pair) + "\n")
        out.write("noise " + fmt(signal.sosfilt(sos, noise)) + "\n")
        out.write("impulse " + fmt(signal.sosfilt(sos, impulse)) + "\n")
        out.write("dc " + fmt(signal.sosfilt(sos, dc)) + "\n")


def notch_coefficients(fs, f0, bandwidth):
    # The closed formulas of the notch design, in double precision.
    x = abs(bandwidth) * 3.0 / fs
    r = 1.0 - x
    w = (f0 / fs) * 2.0 * math.pi
    cw = math.cos(w)
    k = (1.0 - cw * (r + r) + r * r) / (2.0 - (cw + cw))
    return [k, cw * (k * -2.0), k], [1.0, cw * (r * -2.0), r * r]


def notch(out):
    noise, _, _ = inputs()
    out.write("# Notch: the closed formulas written out here, run with scipy.signal.lfilter\n")
    cases = [(250, 50, 1.0), (250, 60, 1.0), (1000, 50, 1.0), (500, 60, 1.0), (10, 2, 1.0),
             (16384, 50, 1.0), (250, 50, -1.0)]
    for fs, f0, bw in cases:
        t = np.arange(NOISE_LEN) / fs
        x = f32(noise + 50.0 * np.sin(2 * math.pi * f0 * t))
        b, a = notch_coefficients(fs, f0, bw)
        w, h = signal.freqz(b, a, worN=np.array([0.0, f0 - 0.5, f0, f0 + 0.5, fs / 2 * 0.999]), fs=fs)
        out.write(f"case {fs} {f0} {bw}\n")
        out.write("coefficients " + fmt(b + a) + "\n")
        out.write("response " + fmt(v for pair in zip(w, np.abs(h)) for v in pair) + "\n")
        out.write("input " + fmt(x) + "\n")
        out.write("output " + fmt(signal.lfilter(b, a, x)) + "\n")


def spectrum_of(x, nfft, percent):
    n = len(x)
    x = x - np.float32(np.sum(np.float32(x), dtype=np.float32) / np.float32(n))
    taper_len = int(2 * n * min(max(percent / 100.0, 0.0), 0.5))
    if 1 <= taper_len <= n:
        w = np.float32(0.5 * (1.0 - np.cos(np.arange(taper_len) * (2 * math.pi / taper_len)))).astype(np.float64)
        gain = n / (n - taper_len + np.sum(w))
        half = taper_len // 2
        x = x.copy()
        x[:half] *= w[:half]
        x[n - taper_len + half:] *= w[half:]
        x *= gain
    spec = np.fft.rfft(x, nfft)
    return 2.0 * np.abs(spec) / n


def spectrum(out):
    out.write("# Amplitude spectra: numpy.fft.rfft of the mean-free, tapered window, 2|X|/N\n")
    rng = np.random.default_rng(7)
    cases = [(250.0, 4.0, 10.0), (256.0, 4.0, 0.0), (125.0, 4.0, 50.0), (1000.0, 2.0, 25.0), (30.0, 0.1, 0.0)]
    for fs, window, percent in cases:
        n = int(math.floor(fs * window + 0.5))
        nfft = 1 << (n - 1).bit_length()
        t = np.arange(n) / fs
        x = f32(40.0 + 10.0 * rng.standard_normal(n) + 30.0 * np.sin(2 * math.pi * 10.0 * t)
                + 12.0 * np.sin(2 * math.pi * 22.5 * t + 0.3))
        out.write(f"case {fs} {window} {percent}\n")
        out.write("input " + fmt(x) + "\n")
        out.write("amplitudes " + fmt(spectrum_of(x, nfft, percent)) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, writer in (("butterworth.txt", butterworth), ("notch.txt", notch), ("spectrum.txt", spectrum)):
        with open(os.path.join(OUT, name), "w") as out:
            writer(out)


if __name__ == "__main__":
    main()
