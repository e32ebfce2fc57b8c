/*
 * Plans and runs a real forward FFT by packing n real samples into an n/2-point complex transform
 * (m_half) and untangling its result with per-bin twiddles in the kernel set chosen at init. The
 * vector helpers only forward to the same kernels and do nothing on a plan whose init failed.
 */
#include "realfftplan.h"

#include <cmath>
#include <numbers>

bool RealFftPlan::init(int n, FftSimd simd)
{
    // Cleared first, so every failed return leaves an empty plan on which transform does nothing.
    m_n = 0;
    m_kernels = nullptr;
    if (n < 1 || (n & (n - 1)) != 0)
        return false;
    const FftKernels* kernels = FftKernels::forLevel(simd);
    if (!kernels)
        return false;
    const int m = n / 2;
    if (m >= 1 && !m_half.init(m, simd))
        return false;
    // X_k = E_k + e^(-2πi·k/n)·O_k with O_k = (Z_k − conj Z_m−k)/(2i): the factor
    // folds the 1/(2i) into the twiddle.
    const int count = m / 2 + 1;
    // For n = 8 that is three twiddles, k = 0 to 2; for n = 1 a single one that transform never
    // uses.
    m_postRe.resize(std::size_t(count));
    m_postIm.resize(std::size_t(count));
    for (int k = 0; k < count; ++k) {
        const double angle = 2.0 * std::numbers::pi * double(k) / double(n);
        // -i·e^(-iθ)/2 expands to -sinθ/2 + i·(-cosθ/2).
        m_postRe.data()[k] = float(-0.5 * std::sin(angle));
        m_postIm.data()[k] = float(-0.5 * std::cos(angle));
    }
    // Emptied so that the interleaved transform sizes its scratch for the new bin count on its
    // next call.
    m_outRe.resize(0);
    m_outIm.resize(0);
    m_kernels = kernels;
    m_n = n;
    return true;
}

void RealFftPlan::transform(const float* in, float* re, float* im)
{
    if (m_n == 0)
        return;
    // A single sample has no half transform (m_half is not initialised for m = 0); its only bin is
    // the sample itself.
    if (m_n == 1) {
        re[0] = in[0];
        im[0] = 0.0f;
        return;
    }
    const int m = m_n / 2;
    // The samples read as interleaved pairs are the complex points x_2j + i·x_2j+1.
    m_half.transformSplit(in, re, im);
    m_kernels->realPost(re, im, m, m_postRe.data(), m_postIm.data());
}

void RealFftPlan::transform(const float* in, std::complex<float>* out)
{
    if (m_n == 0)
        return;
    const int count = bins();
    if (m_outRe.size() != std::size_t(count)) {
        m_outRe.resize(std::size_t(count));
        m_outIm.resize(std::size_t(count));
    }
    transform(in, m_outRe.data(), m_outIm.data());
    for (int k = 0; k < count; ++k)
        out[k] = {m_outRe.data()[k], m_outIm.data()[k]};
}

void RealFftPlan::magnitudes(const float* re, const float* im, int count, float* out, float factor,
                             float divisor) const
{
    if (m_kernels)
        m_kernels->magnitudes(re, im, count, factor, divisor, out);
}

void RealFftPlan::scale(float* x, int count, double factor) const
{
    if (m_kernels)
        m_kernels->scale(x, count, factor);
}

void RealFftPlan::offsetScale(const float* in, int count, float offset, double factor, float* out) const
{
    if (m_kernels)
        m_kernels->offsetScale(in, count, offset, factor, out);
}

void RealFftPlan::offsetWeighScale(const float* in, const double* weights, int count, float offset, double factor,
                                   float* out) const
{
    if (m_kernels)
        m_kernels->offsetWeighScale(in, weights, count, offset, factor, out);
}
