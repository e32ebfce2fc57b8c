#include "fftplan.h"

#include <cmath>
#include <numbers>

void FftBuffer::resize(std::size_t count)
{
    m_data.reset(count > 0 ? new (std::align_val_t(64)) float[count]() : nullptr);
    m_size = count;
}

std::complex<float> FftPlan::twiddle(int k, int n)
{
    if (n == 0 || k % n == 0)
        return {1.0f, 0.0f};
    const float theta = float(double(k) * (-2.0 * std::numbers::pi) / double(n));
    return {std::cos(theta), std::sin(theta)};
}

std::vector<FftSimd> FftPlan::availableSimd()
{
    std::vector<FftSimd> levels;
    for (FftSimd level : {FftSimd::Scalar, FftSimd::Sse2, FftSimd::Avx2}) {
        if (FftKernels::forLevel(level))
            levels.push_back(level);
    }
    return levels;
}

const char* FftPlan::simdName(FftSimd simd)
{
    switch (simd) {
    case FftSimd::Scalar:
        return "scalar";
    case FftSimd::Sse2:
        return "sse2";
    case FftSimd::Avx2:
        return "avx2";
    }
    return "?";
}

bool FftPlan::init(int n, FftSimd simd)
{
    m_n = 0;
    m_kernels = nullptr;
    m_stages.clear();
    if (n < 1 || (n & (n - 1)) != 0)
        return false;
    const FftKernels* kernels = FftKernels::forLevel(simd);
    if (!kernels)
        return false;

    // Radix-4 passes from the full length down; an odd power of two ends with
    // one radix-2 pass. Pass k splits sub-transforms of length `length`, of
    // which there are `stride`.
    std::vector<std::size_t> offsets;
    std::size_t twiddleFloats = 0;
    int length = n;
    int stride = 1;
    while (length >= 4) {
        FftStage st;
        st.radix = 4;
        st.count = length / 4;
        st.stride = stride;
        // The pass of length 4 has only p = 0, where every twiddle is 1.
        offsets.push_back(length > 4 ? twiddleFloats : std::size_t(-1));
        if (length > 4)
            twiddleFloats += 6 * std::size_t(st.count);
        m_stages.push_back(st);
        length /= 4;
        stride *= 4;
    }
    if (length == 2) {
        FftStage st;
        st.radix = 2;
        st.count = 1;
        st.stride = stride;
        offsets.push_back(std::size_t(-1));
        m_stages.push_back(st);
    }

    m_twiddles.resize(twiddleFloats);
    for (std::size_t k = 0; k < m_stages.size(); ++k) {
        FftStage& st = m_stages[k];
        if (offsets[k] == std::size_t(-1))
            continue;
        float* tw = m_twiddles.data() + offsets[k];
        const int count = st.count;
        const double len = 4.0 * count;
        for (int p = 0; p < count; ++p) {
            for (int j = 1; j <= 3; ++j) {
                const double angle = -2.0 * std::numbers::pi * double(j) * double(p) / len;
                tw[(2 * j - 2) * count + p] = float(std::cos(angle));
                tw[(2 * j - 1) * count + p] = float(std::sin(angle));
            }
        }
        st.twiddles = tw;
    }
    m_tmpRe.resize(std::size_t(n));
    m_tmpIm.resize(std::size_t(n));
    m_outRe.resize(0);
    m_outIm.resize(0);
    m_kernels = kernels;
    m_n = n;
    return true;
}

void FftPlan::transformSplit(const float* in, float* outRe, float* outIm)
{
    if (m_n == 0)
        return;
    m_kernels->transform(m_stages.data(), int(m_stages.size()), m_n, in, outRe, outIm, m_tmpRe.data(),
                         m_tmpIm.data());
}

void FftPlan::transform(const std::complex<float>* in, std::complex<float>* out)
{
    if (m_n == 0)
        return;
    if (m_outRe.size() != std::size_t(m_n)) {
        m_outRe.resize(std::size_t(m_n));
        m_outIm.resize(std::size_t(m_n));
    }
    transformSplit(reinterpret_cast<const float*>(in), m_outRe.data(), m_outIm.data());
    const float* re = m_outRe.data();
    const float* im = m_outIm.data();
    for (int k = 0; k < m_n; ++k)
        out[k] = {re[k], im[k]};
}
