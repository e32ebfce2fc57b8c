#pragma once

// The transform loops, written once over a vector type V and compiled by each
// kernel translation unit for its own instruction set. That unit defines
// KV_FFT_TARGET (the function attribute selecting the instruction set, empty
// for the baseline) and the vector types before including this file; every
// function here has internal linkage, so the sets never mix at link time.
//
// V provides: R (register type), W (lanes), load/store (unaligned), set1, add,
// sub, mul, div, mulAdd(a, b, c) = a·b + c, mulSub(a, b, c) = a·b − c, reverse
// (lane order), sqrt, scaleInDouble (each lane times a double, rounded back),
// weighInDouble (lane k times the k-th of W doubles, rounded back),
// loadInterleaved (W complex pairs into re and im) and
// storeTransposed4 (p[4k + j] = v_j[k]); an 8-lane V also provides loadPairs
// and storePairs4 for the stage whose stride is 4.

#include "fftkernels.h"

#include <cmath>

namespace {

// How a stage's writes meet the vector lanes. A butterfly at (p, q) writes its
// j-th result to s·(4p + j) + q, and its twiddles depend on p only.
enum class Lanes {
    Wide, // s is a multiple of W: one p per vector, twiddles broadcast
    Unit, // s == 1: W values of p per vector, results interleaved on store
    Pairs // s == W/2: two values of p per vector
};

struct StageIo
{
    const float* interleaved; // first stage: the caller's (re, im) pairs
    const float* xr;
    const float* xi;
    float* yr;
    float* yi;
};

template <class V, bool Interleaved>
KV_FFT_TARGET inline void loadAt(const StageIo& io, int i, typename V::R& re, typename V::R& im)
{
    if constexpr (Interleaved) {
        V::loadInterleaved(io.interleaved + 2 * i, re, im);
    } else {
        re = V::load(io.xr + i);
        im = V::load(io.xi + i);
    }
}

// Radix-4 butterfly of the inputs i, i + quarter, i + 2·quarter, i + 3·quarter
// before the twiddles: t = (re, im) of y0, y1, y2, y3.
template <class V, bool Interleaved>
KV_FFT_TARGET inline void butterfly4(const StageIo& io, int i, int quarter, typename V::R* t)
{
    using R = typename V::R;
    R ar, ai, br, bi, cr, ci, dr, di;
    loadAt<V, Interleaved>(io, i, ar, ai);
    loadAt<V, Interleaved>(io, i + quarter, br, bi);
    loadAt<V, Interleaved>(io, i + 2 * quarter, cr, ci);
    loadAt<V, Interleaved>(io, i + 3 * quarter, dr, di);
    const R apcR = V::add(ar, cr), apcI = V::add(ai, ci);
    const R amcR = V::sub(ar, cr), amcI = V::sub(ai, ci);
    const R bpdR = V::add(br, dr), bpdI = V::add(bi, di);
    const R bmdR = V::sub(br, dr), bmdI = V::sub(bi, di);
    t[0] = V::add(apcR, bpdR);
    t[1] = V::add(apcI, bpdI);
    // (a − c) − i(b − d)
    t[2] = V::add(amcR, bmdI);
    t[3] = V::sub(amcI, bmdR);
    t[4] = V::sub(apcR, bpdR);
    t[5] = V::sub(apcI, bpdI);
    // (a − c) + i(b − d)
    t[6] = V::sub(amcR, bmdI);
    t[7] = V::add(amcI, bmdR);
}

template <class V>
KV_FFT_TARGET inline void multiply(typename V::R& re, typename V::R& im, typename V::R wr, typename V::R wi)
{
    const typename V::R r = V::mulSub(re, wr, V::mul(im, wi));
    im = V::mulAdd(re, wi, V::mul(im, wr));
    re = r;
}

template <class V>
KV_FFT_TARGET inline void applyTwiddles(typename V::R* t, const typename V::R* w)
{
    multiply<V>(t[2], t[3], w[0], w[1]);
    multiply<V>(t[4], t[5], w[2], w[3]);
    multiply<V>(t[6], t[7], w[4], w[5]);
}

template <class V, Lanes L, bool Interleaved, bool Twiddled>
KV_FFT_TARGET void radix4Stage(const StageIo& io, const FftStage& st)
{
    using R = typename V::R;
    constexpr int W = V::W;
    const int count = st.count;
    const int s = st.stride;
    const int quarter = count * s;
    const float* tw = st.twiddles;
    R t[8];
    R w[6];
    if constexpr (L == Lanes::Wide) {
        for (int p = 0; p < count; ++p) {
            if constexpr (Twiddled) {
                for (int k = 0; k < 6; ++k)
                    w[k] = V::set1(tw[k * count + p]);
            }
            float* yr = io.yr + 4 * s * p;
            float* yi = io.yi + 4 * s * p;
            for (int q = 0; q < s; q += W) {
                butterfly4<V, Interleaved>(io, p * s + q, quarter, t);
                if constexpr (Twiddled)
                    applyTwiddles<V>(t, w);
                for (int j = 0; j < 4; ++j) {
                    V::store(yr + j * s + q, t[2 * j]);
                    V::store(yi + j * s + q, t[2 * j + 1]);
                }
            }
        }
    } else if constexpr (L == Lanes::Unit) {
        for (int p = 0; p < count; p += W) {
            butterfly4<V, Interleaved>(io, p, quarter, t);
            if constexpr (Twiddled) {
                for (int k = 0; k < 6; ++k)
                    w[k] = V::load(tw + k * count + p);
                applyTwiddles<V>(t, w);
            }
            V::storeTransposed4(io.yr + 4 * p, t[0], t[2], t[4], t[6]);
            V::storeTransposed4(io.yi + 4 * p, t[1], t[3], t[5], t[7]);
        }
    } else {
        static_assert(W == 8, "pairs of p fill 8 lanes with stride 4");
        for (int p = 0; p < count; p += 2) {
            butterfly4<V, Interleaved>(io, p * s, quarter, t);
            if constexpr (Twiddled) {
                for (int k = 0; k < 6; ++k)
                    w[k] = V::loadPairs(tw + k * count + p);
                applyTwiddles<V>(t, w);
            }
            V::storePairs4(io.yr + 4 * s * p, t[0], t[2], t[4], t[6]);
            V::storePairs4(io.yi + 4 * s * p, t[1], t[3], t[5], t[7]);
        }
    }
}

// The last pass of an odd power of two: length 2, no twiddles.
template <class V, bool Interleaved>
KV_FFT_TARGET void radix2Stage(const StageIo& io, const FftStage& st)
{
    using R = typename V::R;
    const int s = st.stride;
    for (int q = 0; q < s; q += V::W) {
        R ar, ai, br, bi;
        loadAt<V, Interleaved>(io, q, ar, ai);
        loadAt<V, Interleaved>(io, q + s, br, bi);
        V::store(io.yr + q, V::add(ar, br));
        V::store(io.yi + q, V::add(ai, bi));
        V::store(io.yr + q + s, V::sub(ar, br));
        V::store(io.yi + q + s, V::sub(ai, bi));
    }
}

template <class V, bool Interleaved>
KV_FFT_TARGET void radix4Vector(const StageIo& io, const FftStage& st)
{
    constexpr int W = V::W;
    const bool twiddled = st.twiddles != nullptr;
    if (st.stride % W == 0) {
        if (twiddled)
            radix4Stage<V, Lanes::Wide, Interleaved, true>(io, st);
        else
            radix4Stage<V, Lanes::Wide, Interleaved, false>(io, st);
    } else if (st.stride == 1) {
        if (twiddled)
            radix4Stage<V, Lanes::Unit, Interleaved, true>(io, st);
        else
            radix4Stage<V, Lanes::Unit, Interleaved, false>(io, st);
    } else {
        if constexpr (W == 8) {
            if (twiddled)
                radix4Stage<V, Lanes::Pairs, Interleaved, true>(io, st);
            else
                radix4Stage<V, Lanes::Pairs, Interleaved, false>(io, st);
        }
    }
}

// Vector loops need a whole vector per step; stages of tiny transforms run on
// the scalar type, which fits every stride.
template <class V, class S, bool Interleaved>
KV_FFT_TARGET void runStage(const StageIo& io, const FftStage& st)
{
    constexpr int W = V::W;
    const int span = st.count * st.stride; // the butterflies of the stage
    if (st.radix == 2) {
        if (span >= W)
            radix2Stage<V, Interleaved>(io, st);
        else
            radix2Stage<S, Interleaved>(io, st);
        return;
    }
    const bool fits = span >= W && (st.stride % W == 0 || st.stride == 1 || (W == 8 && st.stride == 4));
    if (fits)
        radix4Vector<V, Interleaved>(io, st);
    else
        radix4Vector<S, Interleaved>(io, st);
}

template <class V, class S>
KV_FFT_TARGET void transformSplit(const FftStage* stages, int stageCount, int m, const float* in, float* outRe,
                                  float* outIm, float* tmpRe, float* tmpIm)
{
    if (stageCount == 0) {
        for (int i = 0; i < m; ++i) {
            outRe[i] = in[2 * i];
            outIm[i] = in[2 * i + 1];
        }
        return;
    }
    const float* xr = nullptr;
    const float* xi = nullptr;
    for (int k = 0; k < stageCount; ++k) {
        // The stages alternate between the two buffers; the last one writes out.
        const bool toOut = ((stageCount - 1 - k) & 1) == 0;
        float* yr = toOut ? outRe : tmpRe;
        float* yi = toOut ? outIm : tmpIm;
        const StageIo io {in, xr, xi, yr, yi};
        if (k == 0)
            runStage<V, S, true>(io, stages[k]);
        else
            runStage<V, S, false>(io, stages[k]);
        xr = yr;
        xi = yi;
    }
}

// One pair (k, m − k) of the real-input split, k ≥ 1; A = Z_k, B = conj(Z_m−k):
// X_k = (A + B)/2 + c_k·(A − B) and X_m−k = conj((A + B)/2 − c_k·(A − B)).
template <class V>
KV_FFT_TARGET inline void realPair(typename V::R ar, typename V::R ai, typename V::R br, typename V::R bi,
                                   typename V::R cr, typename V::R ci, typename V::R& xr, typename V::R& xi,
                                   typename V::R& mr, typename V::R& mi)
{
    using R = typename V::R;
    const R half = V::set1(0.5f);
    const R er = V::mul(half, V::add(ar, br));
    const R ei = V::mul(half, V::sub(ai, bi));
    const R dr = V::sub(ar, br);
    const R di = V::add(ai, bi);
    const R tr = V::mulSub(dr, cr, V::mul(di, ci));
    const R ti = V::mulAdd(dr, ci, V::mul(di, cr));
    xr = V::add(er, tr);
    xi = V::add(ei, ti);
    mr = V::sub(er, tr);
    mi = V::sub(ti, ei);
}

template <class V, class S>
KV_FFT_TARGET void realPost(float* re, float* im, int m, const float* postRe, const float* postIm)
{
    constexpr int W = V::W;
    const float z0r = re[0];
    const float z0i = im[0];
    re[0] = z0r + z0i;
    im[0] = 0.0f;
    re[m] = z0r - z0i;
    im[m] = 0.0f;
    int k = 1;
    // A vector step takes k .. k+W−1 and their mirrors m−k−W+1 .. m−k; the two
    // runs may not overlap, the middle is left to the scalar loop.
    for (; 2 * (k + W - 1) < m; k += W) {
        using R = typename V::R;
        const int mirror = m - k - (W - 1);
        R xr, xi, mr, mi;
        realPair<V>(V::load(re + k), V::load(im + k), V::reverse(V::load(re + mirror)),
                    V::reverse(V::load(im + mirror)), V::load(postRe + k), V::load(postIm + k), xr, xi, mr, mi);
        V::store(re + k, xr);
        V::store(im + k, xi);
        V::store(re + mirror, V::reverse(mr));
        V::store(im + mirror, V::reverse(mi));
    }
    for (; 2 * k <= m; ++k) {
        float xr, xi, mr, mi;
        realPair<S>(re[k], im[k], re[m - k], im[m - k], postRe[k], postIm[k], xr, xi, mr, mi);
        re[k] = xr;
        im[k] = xi;
        re[m - k] = mr;
        im[m - k] = mi;
    }
}

template <class V, class S>
KV_FFT_TARGET void magnitudes(const float* re, const float* im, int count, float factor, float divisor, float* out)
{
    int k = 0;
    const typename V::R f = V::set1(factor);
    const typename V::R d = V::set1(divisor);
    for (; k + V::W <= count; k += V::W) {
        const typename V::R r = V::load(re + k);
        const typename V::R i = V::load(im + k);
        V::store(out + k, V::div(V::mul(f, V::sqrt(V::add(V::mul(r, r), V::mul(i, i)))), d));
    }
    for (; k < count; ++k)
        out[k] = S::div(S::mul(factor, S::sqrt(S::add(S::mul(re[k], re[k]), S::mul(im[k], im[k])))), divisor);
}

template <class V, class S>
KV_FFT_TARGET void scale(float* x, int count, double factor)
{
    int k = 0;
    for (; k + V::W <= count; k += V::W)
        V::store(x + k, V::scaleInDouble(V::load(x + k), factor));
    for (; k < count; ++k)
        x[k] = S::scaleInDouble(x[k], factor);
}

template <class V, class S>
KV_FFT_TARGET void offsetScale(const float* in, int count, float offset, double factor, float* out)
{
    int k = 0;
    const typename V::R o = V::set1(offset);
    for (; k + V::W <= count; k += V::W)
        V::store(out + k, V::scaleInDouble(V::sub(V::load(in + k), o), factor));
    for (; k < count; ++k)
        out[k] = S::scaleInDouble(S::sub(in[k], offset), factor);
}

template <class V, class S>
KV_FFT_TARGET void offsetWeighScale(const float* in, const double* weights, int count, float offset, double factor,
                                    float* out)
{
    int k = 0;
    const typename V::R o = V::set1(offset);
    for (; k + V::W <= count; k += V::W)
        V::store(out + k, V::scaleInDouble(V::weighInDouble(V::sub(V::load(in + k), o), weights + k), factor));
    for (; k < count; ++k)
        out[k] = S::scaleInDouble(S::weighInDouble(S::sub(in[k], offset), weights + k), factor);
}

// The scalar type: one lane, any stride.
struct ScalarLane
{
    using R = float;
    static constexpr int W = 1;
    KV_FFT_TARGET static R load(const float* p) { return *p; }
    KV_FFT_TARGET static void store(float* p, R v) { *p = v; }
    KV_FFT_TARGET static R set1(float v) { return v; }
    KV_FFT_TARGET static R add(R a, R b) { return a + b; }
    KV_FFT_TARGET static R sub(R a, R b) { return a - b; }
    KV_FFT_TARGET static R mul(R a, R b) { return a * b; }
    KV_FFT_TARGET static R mulAdd(R a, R b, R c) { return a * b + c; }
    KV_FFT_TARGET static R mulSub(R a, R b, R c) { return a * b - c; }
    KV_FFT_TARGET static R reverse(R v) { return v; }
    KV_FFT_TARGET static R div(R a, R b) { return a / b; }
    KV_FFT_TARGET static R sqrt(R v) { return std::sqrt(v); }
    KV_FFT_TARGET static R scaleInDouble(R v, double factor) { return float(double(v) * factor); }
    KV_FFT_TARGET static R weighInDouble(R v, const double* w) { return float(double(v) * w[0]); }
    KV_FFT_TARGET static void loadInterleaved(const float* p, R& re, R& im)
    {
        re = p[0];
        im = p[1];
    }
    KV_FFT_TARGET static void storeTransposed4(float* p, R a, R b, R c, R d)
    {
        p[0] = a;
        p[1] = b;
        p[2] = c;
        p[3] = d;
    }
};

} // namespace
