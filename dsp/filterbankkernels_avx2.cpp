// The AVX2 kernel set (four double lanes). Only this file's functions carry the
// target attribute, and all of them have internal linkage, so nothing here
// runs unless FilterBankKernels::forLevel found the instructions on the
// processor. No fused multiply-add: the sums round as the scalar filters do.

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#define KV_FILTER_TARGET __attribute__((target("avx2")))
#define KV_FILTER_AVX_TRANSPOSE 1
#include "filterbankkernels_impl.h"

#include <immintrin.h>

namespace {

struct Avx2Lane
{
    static constexpr bool Transposes16 = false;
    using R = __m256d;
    static constexpr int W = 4;
    KV_FILTER_TARGET static R load(const double* p) { return _mm256_loadu_pd(p); }
    KV_FILTER_TARGET static void store(double* p, R v) { _mm256_storeu_pd(p, v); }
    KV_FILTER_TARGET static R add(R a, R b) { return _mm256_add_pd(a, b); }
    KV_FILTER_TARGET static R sub(R a, R b) { return _mm256_sub_pd(a, b); }
    KV_FILTER_TARGET static R mul(R a, R b) { return _mm256_mul_pd(a, b); }
    KV_FILTER_TARGET static R zero() { return _mm256_setzero_pd(); }
    KV_FILTER_TARGET static R loadFloats(const float* p) { return _mm256_cvtps_pd(_mm_load_ps(p)); }
    KV_FILTER_TARGET static void storeFloats(float* p, R v) { _mm_store_ps(p, _mm256_cvtpd_ps(v)); }
    KV_FILTER_TARGET static R roundToFloat(R v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    KV_FILTER_TARGET static void transposeIn(float* tile, float* const* channels, int lanes, int start)
    {
        transposeIn8(tile, channels, lanes, start);
    }
    KV_FILTER_TARGET static void transposeOut(const float* tile, float* const* channels, int lanes, int start)
    {
        transposeOut8(tile, channels, lanes, start);
    }
};

} // namespace

const FilterBankKernels* filterAvx2Kernels()
{
    // Sixteen registers: one stage per pass, both lane vectors of a group of
    // eight side by side.
    static const FilterBankKernels table {FilterSimd::Avx2, Avx2Lane::W, 1, &runGroup<Avx2Lane, 2, 2>};
    return &table;
}

#else

#include "filterbankkernels.h"

const FilterBankKernels* filterAvx2Kernels()
{
    return nullptr;
}

#endif
