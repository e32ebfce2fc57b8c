// The AVX2 + FMA kernel set. Only this file's functions carry the target
// attribute, and all of them have internal linkage, so nothing here runs
// unless FftKernels::forLevel found the instructions on the processor.

#if defined(__x86_64__) || defined(_M_X64)

#if defined(_MSC_VER) && !defined(__clang__)
#define KV_FFT_TARGET
#else
#define KV_FFT_TARGET __attribute__((target("avx2,fma")))
#endif
#include "fftkernels_impl.h"

#include <immintrin.h>

namespace {

struct Avx2Lane
{
    using R = __m256;
    static constexpr int W = 8;
    KV_FFT_TARGET static R load(const float* p) { return _mm256_loadu_ps(p); }
    KV_FFT_TARGET static void store(float* p, R v) { _mm256_storeu_ps(p, v); }
    KV_FFT_TARGET static R set1(float v) { return _mm256_set1_ps(v); }
    KV_FFT_TARGET static R add(R a, R b) { return _mm256_add_ps(a, b); }
    KV_FFT_TARGET static R sub(R a, R b) { return _mm256_sub_ps(a, b); }
    KV_FFT_TARGET static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
    KV_FFT_TARGET static R mulAdd(R a, R b, R c) { return _mm256_fmadd_ps(a, b, c); }
    KV_FFT_TARGET static R mulSub(R a, R b, R c) { return _mm256_fmsub_ps(a, b, c); }
    KV_FFT_TARGET static R reverse(R v)
    {
        return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    KV_FFT_TARGET static R div(R a, R b) { return _mm256_div_ps(a, b); }
    KV_FFT_TARGET static R sqrt(R v) { return _mm256_sqrt_ps(v); }
    KV_FFT_TARGET static R scaleInDouble(R v, double factor)
    {
        const __m256d f = _mm256_set1_pd(factor);
        const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), f));
        const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), f));
        return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    }
    KV_FFT_TARGET static R weighInDouble(R v, const double* w)
    {
        const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_loadu_pd(w)));
        const __m128 hi
            = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), _mm256_loadu_pd(w + 4)));
        return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    }
    KV_FFT_TARGET static void loadInterleaved(const float* p, R& re, R& im)
    {
        const R lo = _mm256_loadu_ps(p); // r0 i0 r1 i1 | r2 i2 r3 i3
        const R hi = _mm256_loadu_ps(p + 8); // r4 i4 r5 i5 | r6 i6 r7 i7
        const R r = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)); // r0 r1 r4 r5 | r2 r3 r6 r7
        const R i = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)));
        im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    // p[4k + j] = v_j[k] for k < 8.
    KV_FFT_TARGET static void storeTransposed4(float* p, R a, R b, R c, R d)
    {
        const R ab0 = _mm256_unpacklo_ps(a, b); // a0 b0 a1 b1 | a4 b4 a5 b5
        const R ab1 = _mm256_unpackhi_ps(a, b); // a2 b2 a3 b3 | a6 b6 a7 b7
        const R cd0 = _mm256_unpacklo_ps(c, d);
        const R cd1 = _mm256_unpackhi_ps(c, d);
        const R k0 = _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(1, 0, 1, 0)); // k = 0 | 4
        const R k1 = _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(3, 2, 3, 2)); // k = 1 | 5
        const R k2 = _mm256_shuffle_ps(ab1, cd1, _MM_SHUFFLE(1, 0, 1, 0)); // k = 2 | 6
        const R k3 = _mm256_shuffle_ps(ab1, cd1, _MM_SHUFFLE(3, 2, 3, 2)); // k = 3 | 7
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(k0, k1, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(k2, k3, 0x20));
        _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(k0, k1, 0x31));
        _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(k2, k3, 0x31));
    }
    // p[0] in the lower four lanes, p[1] in the upper four.
    KV_FFT_TARGET static R loadPairs(const float* p)
    {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(p[0])), _mm_set1_ps(p[1]), 1);
    }
    // Stride 4: the lower halves of v0 .. v3 to p[0 .. 15], the upper ones to p[16 .. 31].
    KV_FFT_TARGET static void storePairs4(float* p, R a, R b, R c, R d)
    {
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(a, b, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(c, d, 0x20));
        _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(a, b, 0x31));
        _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(c, d, 0x31));
    }
};

} // namespace

const FftKernels* fftAvx2Kernels()
{
    static const FftKernels table {FftSimd::Avx2,
                                   Avx2Lane::W,
                                   &transformSplit<Avx2Lane, ScalarLane>,
                                   &realPost<Avx2Lane, ScalarLane>,
                                   &magnitudes<Avx2Lane, ScalarLane>,
                                   &scale<Avx2Lane, ScalarLane>,
                                   &offsetScale<Avx2Lane, ScalarLane>,
                                   &offsetWeighScale<Avx2Lane, ScalarLane>};
    return &table;
}

#else

#include "fftkernels.h"

const FftKernels* fftAvx2Kernels()
{
    return nullptr;
}

#endif
