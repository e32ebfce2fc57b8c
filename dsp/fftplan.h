#pragma once

#include <complex>
#include <vector>

// Forward DFT without scaling, X_k = Σ x_j·e^(-2πi·jk/n), radix-2 in single
// precision. Twiddle factors and the bit-reversal table are computed once per size,
// so a transform allocates nothing.
class FftPlan
{
public:
    // n must be a power of two, at least 1; false (and an empty plan) otherwise.
    bool init(int n);
    int size() const { return m_n; }
    // out receives the transform of in; in and out may be the same array.
    void transform(const std::complex<float>* in, std::complex<float>* out) const;

    // The twiddle factor e^(-2πi·k/n) as the analyser defines it (angle formed in
    // double, rounded to single precision, then cosf/sinf).
    static std::complex<float> twiddle(int k, int n);

private:
    int m_n = 0;
    // Twiddles of every stage one after the other (len/2 values for the stage of
    // length len), so the butterflies read them contiguously.
    std::vector<float> m_stageTwiddles;
    std::vector<int> m_bitReverse;
};
