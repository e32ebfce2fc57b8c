// The baseline kernel sets (scalar, and SSE2 on x86-64) and the choice of set.

#define KV_FFT_TARGET
#include "fftkernels_impl.h"

#include <initializer_list>

#if defined(__x86_64__) || defined(_M_X64)
// Gates the SSE2 lane type, the processor probe and the AVX2 lookup; elsewhere the Sse2 and Avx2
// levels give nullptr, and best() falls back to Scalar.
#define KV_FFT_X86 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#endif

namespace {

template <class V>
const FftKernels* kernelsOf(FftSimd level)
{
    // There is one static table per lane type, built on the first call and alive for the whole
    // program; level matters only on that first call. ScalarLane serves as the tail and
    // small-stage type.
    static const FftKernels table {level,
                                   V::W,
                                   &transformSplit<V, ScalarLane>,
                                   &realPost<V, ScalarLane>,
                                   &magnitudes<V, ScalarLane>,
                                   &scale<V, ScalarLane>,
                                   &offsetScale<V, ScalarLane>,
                                   &offsetWeighScale<V, ScalarLane>};
    return &table;
}

#if defined(KV_FFT_X86)
// With W = 4 there is no loadPairs or storePairs4, so a stride-2 stage runs on ScalarLane.
struct Sse2Lane
{
    using R = __m128;
    static constexpr int W = 4;
    static R load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, R v) { _mm_storeu_ps(p, v); }
    static R set1(float v) { return _mm_set1_ps(v); }
    static R add(R a, R b) { return _mm_add_ps(a, b); }
    static R sub(R a, R b) { return _mm_sub_ps(a, b); }
    static R mul(R a, R b) { return _mm_mul_ps(a, b); }
    // This is a separate multiply and add, rounded twice, whereas the AVX2 set fuses them, so
    // results may differ in the last bits between levels.
    static R mulAdd(R a, R b, R c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static R mulSub(R a, R b, R c) { return _mm_sub_ps(_mm_mul_ps(a, b), c); }
    static R reverse(R v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static R div(R a, R b) { return _mm_div_ps(a, b); }
    static R sqrt(R v) { return _mm_sqrt_ps(v); }
    // The low two lanes and then the high two (movehl) are widened to double, multiplied and
    // narrowed, then joined by movelh. This matches the scalar float(double(v)·factor) lane by
    // lane.
    static R scaleInDouble(R v, double factor)
    {
        const __m128d f = _mm_set1_pd(factor);
        const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v), f));
        const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), f));
        return _mm_movelh_ps(lo, hi);
    }
    static R weighInDouble(R v, const double* w)
    {
        const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v), _mm_loadu_pd(w)));
        const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), _mm_loadu_pd(w + 2)));
        return _mm_movelh_ps(lo, hi);
    }
    static void loadInterleaved(const float* p, R& re, R& im)
    {
        const R lo = _mm_loadu_ps(p);
        const R hi = _mm_loadu_ps(p + 4);
        // From r0 i0 r1 i1 | r2 i2 r3 i3, the even positions give r0..r3 and the odd positions
        // give i0..i3.
        re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void storeTransposed4(float* p, R a, R b, R c, R d)
    {
        // After the transpose, p[4k + j] = v_j[k].
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(p, a);
        _mm_storeu_ps(p + 4, b);
        _mm_storeu_ps(p + 8, c);
        _mm_storeu_ps(p + 12, d);
    }
};

bool processorHasAvx2Fma()
{
#if defined(_MSC_VER) && !defined(__clang__)
    int r[4];
    __cpuid(r, 0);
    // Leaf 7, queried below for AVX2, exists only if the highest leaf is at least 7.
    if (r[0] < 7)
        return false;
    __cpuid(r, 1);
    // Leaf 1 ECX: bit 12 is FMA, 27 is OSXSAVE and 28 is AVX. XCR0 bits 1 and 2 (XMM and YMM
    // state) form the mask 6.
    const bool fma = (r[2] & (1 << 12)) != 0;
    const bool osxsave = (r[2] & (1 << 27)) != 0;
    const bool avx = (r[2] & (1 << 28)) != 0;
    // The operating system must save the upper halves of the registers.
    if (!fma || !osxsave || !avx || (_xgetbv(0) & 6) != 6)
        return false;
    // Leaf 7, subleaf 0, EBX bit 5 is AVX2.
    __cpuidex(r, 7, 0);
    return (r[1] & (1 << 5)) != 0;
#else
    // libgcc's check includes the operating system's register saving.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
}
#endif

} // namespace

const FftKernels* fftScalarKernels()
{
    return kernelsOf<ScalarLane>(FftSimd::Scalar);
}

const FftKernels* fftSse2Kernels()
{
#if defined(KV_FFT_X86)
    return kernelsOf<Sse2Lane>(FftSimd::Sse2);
#else
    return nullptr;
#endif
}

const FftKernels* FftKernels::forLevel(FftSimd level)
{
    switch (level) {
    case FftSimd::Scalar:
        return fftScalarKernels();
    case FftSimd::Sse2:
        return fftSse2Kernels();
    case FftSimd::Avx2: {
#if defined(KV_FFT_X86)
        // Probed once, on the first Avx2 request; later calls reuse the result.
        static const bool usable = processorHasAvx2Fma();
        return usable ? fftAvx2Kernels() : nullptr;
#else
        return nullptr;
#endif
    }
    }
    // Reached only for a value outside the enum's three names.
    return nullptr;
}

FftSimd FftKernels::best()
{
    // Widest first; Scalar is always available, so it is only the fallback.
    for (FftSimd level : {FftSimd::Avx2, FftSimd::Sse2}) {
        if (forLevel(level))
            return level;
    }
    return FftSimd::Scalar;
}
