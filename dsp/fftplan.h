#pragma once

#include "fftkernels.h"

#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

// Float storage for transform data, aligned to a cache line so vector loads
// never straddle two; zero-filled by resize.
class FftBuffer
{
public:
    void resize(std::size_t count);
    std::size_t size() const { return m_size; }
    float* data() { return m_data.get(); }
    const float* data() const { return m_data.get(); }

private:
    struct Release
    {
        void operator()(float* p) const { ::operator delete[](p, std::align_val_t(64)); }
    };
    std::unique_ptr<float[], Release> m_data;
    std::size_t m_size = 0;
};

// Forward DFT without scaling, X_k = Σ x_j·e^(-2πi·jk/n), n a power of two, in
// single precision: a Stockham transform (radix 4, a radix-2 pass for odd powers
// of two) on split real/imaginary data, vectorised with the widest instruction
// set the processor offers. Twiddles (computed in double) and scratch space are
// made by init, so a transform allocates nothing.
// Owned by one thread at a time: a transform works in the plan's scratch space.
class FftPlan
{
public:
    // n must be a power of two, at least 1; false (and an empty plan) otherwise,
    // or when the requested instruction set is not available here.
    bool init(int n) { return init(n, FftKernels::best()); }
    bool init(int n, FftSimd simd);
    int size() const { return m_n; }
    FftSimd simd() const { return m_kernels ? m_kernels->level : FftSimd::Scalar; }

    // out receives the transform of in; in and out may be the same array.
    void transform(const std::complex<float>* in, std::complex<float>* out);
    // The transform of n interleaved (re, im) pairs into split arrays of n
    // floats; in must not overlap outRe or outIm.
    void transformSplit(const float* in, float* outRe, float* outIm);

    // The twiddle factor e^(-2πi·k/n) as the analyser defines it (angle formed in
    // double, rounded to single precision, then cosf/sinf).
    static std::complex<float> twiddle(int k, int n);
    // Instruction sets this processor runs, narrowest first.
    static std::vector<FftSimd> availableSimd();
    static const char* simdName(FftSimd simd);

private:
    int m_n = 0;
    const FftKernels* m_kernels = nullptr;
    std::vector<FftStage> m_stages;
    FftBuffer m_twiddles;
    FftBuffer m_tmpRe;
    FftBuffer m_tmpIm;
    FftBuffer m_outRe; // made by the first interleaved transform
    FftBuffer m_outIm;
};
