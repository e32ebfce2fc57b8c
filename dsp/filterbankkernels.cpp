// The baseline kernel sets (scalar, and SSE2 on x86-64) and the choice of set.

#define KV_FILTER_TARGET
#include "filterbankkernels_impl.h"

#include <algorithm>
#include <initializer_list>

#if defined(__x86_64__) || defined(_M_X64)
#define KV_FILTER_X86 1
#include <emmintrin.h>
#endif

namespace {

// Together: lane vectors filtered side by side, section by section. SSE2
// takes two: four would need more than its sixteen registers for the
// sections' state. PassVectors and PassStages: the same for a fused pass, and
// its most stages.
template <class V, int Together, int PassVectors, int PassStages>
const FilterBankKernels* kernelsOf(FilterSimd level)
{
    static const FilterBankKernels table {level, V::W, PassStages, &runGroup<V, Together, PassVectors>};
    return &table;
}

#if defined(KV_FILTER_X86)
struct Sse2Lane
{
    static constexpr bool Transposes16 = false;
    using R = __m128d;
    static constexpr int W = 2;
    static R load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, R v) { _mm_storeu_pd(p, v); }
    static R add(R a, R b) { return _mm_add_pd(a, b); }
    static R sub(R a, R b) { return _mm_sub_pd(a, b); }
    static R mul(R a, R b) { return _mm_mul_pd(a, b); }
    static R zero() { return _mm_setzero_pd(); }
    static R loadFloats(const float* p)
    {
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
    }
    static void storeFloats(float* p, R v) { _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(_mm_cvtpd_ps(v))); }
    static R roundToFloat(R v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

    // Four lanes × four samples at a time.
    static void transposeIn(float* tile, float* const* channels, int lanes, int start)
    {
        for (int l0 = 0; l0 < FilterLanes; l0 += 4) {
            for (int t0 = 0; t0 < 8; t0 += 4) {
                __m128 r[4];
                for (int j = 0; j < 4; ++j) {
                    const int l = l0 + j;
                    r[j] = l < lanes && channels[l] ? _mm_loadu_ps(channels[l] + start + t0) : _mm_setzero_ps();
                }
                _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
                for (int j = 0; j < 4; ++j)
                    _mm_store_ps(tile + (t0 + j) * FilterLanes + l0, r[j]);
            }
        }
    }
    static void transposeOut(const float* tile, float* const* channels, int lanes, int start)
    {
        for (int l0 = 0; l0 < lanes; l0 += 4) {
            for (int t0 = 0; t0 < 8; t0 += 4) {
                __m128 r[4];
                for (int j = 0; j < 4; ++j)
                    r[j] = _mm_load_ps(tile + (t0 + j) * FilterLanes + l0);
                _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
                for (int j = 0; j < 4 && l0 + j < lanes; ++j) {
                    if (float* dst = channels[l0 + j])
                        _mm_storeu_ps(dst + start + t0, r[j]);
                }
            }
        }
    }
};

// libgcc's checks include the operating system's saving of the wider registers.
bool processorHasAvx2()
{
#if defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool processorHasAvx512()
{
#if defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}
#endif

} // namespace

const FilterBankKernels* filterScalarKernels()
{
    return kernelsOf<ScalarLane, 4, 1, 3>(FilterSimd::Scalar);
}

const FilterBankKernels* filterSse2Kernels()
{
#if defined(KV_FILTER_X86)
    // Sixteen registers: one stage per pass, two lane vectors side by side.
    return kernelsOf<Sse2Lane, 2, 2, 1>(FilterSimd::Sse2);
#else
    return nullptr;
#endif
}

const FilterBankKernels* FilterBankKernels::forLevel(FilterSimd level)
{
    switch (level) {
    case FilterSimd::Scalar:
        return filterScalarKernels();
    case FilterSimd::Sse2:
        return filterSse2Kernels();
    case FilterSimd::Avx2: {
#if defined(KV_FILTER_X86)
        static const bool usable = processorHasAvx2();
        return usable ? filterAvx2Kernels() : nullptr;
#else
        return nullptr;
#endif
    }
    case FilterSimd::Avx512: {
#if defined(KV_FILTER_X86)
        static const bool usable = processorHasAvx512();
        return usable ? filterAvx512Kernels() : nullptr;
#else
        return nullptr;
#endif
    }
    }
    return nullptr;
}

void FilterBankKernels::plan(const StageKind* kinds, int stageCount, FilterPass* passes, int* passCount) const
{
    // Matched from the end: a chain ends with its notches, the stages with the
    // shortest recursions, which pair with the stage before them rather than
    // run alone (one recursion per sample cannot keep the units busy).
    int n = 0;
    for (int end = stageCount; end > 0;) {
        FilterPass pass; // section by section, unless a shape fits
        pass.firstStage = end - 1;
        for (int shape = 0; shape < FilterPassShapeCount; ++shape) {
            const FilterPassShape& s = FilterPassShapes[shape];
            if (s.stageCount > passStages || s.stageCount > end || (pass.shape >= 0 && s.stageCount <= pass.stageCount))
                continue;
            bool fits = true;
            for (int j = 0; j < s.stageCount && fits; ++j)
                fits = kinds[end - s.stageCount + j] == s.kinds[size_t(j)];
            if (fits) {
                pass.shape = shape;
                pass.stageCount = s.stageCount;
                pass.firstStage = end - s.stageCount;
            }
        }
        if (pass.shape < 0 && n > 0 && passes[n - 1].shape < 0) {
            // Stages run section by section share one pass (one widening).
            --passes[n - 1].firstStage;
            ++passes[n - 1].stageCount;
        } else {
            passes[n++] = pass;
        }
        end = pass.firstStage;
    }
    std::reverse(passes, passes + n);
    *passCount = n;
}

FilterSimd FilterBankKernels::best()
{
    for (FilterSimd level : {FilterSimd::Avx512, FilterSimd::Avx2, FilterSimd::Sse2}) {
        if (forLevel(level))
            return level;
    }
    return FilterSimd::Scalar;
}
