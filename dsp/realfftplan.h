#pragma once

#include "fftplan.h"

#include <complex>

// Forward DFT of n real samples, X_k = Σ x_j·e^(-2πi·jk/n) for k = 0 … n/2 (the
// other half mirrors them as conjugates), n a power of two, in single precision.
// The even and odd samples are transformed together as n/2 complex points and
// separated afterwards, so a real window costs about half a complex transform of
// its length. Twiddles and scratch space are made by init; a transform
// allocates nothing.
// Owned by one thread at a time: a transform works in the plan's scratch space.
class RealFftPlan
{
public:
    // n must be a power of two, at least 1; false (and an empty plan) otherwise,
    // or when the requested instruction set is not available here.
    bool init(int n) { return init(n, FftKernels::best()); }
    bool init(int n, FftSimd simd);
    int size() const { return m_n; }
    // Number of output bins, n/2 + 1 (0 for an empty plan).
    int bins() const { return m_n > 0 ? m_n / 2 + 1 : 0; }
    FftSimd simd() const { return m_kernels ? m_kernels->level : FftSimd::Scalar; }

    // re and im receive the bins() real and imaginary parts of the transform of
    // the n samples in; in must not overlap re or im.
    void transform(const float* in, float* re, float* im);
    // The same into bins() interleaved complex values.
    void transform(const float* in, std::complex<float>* out);
    // out[k] = factor·|X_k| / divisor with |X_k| = sqrt(re[k]² + im[k]²), rounded
    // in that order, for k < count; out may be re or im.
    void magnitudes(const float* re, const float* im, int count, float* out, float factor = 1.0f,
                    float divisor = 1.0f) const;
    // x[k] = float(double(x[k])·factor) for k < count: a gain on the input applied
    // in double precision, in vector registers.
    void scale(float* x, int count, double factor) const;
    // out[k] = float(double(in[k] - offset)·factor) for k < count, the
    // difference rounded to float first; out may be in.
    void offsetScale(const float* in, int count, float offset, double factor, float* out) const;
    // The same with a weight per value (a taper) applied in double between the
    // two and rounded to float: out[k] = float(double(float(double(in[k] -
    // offset)·weights[k]))·factor); out may be in.
    void offsetWeighScale(const float* in, const double* weights, int count, float offset, double factor,
                          float* out) const;

private:
    int m_n = 0;
    const FftKernels* m_kernels = nullptr;
    FftPlan m_half;
    FftBuffer m_postRe; // -i·e^(-2πi·k/n)/2, k ≤ n/4
    FftBuffer m_postIm;
    FftBuffer m_outRe; // made by the first interleaved transform
    FftBuffer m_outIm;
};
