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
    m_stageTwiddles.clear();
    m_bitReverse.clear();
    if (n < 1 || (n & (n - 1)) != 0)
        return false;
    m_n = n;
    // Stage of length len uses e^(-2πi·k/len) = twiddle(k·n/len, n), k < len/2.
    std::vector<std::complex<float>> top(size_t(n / 2));
    for (int k = 0; k < n / 2; ++k)
        top[size_t(k)] = twiddle(k, n);
    for (int len = 4; len <= n; len <<= 1) {
        const int step = n / len;
        for (int k = 0; k < len / 2; ++k) {
            m_stageTwiddles.push_back(top[size_t(k) * size_t(step)].real());
            m_stageTwiddles.push_back(top[size_t(k) * size_t(step)].imag());
        }
    }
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
    // Interleaved re/im floats; the products are written out because
    // std::complex's operator* checks for NaN and infinity on every call.
    float* d = reinterpret_cast<float*>(out);
    if (n >= 2) {
        for (int i = 0; i < 2 * n; i += 4) {
            const float ar = d[i], ai = d[i + 1], br = d[i + 2], bi = d[i + 3];
            d[i] = ar + br;
            d[i + 1] = ai + bi;
            d[i + 2] = ar - br;
            d[i + 3] = ai - bi;
        }
    }
    const float* tw = m_stageTwiddles.data();
    for (int len = 4; len <= n; len <<= 1) {
        const int half = len / 2;
        for (int start = 0; start < n; start += len) {
            float* __restrict e = d + 2 * start;
            float* __restrict o = e + 2 * half;
            for (int k = 0; k < half; ++k) {
                const float wr = tw[2 * k], wi = tw[2 * k + 1];
                const float orr = o[2 * k], oi = o[2 * k + 1];
                const float tr = wr * orr - wi * oi;
                const float ti = wr * oi + wi * orr;
                const float er = e[2 * k], ei = e[2 * k + 1];
                e[2 * k] = er + tr;
                e[2 * k + 1] = ei + ti;
                o[2 * k] = er - tr;
                o[2 * k + 1] = ei - ti;
            }
        }
        tw += 2 * half;
    }
}
