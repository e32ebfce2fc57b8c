#pragma once

// The filter loops, written once over a vector type V and compiled by each
// kernel translation unit for its own instruction set. That unit defines
// KV_FILTER_TARGET (the function attribute selecting the instruction set,
// empty for the baseline) and its vector type before including this file;
// every function here has internal linkage, so the sets never mix at link time.
//
// V provides: R (W doubles), W, load/store (unaligned doubles), add, sub, mul,
// zero, loadFloats/storeFloats (W floats widened / rounded), roundToFloat (to
// the nearest float and back), and transposeIn/transposeOut, which move a
// tile of FilterLanes channels × TileSamples samples between the caller's
// planar channels and the lane-major tile.

#include "filterbankkernels.h"

#include <algorithm>

namespace {

constexpr int TileSamples = 8;

// Planar channels to the lane-major tile for the samples [start, start + count)
// (count ≤ TileSamples); lanes without a channel read zero.
KV_FILTER_TARGET inline void gatherScalar(float* tile, float* const* channels, int lanes, int start, int count)
{
    for (int l = 0; l < lanes; ++l) {
        const float* src = channels[l];
        for (int t = 0; t < count; ++t)
            tile[t * FilterLanes + l] = src ? src[start + t] : 0.0f;
    }
}

KV_FILTER_TARGET inline void scatterScalar(const float* tile, float* const* channels, int lanes, int start, int count)
{
    for (int l = 0; l < lanes; ++l) {
        float* dst = channels[l];
        if (!dst)
            continue;
        for (int t = 0; t < count; ++t)
            dst[start + t] = tile[t * FilterLanes + l];
    }
}

// One sample of one lane vector through every stage of the chain. The order
// of every product and sum is IIRFilter::sectionStep's (Cascade) and
// FIRfilter::InternalProcess's (RoundedSections).
template <class V>
KV_FILTER_TARGET inline typename V::R chainStep(const FilterGroupData& g, int lane0, typename V::R x)
{
    using R = typename V::R;
    constexpr int L = FilterLanes;
    for (int k = 0; k < g.stageCount; ++k) {
        const FilterStage& stage = g.stages[k];
        const int end = stage.firstSection + stage.sectionCount;
        if (stage.form == FilterStage::Cascade) {
            for (int s = stage.firstSection; s < end; ++s) {
                const double* c = g.coefficients + s * 5 * L + lane0;
                double* h = g.state + s * 4 * L + lane0;
                const R x1 = V::load(h);
                const R x2 = V::load(h + L);
                const R y1 = V::load(h + 2 * L);
                const R y2 = V::load(h + 3 * L);
                R acc = V::mul(x, V::load(c));
                acc = V::add(acc, V::mul(x2, V::load(c + 2 * L)));
                acc = V::add(acc, V::mul(x1, V::load(c + L)));
                acc = V::sub(acc, V::mul(y2, V::load(c + 4 * L)));
                acc = V::sub(acc, V::mul(y1, V::load(c + 3 * L)));
                V::store(h, x);
                V::store(h + L, x1);
                V::store(h + 2 * L, acc);
                V::store(h + 3 * L, y1);
                x = acc;
            }
            if (stage.hasGain)
                x = V::mul(x, V::load(g.gains + stage.gainIndex * L + lane0));
            x = V::roundToFloat(x);
        } else {
            for (int s = stage.firstSection; s < end; ++s) {
                const double* c = g.coefficients + s * 5 * L + lane0;
                double* h = g.state + s * 4 * L + lane0;
                const R x1 = V::load(h);
                const R x2 = V::load(h + L);
                const R y1 = V::load(h + 2 * L);
                const R y2 = V::load(h + 3 * L);
                R acc = V::add(V::zero(), V::mul(V::load(c), x));
                acc = V::add(acc, V::mul(V::load(c + L), x1));
                acc = V::add(acc, V::mul(V::load(c + 2 * L), x2));
                acc = V::add(acc, V::mul(V::load(c + 3 * L), y1));
                acc = V::add(acc, V::mul(V::load(c + 4 * L), y2));
                V::store(h, x);
                V::store(h + L, x1);
                V::store(h + 2 * L, acc);
                V::store(h + 3 * L, y1);
                x = V::roundToFloat(acc);
            }
        }
    }
    return x;
}

template <class V>
KV_FILTER_TARGET void runGroup(const FilterGroupData& g, float* const* channels, int sampleCount)
{
    constexpr int W = V::W;
    const int vectors = (g.lanesUsed + W - 1) / W;
    alignas(64) float tile[TileSamples * FilterLanes];
    for (int start = 0; start < sampleCount; start += TileSamples) {
        const int count = std::min(TileSamples, sampleCount - start);
        if (count == TileSamples)
            V::transposeIn(tile, channels, g.lanesUsed, start);
        else
            gatherScalar(tile, channels, g.lanesUsed, start, count);
        for (int v = 0; v < vectors; ++v) {
            const int lane0 = v * W;
            for (int t = 0; t < count; ++t) {
                float* p = tile + t * FilterLanes + lane0;
                V::storeFloats(p, chainStep<V>(g, lane0, V::loadFloats(p)));
            }
        }
        if (count == TileSamples)
            V::transposeOut(tile, channels, g.lanesUsed, start);
        else
            scatterScalar(tile, channels, g.lanesUsed, start, count);
    }
}

// The scalar lane: one double.
struct ScalarLane
{
    using R = double;
    static constexpr int W = 1;
    static R load(const double* p) { return *p; }
    static void store(double* p, R v) { *p = v; }
    static R add(R a, R b) { return a + b; }
    static R sub(R a, R b) { return a - b; }
    static R mul(R a, R b) { return a * b; }
    static R zero() { return 0.0; }
    static R loadFloats(const float* p) { return double(*p); }
    static void storeFloats(float* p, R v) { *p = float(v); }
    static R roundToFloat(R v) { return double(float(v)); }
    static void transposeIn(float* tile, float* const* channels, int lanes, int start)
    {
        gatherScalar(tile, channels, lanes, start, TileSamples);
    }
    static void transposeOut(const float* tile, float* const* channels, int lanes, int start)
    {
        scatterScalar(tile, channels, lanes, start, TileSamples);
    }
};

} // namespace

#if defined(KV_FILTER_AVX_TRANSPOSE)
#include <immintrin.h>

namespace {

// In place transpose of eight rows of eight floats.
KV_FILTER_TARGET inline void transpose8(__m256* r)
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

KV_FILTER_TARGET inline void transposeIn8(float* tile, float* const* channels, int lanes, int start)
{
    static_assert(TileSamples == 8 && FilterLanes == 8, "one 8 x 8 transpose per tile");
    __m256 r[8];
    for (int l = 0; l < 8; ++l)
        r[l] = l < lanes && channels[l] ? _mm256_loadu_ps(channels[l] + start) : _mm256_setzero_ps();
    transpose8(r);
    for (int t = 0; t < 8; ++t)
        _mm256_store_ps(tile + t * 8, r[t]);
}

KV_FILTER_TARGET inline void transposeOut8(const float* tile, float* const* channels, int lanes, int start)
{
    __m256 r[8];
    for (int t = 0; t < 8; ++t)
        r[t] = _mm256_load_ps(tile + t * 8);
    transpose8(r);
    for (int l = 0; l < lanes; ++l) {
        if (channels[l])
            _mm256_storeu_ps(channels[l] + start, r[l]);
    }
}

} // namespace
#endif
