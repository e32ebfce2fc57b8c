// The AVX-512F kernel set (eight double lanes). Only this file's functions
// carry the target attribute, and all of them have internal linkage, so
// nothing here runs unless FilterBankKernels::forLevel found the instructions
// on the processor. No fused multiply-add: the sums round as the scalar filters do.

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#define KV_FILTER_TARGET __attribute__((target("avx512f")))
#define KV_FILTER_AVX_TRANSPOSE 1
#include "filterbankkernels_impl.h"

#include <immintrin.h>

namespace {

// Element i of a two-register permutation: element `element` of the first
// register (second when `second`).
constexpr int pick(bool second, int element)
{
    return (second ? 16 : 0) + element;
}

// Sixteen samples of the eight channels between planar rows (one register of
// sixteen floats per channel) and the lane-major tile (one register per two
// samples), in three rounds of eight two-register permutations: pairs, then
// fours, then eights of channels side by side (and back).
struct Transpose16
{
    alignas(64) int in[6][16];
    alignas(64) int out[6][16];
};

constexpr Transpose16 transpose16Indices()
{
    Transpose16 x {};
    for (int j = 0; j < 16; ++j) {
        // In: round 1, channels 2p and 2p + 1 at 2s + c, samples 0-7 / 8-15.
        x.in[0][j] = pick(j & 1, j >> 1);
        x.in[1][j] = pick(j & 1, 8 + (j >> 1));
        // Round 2, four channels at 4s + c, samples 0-3 / 4-7 of a half.
        x.in[2][j] = pick((j & 3) >= 2, 2 * (j >> 2) + (j & 1));
        x.in[3][j] = pick((j & 3) >= 2, 2 * ((j >> 2) + 4) + (j & 1));
        // Round 3, eight channels at 8s + c, samples 0-1 / 2-3 of a quarter.
        x.in[4][j] = pick((j & 7) >= 4, 4 * (j >> 3) + (j & 3));
        x.in[5][j] = pick((j & 7) >= 4, 4 * ((j >> 3) + 2) + (j & 3));
        // Out: channels 0-3 / 4-7 of samples 4k-4k+3 from two tile registers.
        x.out[0][j] = pick((j >> 2) >= 2, 8 * ((j >> 2) & 1) + (j & 3));
        x.out[1][j] = pick((j >> 2) >= 2, 8 * ((j >> 2) & 1) + 4 + (j & 3));
        // Channels 4q + 2e, + 1 of samples 8h-8h+7.
        x.out[2][j] = pick((j >> 1) >= 4, 4 * ((j >> 1) & 3) + (j & 1));
        x.out[3][j] = pick((j >> 1) >= 4, 4 * ((j >> 1) & 3) + 2 + (j & 1));
        // One channel's sixteen samples.
        x.out[4][j] = pick(j >= 8, 2 * (j & 7));
        x.out[5][j] = pick(j >= 8, 2 * (j & 7) + 1);
    }
    return x;
}

alignas(64) constexpr Transpose16 Transpose16Indices = transpose16Indices();

KV_FILTER_TARGET inline __m512i transposeIndex(const int* i)
{
    return _mm512_load_si512(i);
}

KV_FILTER_TARGET inline void transposeIn16(float* tile, float* const* channels, int lanes, int start)
{
    static_assert(FilterLanes == 8, "eight channels per tile row");
    const Transpose16& x = Transpose16Indices;
    __m512 r[8];
    for (int l = 0; l < 8; ++l)
        r[l] = l < lanes && channels[l] ? _mm512_loadu_ps(channels[l] + start) : _mm512_setzero_ps();
    __m512 a[8];
    const __m512i i0 = transposeIndex(x.in[0]), i1 = transposeIndex(x.in[1]);
    for (int p = 0; p < 4; ++p) {
        a[2 * p] = _mm512_permutex2var_ps(r[2 * p], i0, r[2 * p + 1]);
        a[2 * p + 1] = _mm512_permutex2var_ps(r[2 * p], i1, r[2 * p + 1]);
    }
    // b[4q + 2h + k]: channels 4q..4q+3, samples 8h + 4k .. + 3.
    __m512 b[8];
    const __m512i i2 = transposeIndex(x.in[2]), i3 = transposeIndex(x.in[3]);
    for (int q = 0; q < 2; ++q) {
        for (int h = 0; h < 2; ++h) {
            b[4 * q + 2 * h] = _mm512_permutex2var_ps(a[4 * q + h], i2, a[4 * q + 2 + h]);
            b[4 * q + 2 * h + 1] = _mm512_permutex2var_ps(a[4 * q + h], i3, a[4 * q + 2 + h]);
        }
    }
    const __m512i i4 = transposeIndex(x.in[4]), i5 = transposeIndex(x.in[5]);
    for (int k = 0; k < 4; ++k) {
        _mm512_store_ps(tile + 4 * k * 8, _mm512_permutex2var_ps(b[k], i4, b[4 + k]));
        _mm512_store_ps(tile + (4 * k + 2) * 8, _mm512_permutex2var_ps(b[k], i5, b[4 + k]));
    }
}

KV_FILTER_TARGET inline void transposeOut16(const float* tile, float* const* channels, int lanes, int start)
{
    const Transpose16& x = Transpose16Indices;
    __m512 t[8];
    for (int m = 0; m < 8; ++m)
        t[m] = _mm512_load_ps(tile + 2 * m * 8);
    // c[4q + k]: channels 4q..4q+3, samples 4k .. 4k + 3.
    __m512 c[8];
    const __m512i o0 = transposeIndex(x.out[0]), o1 = transposeIndex(x.out[1]);
    for (int k = 0; k < 4; ++k) {
        c[k] = _mm512_permutex2var_ps(t[2 * k], o0, t[2 * k + 1]);
        c[4 + k] = _mm512_permutex2var_ps(t[2 * k], o1, t[2 * k + 1]);
    }
    // p[4q + 2h + e]: channels 4q + 2e, + 1 of samples 8h .. 8h + 7.
    __m512 p[8];
    const __m512i o2 = transposeIndex(x.out[2]), o3 = transposeIndex(x.out[3]);
    for (int q = 0; q < 2; ++q) {
        for (int h = 0; h < 2; ++h) {
            p[4 * q + 2 * h] = _mm512_permutex2var_ps(c[4 * q + 2 * h], o2, c[4 * q + 2 * h + 1]);
            p[4 * q + 2 * h + 1] = _mm512_permutex2var_ps(c[4 * q + 2 * h], o3, c[4 * q + 2 * h + 1]);
        }
    }
    const __m512i o4 = transposeIndex(x.out[4]), o5 = transposeIndex(x.out[5]);
    for (int q = 0; q < 2; ++q) {
        for (int e = 0; e < 2; ++e) {
            const __m512 lo = p[4 * q + e];
            const __m512 hi = p[4 * q + 2 + e];
            const int l = 4 * q + 2 * e;
            if (l < lanes && channels[l])
                _mm512_storeu_ps(channels[l] + start, _mm512_permutex2var_ps(lo, o4, hi));
            if (l + 1 < lanes && channels[l + 1])
                _mm512_storeu_ps(channels[l + 1] + start, _mm512_permutex2var_ps(lo, o5, hi));
        }
    }
}

struct Avx512Lane
{
    static constexpr bool Transposes16 = true;
    using R = __m512d;
    static constexpr int W = 8;
    KV_FILTER_TARGET static R load(const double* p) { return _mm512_loadu_pd(p); }
    KV_FILTER_TARGET static void store(double* p, R v) { _mm512_storeu_pd(p, v); }
    KV_FILTER_TARGET static R add(R a, R b) { return _mm512_add_pd(a, b); }
    KV_FILTER_TARGET static R sub(R a, R b) { return _mm512_sub_pd(a, b); }
    KV_FILTER_TARGET static R mul(R a, R b) { return _mm512_mul_pd(a, b); }
    KV_FILTER_TARGET static R zero() { return _mm512_setzero_pd(); }
    KV_FILTER_TARGET static R loadFloats(const float* p) { return _mm512_cvtps_pd(_mm256_load_ps(p)); }
    KV_FILTER_TARGET static void storeFloats(float* p, R v) { _mm256_store_ps(p, _mm512_cvtpd_ps(v)); }
    KV_FILTER_TARGET static R roundToFloat(R v) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(v)); }
    KV_FILTER_TARGET static void transposeIn(float* tile, float* const* channels, int lanes, int start)
    {
        transposeIn8(tile, channels, lanes, start);
    }
    KV_FILTER_TARGET static void transposeOut(const float* tile, float* const* channels, int lanes, int start)
    {
        transposeOut8(tile, channels, lanes, start);
    }
    KV_FILTER_TARGET static void transposeIn16(float* tile, float* const* channels, int lanes, int start)
    {
        ::transposeIn16(tile, channels, lanes, start);
    }
    KV_FILTER_TARGET static void transposeOut16(const float* tile, float* const* channels, int lanes, int start)
    {
        ::transposeOut16(tile, channels, lanes, start);
    }
};

} // namespace

const FilterBankKernels* filterAvx512Kernels()
{
    // Thirty-two registers hold two stages' state; one vector per group of
    // eight. Three stages in a pass measured slower than a pass of two and a
    // pass of one (the default chain: high-pass; low-pass with notch).
    static const FilterBankKernels table {FilterSimd::Avx512, Avx512Lane::W, 2, &runGroup<Avx512Lane, 1, 1>};
    return &table;
}

#else

#include "filterbankkernels.h"

const FilterBankKernels* filterAvx512Kernels()
{
    return nullptr;
}

#endif
