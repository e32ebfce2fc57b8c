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
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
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
// II, the gains folded into each cascade's first section). A figure is samples
// per second over all channels for the whole signal; every run starts from the
// same input (copied outside the clock).
//
// "bench_dsp filters" prints the median and the best of FilterRounds rounds;
// "bench_dsp filter-rounds" runs one round per line "round" read from its
// input (answering with the figures and "end"), so that tools/bench_dsp.py
// can alternate its scipy rounds with ours in one run.
constexpr double FilterRate = 1000.0;
constexpr int FilterSamples = 300000; // 5 minutes, three blocks of 100 k
constexpr int FilterRounds = 9;

QList<MontageChannel> defaultMontage(int channels)
{
    MontageChannel c(QStringLiteral("c"), 0, -1, 40.0, 2.0, 50.0, 1, 1, 0);
    c.hpOrder = 4;
    c.lpOrder = 4;
    return QList<MontageChannel>(channels, c);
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

// One way of filtering the whole signal, in place; state is kept between runs.
struct FilterKernel
{
    std::string name;
    std::function<void(float* const*)> run;
};

std::vector<FilterKernel> filterKernels()
{
    std::vector<FilterKernel> kernels;
    auto bank = [&](FilterSimd simd, int block, bool useFir, std::string name) {
        auto b = std::make_shared<FilterBank>(defaultMontage(Channels), float(FilterRate), useFir);
        b->setSimd(simd);
        kernels.push_back({std::move(name), [b, block](float* const* ch) {
                               std::array<float*, Channels> at {};
                               for (int pos = 0; pos < FilterSamples; pos += block) {
                                   const int n = std::min(block, FilterSamples - pos);
                                   for (int c = 0; c < Channels; ++c)
                                       at[size_t(c)] = ch[c] + pos;
                                   b->process(at.data(), Channels, n);
                               }
                           }});
    };
    for (FilterSimd simd : FilterBank::availableSimd()) {
        const std::string name = FilterBank::simdName(simd);
        bank(simd, 25, false, "filter_bank_" + name + "_block25");
        bank(simd, 100000, false, "filter_bank_" + name + "_block100k");
    }
    const FilterSimd best = FilterBankKernels::best();
    bank(best, 25, true, std::string("filter_bank_fir_") + FilterBank::simdName(best) + "_block25");

    using Chains = std::vector<QList<AbstractFilter*>>;
    std::shared_ptr<Chains> chains(new Chains, [](Chains* c) {
        for (QList<AbstractFilter*>& chain : *c)
            qDeleteAll(chain);
        delete c;
    });
    for (const MontageChannel& m : defaultMontage(Channels))
        chains->push_back(FilterChain::build(m, float(FilterRate), false));
    kernels.push_back({"filter_chains_block25", [chains](float* const* ch) {
                           for (int pos = 0; pos < FilterSamples; pos += 25) {
                               const int n = std::min(25, FilterSamples - pos);
                               for (int c = 0; c < Channels; ++c) {
                                   for (AbstractFilter* f : (*chains)[size_t(c)])
                                       f->Process(ch[c] + pos, n);
                               }
                           }
                       }});

    auto sos = std::make_shared<std::vector<std::array<double, 5>>>(defaultSections());
    auto zi = std::make_shared<std::vector<std::array<double, 2>>>(size_t(Channels) * sos->size(),
                                                                    std::array<double, 2> {0.0, 0.0});
    kernels.push_back({"filter_scalar_sos_block100k", [sos, zi](float* const* ch) {
                           const size_t sections = sos->size();
                           for (int pos = 0; pos < FilterSamples; pos += 100000) {
                               const int n = std::min(100000, FilterSamples - pos);
                               for (int c = 0; c < Channels; ++c) {
                                   float* x = ch[c] + pos;
                                   std::array<double, 2>* z = &(*zi)[size_t(c) * sections];
                                   for (int i = 0; i < n; ++i) {
                                       double v = x[i];
                                       for (size_t s = 0; s < sections; ++s) {
                                           const auto& q = (*sos)[s];
                                           const double y = q[0] * v + z[s][0];
                                           z[s][0] = q[1] * v - q[3] * y + z[s][1];
                                           z[s][1] = q[2] * v - q[4] * y;
                                           v = y;
                                       }
                                       x[i] = float(v);
                                   }
                               }
                           }
                       }});
    // KV_BENCH_FILTER: only the kernels whose names contain it (profiling one).
    if (const char* only = std::getenv("KV_BENCH_FILTER")) {
        std::erase_if(kernels, [only](const FilterKernel& k) { return k.name.find(only) == std::string::npos; });
    }
    return kernels;
}

// One run of every kernel on the same input; samples per second each.
std::vector<double> filterRound(std::vector<FilterKernel>& kernels, const std::vector<std::vector<float>>& input,
                                std::vector<std::vector<float>>& work)
{
    std::vector<float*> ptrs;
    for (auto& ch : work)
        ptrs.push_back(ch.data());
    std::vector<double> figures;
    for (FilterKernel& k : kernels) {
        for (size_t c = 0; c < work.size(); ++c)
            std::copy(input[c].begin(), input[c].end(), work[c].begin());
        figures.push_back(double(Channels) * FilterSamples / secondsOf([&] { k.run(ptrs.data()); }));
    }
    return figures;
}

// The core's clock: a chain of dependent integer additions (one per cycle),
// the fastest of several tries. 0 where it cannot be measured.
double clockHz()
{
#if defined(__x86_64__) && defined(__GNUC__)
    double best = 0;
    for (int k = 0; k < 7; ++k) {
        long n = 50000000;
        long x = 0;
        const long step = 3;
        const double s = secondsOf([&] {
            asm volatile("1:\n\t"
                         "add %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\t"
                         "add %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\tadd %2, %0\n\t"
                         "sub $8, %1\n\tjnz 1b"
                         : "+r"(x), "+r"(n)
                         : "r"(step));
        });
        best = std::max(best, 50000000 / s);
    }
    return best;
#else
    return 0;
#endif
}

// The multiply-add limit of one core for the default chain, per instruction
// set. The chain as the single-channel filters define it: four Butterworth
// sections and a notch section of 5 products and 4 sums each, and the two
// Butterworth gains: 27 products and 20 sums per sample, each rounded on its
// own (no fused multiply-add). This processor (Golden Cove cores) issues per
// cycle 3 products or sums of 256 bits or fewer (products on 2 ports, sums on
// 2, 3 ports in all) and 2 of 512 bits, so the limit is ports x lanes x clock
// / 47 ("filter_limit_<set>"). The fused passes skip the 9 products known bit
// for bit (x·1 twice in each Butterworth section; the notch's x2·b2, the x·b0
// of two samples before) but must round each stage's output to float: 3
// conversions to float and 3 back per sample, 2 micro-operations each on the
// same ports, so they issue 18 + 20 + 12 = 50 ("filter_limit_<set>_passes").
// Transposing the channels into lanes and back comes on top of either.
void printFilterLimits()
{
    const double hz = clockHz();
    if (hz <= 0)
        return;
    std::printf("# core clock %.3g GHz (dependent additions); multiply-add limits of one core for the default chain\n",
                hz / 1e9);
    struct Isa
    {
        const char* name;
        int lanes;
        int ports;
    };
    for (const Isa& isa : {Isa {"sse2", 2, 3}, Isa {"avx2", 4, 3}, Isa {"avx512", 8, 2}}) {
        std::printf("filter_limit_%s %.4g samples/s\n", isa.name, hz * isa.ports * isa.lanes / 47.0);
        std::printf("filter_limit_%s_passes %.4g samples/s\n", isa.name, hz * isa.ports * isa.lanes / 50.0);
    }
}

void printFilterFigures()
{
    const auto input = makeSignal(Channels, FilterSamples, FilterRate);
    auto work = input;
    auto kernels = filterKernels();
    std::vector<std::vector<double>> figures(kernels.size());
    for (int round = 0; round < FilterRounds; ++round) {
        const std::vector<double> r = filterRound(kernels, input, work);
        for (size_t k = 0; k < r.size(); ++k)
            figures[k].push_back(r[k]);
    }
    std::printf("# filter chain, 8 ch x 1000 Hz, hp 2 Hz/4 + lp 40 Hz/4 + notch 50 Hz: samples/s over all channels,"
                " median and best of %d rounds\n",
                FilterRounds);
    std::printf("# widest instruction set here: %s\n", FilterBank::simdName(FilterBankKernels::best()));
    for (size_t k = 0; k < kernels.size(); ++k) {
        std::printf("%s %.6g samples/s\n", kernels[k].name.c_str(), median(figures[k]));
        std::printf("%s_best %.6g samples/s\n", kernels[k].name.c_str(),
                    *std::max_element(figures[k].begin(), figures[k].end()));
    }
    printFilterLimits();
}

// Rounds on request, for tools/bench_dsp.py: "round" runs one, anything else ends.
void serveFilterRounds()
{
    const auto input = makeSignal(Channels, FilterSamples, FilterRate);
    auto work = input;
    auto kernels = filterKernels();
    printFilterLimits();
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) && std::string_view(line).starts_with("round")) {
        const std::vector<double> r = filterRound(kernels, input, work);
        for (size_t k = 0; k < kernels.size(); ++k)
            std::printf("%s %.6g samples/s\n", kernels[k].name.c_str(), r[k]);
        std::printf("end\n");
        std::fflush(stdout);
    }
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
    if (argc > 1 && QByteArray(argv[1]) == "filter-rounds") {
        serveFilterRounds();
        return 0;
    }
    // "bench_dsp filters": the filter figures alone; "bench_dsp others": all but them.
    if (argc < 2 || QByteArray(argv[1]) != "others")
        printFilterFigures();
    if (argc > 1 && QByteArray(argv[1]) == "filters")
        return 0;
    printFftFigures();
    printSpectrumFigures(250.0);
    printSpectrumFigures(1000.0);
    return 0;
}
