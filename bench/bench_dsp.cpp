// Throughput of the per-channel filter chain, FFT times and the spectrum + rhythm
// step per window. tools/bench_dsp.py runs the same work in scipy/numpy on the
// same data (same generator) and prints both.

#include "butterworthfilter.h"
#include "dudedecommon.h"
#include "filterchain.h"
#include "montagechannel.h"
#include "spectrumanalyzer.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Channels = 8;
constexpr double Rate = 250.0;
constexpr int Seconds = 120;
constexpr int BlockSize = 25; // 100 ms at 250 Hz, the size of a device block

// The shared test signal: an EEG-like mixture with a DC offset, 50 Hz mains and
// noise from a 64-bit LCG, so that the Python side can rebuild it exactly.
std::vector<std::vector<float>> makeSignal(int channels, int samples, double rate)
{
    std::uint64_t state = 20261214;
    std::vector<std::vector<float>> data(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(samples)));
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < samples; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = double(state >> 11) * (1.0 / 9007199254740992.0) - 0.5;
            const double t = i / rate;
            data[size_t(c)][size_t(i)] = float(300.0 + 20.0 * std::sin(2 * std::numbers::pi * 10.0 * t + c)
                                               + 5.0 * std::sin(2 * std::numbers::pi * 50.0 * t) + 10.0 * u);
        }
    }
    return data;
}

template <typename F>
double secondsOf(F&& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void print(const char* name, double value, const char* unit)
{
    std::printf("%s %.6g %s\n", name, value, unit);
}

double chainThroughput(bool useFir)
{
    const int samples = int(Rate) * Seconds;
    auto data = makeSignal(Channels, samples, Rate);
    MontageChannel setting(QStringLiteral("c"), 0, -1, 40.0, 0.5, 50.0, 1, 1, 0);
    setting.bs2 = 60.0;
    std::vector<QList<AbstractFilter*>> chains;
    for (int c = 0; c < Channels; ++c)
        chains.push_back(FilterChain::build(setting, float(Rate), useFir));
    QList<float> block(BlockSize);
    const double s = secondsOf([&] {
        for (int pos = 0; pos + BlockSize <= samples; pos += BlockSize) {
            for (int c = 0; c < Channels; ++c) {
                std::copy_n(data[size_t(c)].data() + pos, BlockSize, block.data());
                for (AbstractFilter* f : chains[size_t(c)])
                    f->Process(&block, BlockSize);
            }
        }
    });
    for (auto& chain : chains)
        qDeleteAll(chain);
    return double(Channels) * samples / s;
}

double fftMicroseconds(int n)
{
    std::vector<std::complex<float>> in(static_cast<size_t>(n));
    std::vector<std::complex<float>> out(static_cast<size_t>(n));
    auto sig = makeSignal(1, n, Rate);
    for (int i = 0; i < n; ++i)
        in[size_t(i)] = {sig[0][size_t(i)], 0.0f};
    FftPlan plan;
    plan.init(n);
    int repeats = std::max(3, (1 << 22) / n);
    const double s = secondsOf([&] {
        for (int r = 0; r < repeats; ++r)
            plan.transform(in.data(), out.data());
    });
    return s / repeats * 1e6;
}

double spectrumWindowMicroseconds(double rate)
{
    SpectrumAnalyzer a;
    for (const RhythmRef& r : DudedeCommon::StandardRhythms())
        a.addRhythm(r.name, r.low, r.high);
    a.setDataFrequency(float(rate));
    a.setSmoothingWindowPercent(10.0f);
    a.setWindowSize(4.0f);
    a.setWindowStep(0.2f);
    const int step = a.stepSamples();
    const int windows = 2000;
    const int samples = a.windowSamples() + step * windows;
    auto sig = makeSignal(1, samples, rate);
    const QList<float> all(sig[0].begin(), sig[0].end());
    a.addDataSample(all.mid(0, a.windowSamples() - step));
    int done = 0;
    const double s = secondsOf([&] {
        for (int pos = a.windowSamples() - step; pos + step <= samples; pos += step) {
            if (!a.addDataSample(all.mid(pos, step)).isEmpty()) {
                a.calculateCustomRhythm(8.0f, 14.0f);
                ++done;
            }
        }
    });
    return s / std::max(done, 1) * 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    print("chain_hp4_lp4_2notch_8ch", chainThroughput(false), "samples/s");
    print("chain_fir_hp4_lp4_2notch_8ch", chainThroughput(true), "samples/s");
    for (int n : {1024, 4096, 131072})
        std::printf("fft_%d %.6g us\n", n, fftMicroseconds(n));
    print("spectrum_rhythms_window_250Hz", spectrumWindowMicroseconds(250.0), "us");
    print("spectrum_rhythms_window_1000Hz", spectrumWindowMicroseconds(1000.0), "us");
    return 0;
}
