// Throughput of the filter bank (per instruction set) and of the reference
// forms of the same filters, real-input FFT times against
// FFTW's (when installed; linked into this benchmark only) and the spectrum +
// rhythm step per window with its heap allocations. tools/bench_dsp.py runs the
// same work in scipy/numpy on the same data (same generator) and prints both.

#include "butterworthfilter.h"
#include "dudedecommon.h"
#include "filterbank.h"
#include "filterchain.h"
#include "notchfilter.h"
#include "montagechannel.h"
#include "realfftplan.h"
#include "spectrumanalyzer.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#ifdef KV_BENCH_FFTW
#include <fftw3.h>
#endif

// Heap allocations are counted by taking over glibc's allocator entry points
// (Qt's containers call malloc directly, operator new ends there too). Not
// under a sanitizer, which has its own allocator.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KV_BENCH_COUNT_ALLOCATIONS 1
namespace {
std::atomic<long long> allocationCount {0};
}
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* malloc(size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}
#endif

namespace {

long long allocationsSoFar()
{
#ifdef KV_BENCH_COUNT_ALLOCATIONS
    return allocationCount.load(std::memory_order_relaxed);
#else
    return -1;
#endif
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using Clock = std::chrono::steady_clock;

constexpr int Channels = 8;
constexpr double Rate = 250.0;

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

// The filter chains: the settings' default chain (high-pass 2 Hz and low-pass
// 40 Hz, both of order 4, notch 50 Hz) on 8 channels of 1000 Hz, as the bank
// runs it (one call per block for all channels, per instruction set), as
// today's per-channel AbstractFilter chains run it, and as a plain scalar C++
// cascade of the same sections (scipy's sosfilt loop: transposed direct form
// II, the gains folded into each cascade's first section). Figures are samples
// per second over all channels, the best of several rounds; every round starts
// from the same input (copied outside the clock).
constexpr double FilterRate = 1000.0;
constexpr int FilterSamples = 300000; // 5 minutes, three blocks of 100 k
constexpr int FilterRounds = 7;

QList<MontageChannel> defaultMontage(int channels)
{
    MontageChannel c(QStringLiteral("c"), 0, -1, 40.0, 2.0, 50.0, 1, 1, 0);
    c.hpOrder = 4;
    c.lpOrder = 4;
    return QList<MontageChannel>(channels, c);
}

template <typename Work>
double filterThroughput(const std::vector<std::vector<float>>& input, Work&& work)
{
    auto data = input;
    std::vector<float*> ptrs;
    for (auto& ch : data)
        ptrs.push_back(ch.data());
    double best = 0;
    for (int round = 0; round < FilterRounds; ++round) {
        for (size_t c = 0; c < data.size(); ++c)
            std::copy(input[c].begin(), input[c].end(), data[c].begin());
        best = std::max(best, double(Channels) * FilterSamples / secondsOf([&] { work(ptrs.data()); }));
    }
    return best;
}

double bankThroughput(const std::vector<std::vector<float>>& input, FilterSimd simd, int block, bool useFir)
{
    FilterBank bank(defaultMontage(Channels), float(FilterRate), useFir);
    bank.setSimd(simd);
    return filterThroughput(input, [&](float* const* ch) {
        std::vector<float*> at(static_cast<size_t>(Channels));
        for (int pos = 0; pos < FilterSamples; pos += block) {
            const int n = std::min(block, FilterSamples - pos);
            for (int c = 0; c < Channels; ++c)
                at[size_t(c)] = ch[c] + pos;
            bank.process(at.data(), Channels, n);
        }
    });
}

double chainsThroughput(const std::vector<std::vector<float>>& input, int block)
{
    std::vector<QList<AbstractFilter*>> chains;
    for (const MontageChannel& m : defaultMontage(Channels))
        chains.push_back(FilterChain::build(m, float(FilterRate), false));
    const double r = filterThroughput(input, [&](float* const* ch) {
        for (int pos = 0; pos < FilterSamples; pos += block) {
            const int n = std::min(block, FilterSamples - pos);
            for (int c = 0; c < Channels; ++c) {
                for (AbstractFilter* f : chains[size_t(c)])
                    f->Process(ch[c] + pos, n);
            }
        }
    });
    for (auto& chain : chains)
        qDeleteAll(chain);
    return r;
}

// Rows [b0, b1, b2, a1, a2] of the default chain, as scipy's sos would hold them.
std::vector<std::array<double, 5>> defaultSections()
{
    std::vector<std::array<double, 5>> sos;
    for (auto type : {AbstractFilter::HighPass, AbstractFilter::LowPass}) {
        QList<QList<double>> rows;
        double gain = 1;
        ButterworthFilter::ButterDouble(&rows, &gain, type, 4, type == AbstractFilter::HighPass ? 2.0 : 40.0, FilterRate);
        for (qsizetype k = 0; k < rows.size(); ++k) {
            const double g = k == 0 ? gain : 1.0;
            sos.push_back({g * rows[k][0], g * rows[k][1], g * rows[k][2], rows[k][4], rows[k][5]});
        }
    }
    QList<double> b(3), a(3);
    NotchFilter::CalculateDouble(&b, &a, AbstractFilter::BandStop, FilterRate, 50.0, FilterChain::NotchBandwidth);
    sos.push_back({b[0], b[1], b[2], a[1], a[2]});
    return sos;
}

double scalarSosThroughput(const std::vector<std::vector<float>>& input, int block)
{
    const auto sos = defaultSections();
    std::vector<std::array<double, 2>> zi(size_t(Channels) * sos.size(), {0.0, 0.0});
    return filterThroughput(input, [&](float* const* ch) {
        for (int pos = 0; pos < FilterSamples; pos += block) {
            const int n = std::min(block, FilterSamples - pos);
            for (int c = 0; c < Channels; ++c) {
                float* x = ch[c] + pos;
                std::array<double, 2>* z = &zi[size_t(c) * sos.size()];
                for (int i = 0; i < n; ++i) {
                    double v = x[i];
                    for (size_t s = 0; s < sos.size(); ++s) {
                        const auto& q = sos[s];
                        const double y = q[0] * v + z[s][0];
                        z[s][0] = q[1] * v - q[3] * y + z[s][1];
                        z[s][1] = q[2] * v - q[4] * y;
                        v = y;
                    }
                    x[i] = float(v);
                }
            }
        }
    });
}

void printFilterFigures()
{
    const auto input = makeSignal(Channels, FilterSamples, FilterRate);
    std::printf("# filter chain, 8 ch x 1000 Hz, hp 2 Hz/4 + lp 40 Hz/4 + notch 50 Hz: samples/s over all channels\n");
    for (FilterSimd simd : FilterBank::availableSimd()) {
        const char* name = FilterBank::simdName(simd);
        std::printf("filter_bank_%s_block25 %.6g samples/s\n", name, bankThroughput(input, simd, 25, false));
        std::printf("filter_bank_%s_block100k %.6g samples/s\n", name, bankThroughput(input, simd, 100000, false));
    }
    const FilterSimd best = FilterBankKernels::best();
    std::printf("# widest instruction set here: %s\n", FilterBank::simdName(best));
    std::printf("filter_bank_fir_%s_block25 %.6g samples/s\n", FilterBank::simdName(best),
                bankThroughput(input, best, 25, true));
    std::printf("filter_chains_block25 %.6g samples/s\n", chainsThroughput(input, 25));
    std::printf("filter_scalar_sos_block100k %.6g samples/s\n", scalarSosThroughput(input, 100000));
}

// Our real-input transform and FFTW's (fftwf_plan_dft_r2c_1d, FFTW_PATIENT,
// out of place, aligned buffers) on the same samples. Batches of the two
// alternate, so a change of machine load falls on both alike; the figures are
// the medians of the per-transform times of 31 batches.
struct FftFigures
{
    double ours = 0;
    double fftw = 0; // 0 when FFTW is not installed
};

FftFigures fftNanoseconds(int n, FftSimd simd)
{
    const auto sig = makeSignal(1, n, Rate);
    RealFftPlan plan;
    plan.init(n, simd);
    FftBuffer input;
    input.resize(size_t(n));
    std::copy_n(sig[0].data(), n, input.data());
    FftBuffer re;
    FftBuffer im;
    re.resize(size_t(plan.bins()));
    im.resize(size_t(plan.bins()));
    const int repeats = std::max(8, (1 << 22) / n);
    auto batch = [repeats](auto&& transform) {
        const auto start = Clock::now();
        for (int r = 0; r < repeats; ++r)
            transform();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / repeats;
    };
    std::vector<double> ours;
    std::vector<double> theirs;
#ifdef KV_BENCH_FFTW
    float* fftwIn = fftwf_alloc_real(size_t(n));
    fftwf_complex* fftwOut = fftwf_alloc_complex(size_t(n / 2 + 1));
    // Planning overwrites the input, so it is filled afterwards.
    fftwf_plan fftw = fftwf_plan_dft_r2c_1d(n, fftwIn, fftwOut, FFTW_PATIENT);
    std::copy_n(sig[0].data(), n, fftwIn);
#endif
    for (int round = 0; round < 31; ++round) {
        ours.push_back(batch([&] { plan.transform(input.data(), re.data(), im.data()); }));
#ifdef KV_BENCH_FFTW
        theirs.push_back(batch([&] { fftwf_execute(fftw); }));
#endif
    }
#ifdef KV_BENCH_FFTW
    // Both must have computed the same spectrum, or the race means nothing.
    double worst = 0;
    double peak = 0;
    for (int k = 0; k < plan.bins(); ++k) {
        worst = std::max(worst, double(std::hypot(re.data()[k] - fftwOut[k][0], im.data()[k] - fftwOut[k][1])));
        peak = std::max(peak, double(std::hypot(fftwOut[k][0], fftwOut[k][1])));
    }
    if (worst > 1e-5 * peak)
        std::printf("# fft_real_%d: ours differs from FFTW by %g (peak %g)\n", n, worst, peak);
    fftwf_destroy_plan(fftw);
    fftwf_free(fftwIn);
    fftwf_free(fftwOut);
#endif
    return {median(ours), median(theirs)};
}

void printFftFigures()
{
    const FftSimd best = FftKernels::best();
    std::printf("# real-input FFT: ours (%s kernels) vs FFTW %s, median ns per transform\n", FftPlan::simdName(best),
#ifdef KV_BENCH_FFTW
                fftwf_version
#else
                "(not installed: libfftw3-dev)"
#endif
    );
    bool goalHolds = true;
    for (int n : {1024, 4096, 131072}) {
        const FftFigures f = fftNanoseconds(n, best);
        std::printf("fft_real_%d_ours %.6g ns\n", n, f.ours);
        // The baseline kernels every x86-64 processor runs, for comparison.
        for (FftSimd simd : FftPlan::availableSimd()) {
            if (simd != best && simd != FftSimd::Scalar)
                std::printf("fft_real_%d_ours_%s %.6g ns\n", n, FftPlan::simdName(simd), fftNanoseconds(n, simd).ours);
        }
        if (f.fftw <= 0)
            continue;
        const double ratio = f.ours / f.fftw;
        std::printf("fft_real_%d_fftw %.6g ns\n", n, f.fftw);
        std::printf("fft_real_%d_time_ratio %.3g ours/fftw\n", n, ratio);
        std::printf("# fft_real_%d: %s is faster (%.2fx)\n", n, ratio <= 1.0 ? "ours" : "FFTW",
                    ratio <= 1.0 ? 1.0 / ratio : ratio);
        goalHolds = goalHolds && ratio <= 1.5;
    }
#ifdef KV_BENCH_FFTW
    std::printf("# goal, ours at most 1.5x FFTW's time at every size: %s\n", goalHolds ? "met" : "NOT met");
#endif
}

struct SpectrumFigures
{
    double medianMicroseconds = 0;
    double allocationsPerWindow = 0;
};

// One analyser fed in device-sized blocks (25 samples per 100 ms at 250 Hz, 100
// at 1000 Hz) prepared beforehand; each window also gets the band share the
// core asks for. The clock runs per call that completes a window.
SpectrumFigures spectrumWindow(double rate)
{
    SpectrumAnalyzer a;
    for (const RhythmRef& r : DudedeCommon::StandardRhythms())
        a.addRhythm(r.name, r.low, r.high);
    a.setDataFrequency(float(rate));
    a.setSmoothingWindowPercent(10.0f);
    a.setWindowSize(4.0f);
    a.setWindowStep(0.2f);
    const int block = int(rate / 10);
    const int windows = 2000;
    const int samples = a.windowSamples() + a.stepSamples() * windows;
    const auto sig = makeSignal(1, samples, rate);
    std::vector<QList<float>> blocks;
    for (int pos = 0; pos + block <= samples; pos += block)
        blocks.emplace_back(sig[0].begin() + pos, sig[0].begin() + pos + block);
    std::vector<double> times;
    times.reserve(blocks.size());
    // The first windows size the buffers; the count starts after them.
    const size_t warmUp = size_t(a.windowSamples() / block) + 10;
    long long allocations = 0;
    int counted = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const long long before = allocationsSoFar();
        const auto start = Clock::now();
        bool fresh = !a.addDataSample(blocks[b]).isEmpty();
        if (fresh)
            a.calculateCustomRhythm(8.0f, 14.0f);
        const auto end = Clock::now();
        if (fresh && b >= warmUp) {
            times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            allocations += allocationsSoFar() - before;
            ++counted;
        }
    }
    return {median(times), allocationsSoFar() < 0 ? -1.0 : double(allocations) / std::max(counted, 1)};
}

void printSpectrumFigures(double rate)
{
    const SpectrumFigures f = spectrumWindow(rate);
    std::printf("spectrum_rhythms_window_%dHz %.6g us\n", int(rate), f.medianMicroseconds);
    if (f.allocationsPerWindow >= 0)
        std::printf("spectrum_rhythms_window_%dHz_allocations %.3g per_window\n", int(rate), f.allocationsPerWindow);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    printFilterFigures();
    // "bench_dsp filters": the filter figures alone.
    if (argc > 1 && QByteArray(argv[1]) == "filters")
        return 0;
    printFftFigures();
    printSpectrumFigures(250.0);
    printSpectrumFigures(1000.0);
    return 0;
}
