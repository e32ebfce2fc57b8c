#include "fftplan.h"

#include <cmath>
#include <numbers>
#include <utility>

std::complex<float> FftPlan::twiddle(int k, int n)
{
    if (n == 0 || k % n == 0)
        return {1.0f, 0.0f};
    const float theta = float(double(k) * (-2.0 * std::numbers::pi) / double(n));
    return {std::cos(theta), std::sin(theta)};
}

bool FftPlan::init(int n)
{
    m_n = 0;
    m_twiddles.clear();
    m_bitReverse.clear();
    if (n < 1 || (n & (n - 1)) != 0)
        return false;
    m_n = n;
    m_twiddles.resize(size_t(n / 2));
    for (int k = 0; k < n / 2; ++k)
        m_twiddles[size_t(k)] = twiddle(k, n);
    m_bitReverse.resize(size_t(n));
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        m_bitReverse[size_t(i)] = r;
    }
    return true;
}

void FftPlan::transform(const std::complex<float>* in, std::complex<float>* out) const
{
    const int n = m_n;
    if (n == 0)
        return;
    if (in == out) {
        for (int i = 0; i < n; ++i) {
            const int r = m_bitReverse[size_t(i)];
            if (r > i)
                std::swap(out[i], out[r]);
        }
    } else {
        for (int i = 0; i < n; ++i)
            out[m_bitReverse[size_t(i)]] = in[i];
    }
    // Complex products written out: std::complex's operator* checks for NaN/inf
    // on every call, which costs more than the butterfly itself.
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        const int step = n / len;
        for (int start = 0; start < n; start += len) {
            std::complex<float>* e = out + start;
            std::complex<float>* o = e + half;
            for (int k = 0; k < half; ++k) {
                const std::complex<float> w = m_twiddles[size_t(k) * size_t(step)];
                const float tr = w.real() * o[k].real() - w.imag() * o[k].imag();
                const float ti = w.real() * o[k].imag() + w.imag() * o[k].real();
                const float er = e[k].real();
                const float ei = e[k].imag();
                e[k] = {er + tr, ei + ti};
                o[k] = {er - tr, ei - ti};
            }
        }
    }
}
