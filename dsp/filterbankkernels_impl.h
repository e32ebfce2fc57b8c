#pragma once

// The filter loops, written once over a vector type V and compiled by each
// kernel translation unit for its own instruction set. That unit defines
// KV_FILTER_TARGET (the function attribute selecting the instruction set,
// empty for the baseline) and its vector type before including this file;
// every function here has internal linkage, so the sets never mix at link time.
//
// V provides: R (W doubles), W, load/store (unaligned doubles), add, sub, mul,
// zero, loadFloats/storeFloats (W floats widened / rounded), roundToFloat (to
// the nearest float and back), and transposeIn/transposeOut, which move eight
// samples of the FilterLanes channels between the caller's planar channels
// and the lane-major tile (lanes without a channel read zero); where
// Transposes16, transposeIn16/transposeOut16 move sixteen.

#include "filterbankkernels.h"
#include "filterbankkernels_passes.h"

#include <algorithm>

namespace {

// Samples per tile: the lanes' samples of one tile go through the chain pass
// by pass, each pass keeping its state and coefficients in registers.
constexpr int TileSamples = 128;

// Planar channels to the lane-major tile for the samples [start, start + count)
// (count ≤ TileSamples); lanes without a channel read zero.
KV_FILTER_TARGET inline void gatherScalar(float* tile, float* const* channels, int lanes, int start, int count)
{
    for (int l = 0; l < FilterLanes; ++l) {
        const float* src = l < lanes ? channels[l] : nullptr;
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

// What a section loop does with its output before storing it.
enum class Finish {
    None, // the next section of the cascade takes it as it is
    Round, // the filter's float output
    GainRound // the cascade's gain, then the filter's float output
};

// One section over count samples of NV lane vectors from lane lane0 of the
// tile d, in place. The order of every product and sum is
// IIRFilter::sectionStep's (Cascade) or FIRfilter::InternalProcess's
// (RoundedSections); the state lives in registers for the whole tile.
template <class V, int NV, FilterStage::Form Form, Finish F>
KV_FILTER_TARGET inline void sectionLoop(double* d, int count, int lane0, const double* c, double* h, const double* gain)
{
    using R = typename V::R;
    constexpr int L = FilterLanes;
    constexpr int W = V::W;
    R k0[NV], k1[NV], k2[NV], k3[NV], k4[NV], g[NV], x1[NV], x2[NV], y1[NV], y2[NV];
    for (int v = 0; v < NV; ++v) {
        const int o = lane0 + v * W;
        k0[v] = V::load(c + o);
        k1[v] = V::load(c + L + o);
        k2[v] = V::load(c + 2 * L + o);
        k3[v] = V::load(c + 3 * L + o);
        k4[v] = V::load(c + 4 * L + o);
        g[v] = F == Finish::GainRound ? V::load(gain + o) : V::zero();
        x1[v] = V::load(h + o);
        x2[v] = V::load(h + L + o);
        y1[v] = V::load(h + 2 * L + o);
        y2[v] = V::load(h + 3 * L + o);
    }
    for (int t = 0; t < count; ++t) {
        double* p = d + t * L + lane0;
        for (int v = 0; v < NV; ++v) {
            const R x = V::load(p + v * W);
            R acc;
            if constexpr (Form == FilterStage::Cascade) {
                acc = V::mul(x, k0[v]);
                acc = V::add(acc, V::mul(x2[v], k2[v]));
                acc = V::add(acc, V::mul(x1[v], k1[v]));
                acc = V::sub(acc, V::mul(y2[v], k4[v]));
                acc = V::sub(acc, V::mul(y1[v], k3[v]));
            } else {
                acc = V::add(V::zero(), V::mul(k0[v], x));
                acc = V::add(acc, V::mul(k1[v], x1[v]));
                acc = V::add(acc, V::mul(k2[v], x2[v]));
                acc = V::add(acc, V::mul(k3[v], y1[v]));
                acc = V::add(acc, V::mul(k4[v], y2[v]));
            }
            x2[v] = x1[v];
            x1[v] = x;
            y2[v] = y1[v];
            y1[v] = acc;
            R out = acc;
            if constexpr (F == Finish::GainRound)
                out = V::mul(out, g[v]);
            if constexpr (F != Finish::None)
                out = V::roundToFloat(out);
            V::store(p + v * W, out);
        }
    }
    for (int v = 0; v < NV; ++v) {
        const int o = lane0 + v * W;
        V::store(h + o, x1[v]);
        V::store(h + L + o, x2[v]);
        V::store(h + 2 * L + o, y1[v]);
        V::store(h + 3 * L + o, y2[v]);
    }
}

// Stage k of the chain over one tile of NV lane vectors, section by section.
template <class V, int NV>
KV_FILTER_TARGET inline void stageTile(const FilterGroupData& g, int k, double* d, int count, int lane0)
{
    constexpr int L = FilterLanes;
    const FilterStage& stage = g.stages[k];
    const int last = stage.firstSection + stage.sectionCount - 1;
    const double* gain = g.gains + stage.gainIndex * L;
    for (int s = stage.firstSection; s <= last; ++s) {
        const double* c = g.coefficients + s * 5 * L;
        double* h = g.state + s * 4 * L;
        if (stage.form == FilterStage::RoundedSections)
            sectionLoop<V, NV, FilterStage::RoundedSections, Finish::Round>(d, count, lane0, c, h, gain);
        else if (s < last)
            sectionLoop<V, NV, FilterStage::Cascade, Finish::None>(d, count, lane0, c, h, gain);
        else if (stage.hasGain)
            sectionLoop<V, NV, FilterStage::Cascade, Finish::GainRound>(d, count, lane0, c, h, gain);
        else
            sectionLoop<V, NV, FilterStage::Cascade, Finish::Round>(d, count, lane0, c, h, gain);
    }
}

// The tile's NV lane vectors from lane lane0 widened from float to double.
template <class V>
KV_FILTER_TARGET inline void widen(const float* f, double* d, int count, int lane0, int vectors)
{
    for (int t = 0; t < count; ++t) {
        for (int v = 0; v < vectors; ++v) {
            const int o = t * FilterLanes + lane0 + v * V::W;
            V::store(d + o, V::loadFloats(f + o));
        }
    }
}

template <class V>
KV_FILTER_TARGET inline void narrow(const double* d, float* f, int count, int lane0, int vectors)
{
    for (int t = 0; t < count; ++t) {
        for (int v = 0; v < vectors; ++v) {
            const int o = t * FilterLanes + lane0 + v * V::W;
            V::storeFloats(f + o, V::load(d + o));
        }
    }
}

// Stages [first, first + count) section by section over the tile: widened to
// double, filtered with as many lane vectors together as the group needs, at
// most MaxTogether (the independent recurrences keep the arithmetic units
// busy while each waits for its previous sample), and narrowed back (the
// last stage's output is float-rounded, so nothing is lost).
template <class V, int NV>
KV_FILTER_TARGET inline void stagesTile(const FilterGroupData& g, int first, int stages, double* d, int count,
                                        int lane0)
{
    for (int k = first; k < first + stages; ++k)
        stageTile<V, NV>(g, k, d, count, lane0);
}

template <class V, int MaxTogether>
KV_FILTER_TARGET void stageByStage(const FilterGroupData& g, int first, int stages, float* f, double* d, int count,
                                   int vectors)
{
    constexpr int W = V::W;
    widen<V>(f, d, count, 0, vectors);
    for (int v = 0; v < vectors; v += MaxTogether) {
        const int n = std::min(MaxTogether, vectors - v);
        if constexpr (MaxTogether >= 4) {
            if (n >= 4) {
                stagesTile<V, 4>(g, first, stages, d, count, v * W);
                continue;
            }
        }
        if constexpr (MaxTogether >= 2) {
            if (n >= 2) {
                // Three left: two together, then one.
                stagesTile<V, 2>(g, first, stages, d, count, v * W);
                if (n == 3)
                    stagesTile<V, 1>(g, first, stages, d, count, (v + 2) * W);
                continue;
            }
        }
        stagesTile<V, 1>(g, first, stages, d, count, v * W);
    }
    narrow<V>(d, f, count, 0, vectors);
}

// The group's passes over each tile of its channels: transposed into the
// lane-major float tile, filtered pass by pass, transposed back.
template <class V, int MaxTogether, int PassVectors>
KV_FILTER_TARGET void runGroup(const FilterGroupData& g, float* const* channels, int sampleCount)
{
    constexpr int W = V::W;
    const int vectors = (g.lanesUsed + W - 1) / W;
    alignas(64) float f[TileSamples * FilterLanes];
    alignas(64) double d[TileSamples * FilterLanes];
    const int last = g.passCount - 1;
    for (int start = 0; start < sampleCount; start += TileSamples) {
        const int count = std::min(TileSamples, sampleCount - start);
        // A whole tile of one lane vector whose first and last passes are
        // fused: those passes move the rows in and out themselves.
        bool streamed = false;
        if constexpr (V::Transposes16 && V::W == FilterLanes) {
            streamed = count == TileSamples && last >= 0 && g.passes[0].shape >= 0 && g.passes[last].shape >= 0;
        }
        if (streamed) {
            if constexpr (V::Transposes16 && V::W == FilterLanes) {
                const TileIo io {channels, g.lanesUsed, start};
                for (int p = 0; p <= last; ++p) {
                    const FilterPass& pass = g.passes[p];
                    const size_t shape = size_t(pass.shape);
                    if (p == 0 && p == last)
                        FusedPasses<V, 1, FeedIn | DrainOut>[shape](g, pass.firstStage, f, count, 0, &io);
                    else if (p == 0)
                        FusedPasses<V, 1, FeedIn>[shape](g, pass.firstStage, f, count, 0, &io);
                    else if (p == last)
                        FusedPasses<V, 1, DrainOut>[shape](g, pass.firstStage, f, count, 0, &io);
                    else if (pass.shape >= 0)
                        FusedPasses<V, 1>[shape](g, pass.firstStage, f, count, 0, &io);
                    else
                        stageByStage<V, MaxTogether>(g, pass.firstStage, pass.stageCount, f, d, count, vectors);
                }
            }
            continue;
        }
        const int whole = count / 8 * 8;
        int t = 0;
        if constexpr (V::Transposes16) {
            for (; t + 16 <= whole; t += 16)
                V::transposeIn16(f + t * FilterLanes, channels, g.lanesUsed, start + t);
        }
        for (; t < whole; t += 8)
            V::transposeIn(f + t * FilterLanes, channels, g.lanesUsed, start + t);
        if (whole < count)
            gatherScalar(f + whole * FilterLanes, channels, g.lanesUsed, start + whole, count - whole);
        for (int p = 0; p < g.passCount; ++p) {
            const FilterPass& pass = g.passes[p];
            if (pass.shape >= 0) {
                int v = 0;
                if constexpr (PassVectors > 1) {
                    for (; v + PassVectors <= vectors; v += PassVectors)
                        FusedPasses<V, PassVectors>[size_t(pass.shape)](g, pass.firstStage, f, count, v * W, nullptr);
                }
                for (; v < vectors; ++v)
                    FusedPasses<V, 1>[size_t(pass.shape)](g, pass.firstStage, f, count, v * W, nullptr);
            } else {
                stageByStage<V, MaxTogether>(g, pass.firstStage, pass.stageCount, f, d, count, vectors);
            }
        }
        t = 0;
        if constexpr (V::Transposes16) {
            for (; t + 16 <= whole; t += 16)
                V::transposeOut16(f + t * FilterLanes, channels, g.lanesUsed, start + t);
        }
        for (; t < whole; t += 8)
            V::transposeOut(f + t * FilterLanes, channels, g.lanesUsed, start + t);
        if (whole < count)
            scatterScalar(f + whole * FilterLanes, channels, g.lanesUsed, start + whole, count - whole);
    }
}

// The scalar lane: one double.
struct ScalarLane
{
    using R = double;
    static constexpr int W = 1;
    static constexpr bool Transposes16 = false;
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
        gatherScalar(tile, channels, lanes, start, 8);
    }
    static void transposeOut(const float* tile, float* const* channels, int lanes, int start)
    {
        scatterScalar(tile, channels, lanes, start, 8);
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
    static_assert(FilterLanes == 8, "one 8 x 8 transpose per eight samples");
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
