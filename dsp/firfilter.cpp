/*
 * Designs a cascade of second-order recursive sections from an order and a cut-off frequency and
 * runs samples through them in double precision; calcCoefs separately fills a symmetric tap array.
 * The constructor fixes m_order, then appends one coefficient row and one zeroed five-value
 * history per section. InternalProcess walks the rows in order, each section's output feeding the
 * next, and Reset zeroes those histories and the tap delay line.
 */
#include "firfilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

FIRfilter::FIRfilter(FilterTypeEnum type, WindowTypeEnum window, int order, float fs, float fc,
                     QObject* parent)
    : AbstractFilter(FiniteImpulseResponse, QStringLiteral("FIRFilter"), parent)
{
    Q_UNUSED(window);
    // Each section brings two poles, so an odd order is raised by one: order 5 gives 6 and three
    // sections. An order of zero or less leaves no rows, and InternalProcess then returns its
    // input unchanged.
    const int capped = std::min(order, MaxOrder);
    m_order = capped % 2 ? capped + 1 : capped;
    if (m_order <= 0)
        return;
    if (!isFrequencyUsable(fs, fc)) {
        // Beyond fs/2 the design has poles outside the unit circle: pass through.
        setValid(false);
        return;
    }
    const int h = m_order / 2;
    const double pi = std::numbers::pi;
    // The high-pass is the low-pass at fs/2 - fc mirrored by z -> -z; the mirror
    // frequency is formed in double so that it keeps its precision at high rates.
    const double f = type == HighPass ? double(fs) * 0.5 - double(fc) : double(fc);
    const double x = f * pi / double(fs);
    // a = tan(π·f/fs) is the prewarped frequency: f = 10 at fs = 250 gives x ≈ 0.1257 and a ≈
    // 0.1263.
    const double a = std::sin(x) / std::cos(x);
    const double a2 = a * a;
    for (int k = 0; k < h; ++k) {
        // r is the damping term of section k; with h = 2 it is sin(π/8) ≈ 0.383, then sin(3π/8) ≈
        // 0.924.
        const double r = std::sin((2.0 * k + 1.0) * pi / (4.0 * h));
        const double s = a2 + (2.0 * a * r + 1.0);
        QList<double> row {a2, 2.0 * a2, a2, -2.0 * (a2 - 1.0), -((a2 - 2.0 * a * r) + 1.0)};
        // After this division the numerator sums to 4a²/s, and so does 1 − c3 − c4, so the
        // low-pass gain at z = 1 is exactly one.
        if (s != 0.0) {
            for (double& c : row)
                c /= s;
        }
        // Flipping c1 and c3, the odd-delay terms, carries the response from DC to fs/2.
        if (type == HighPass) {
            row[1] = -row[1];
            row[3] = -row[3];
        }
        m_rows.append(row);
        m_histories.append(QList<double>(5, 0.0));
    }
}

float FIRfilter::InternalProcess(float in)
{
    float x = in;
    const qsizetype n = m_rows.size();
    for (qsizetype i = 0; i < n; ++i) {
        const double* c = m_rows[i].constData();
        double* hist = m_histories[i].data();
        // hist follows the row's order [x, x1, x2, y1, y2]; the new input enters slot 0 before the
        // dot product, and the delays shift only afterwards.
        hist[0] = double(x);
        double acc = 0.0;
        for (int k = 0; k < 5; ++k)
            acc += c[k] * hist[k];
        // The output is rounded to float for the next section, while hist[3] keeps the double
        // value.
        x = float(acc);
        // Older slots are written first, so no value is overwritten before it is copied.
        hist[4] = hist[3];
        hist[2] = hist[1];
        hist[1] = hist[0];
        hist[3] = acc;
    }
    return x;
}

void FIRfilter::Reset()
{
    for (QList<double>& hist : m_histories)
        hist.fill(0.0);
    m_tapDelayLine.fill(0.0f, m_taps.size());
}

// n = order + 1 taps, with the frequencies normalised by fs. m_taps only ever grows, so taps
// beyond n from an earlier, longer design stay as they were.
void FIRfilter::calcCoefs(FilterTypeEnum type, int order, float f1, float f2, float fs)
{
    const int n = std::min(order, MaxOrder) + 1;
    if (n < 1)
        return;
    if (m_taps.size() < n)
        m_taps.resize(n, 0.0f);
    const float f1n = f1 / fs;
    const float f2n = f2 / fs;
    const float pif = std::numbers::pi_v<float>;
    // An odd length has a centre tap: order 4 gives n = 5 and m = 2, a low-pass centre of 2·f1/fs,
    // and taps m±k of sin(2π·f1n·k)/(πk).
    if (n % 2) {
        const int m = n / 2;
        float centre = 0.0f;
        switch (type) {
        case LowPass: centre = 2.0f * f1n; break;
        case HighPass: centre = 1.0f - 2.0f * f2n; break;
        case BandPass: centre = 2.0f * (f2n - f1n); break;
        case BandStop: centre = 1.0f - 2.0f * (f2n - f1n); break;
        }
        m_taps[m] = centre;
        for (int k = 1; k <= m; ++k) {
            const float pk = pif * float(k);
            float v = 0.0f;
            switch (type) {
            case LowPass: v = std::sin(2.0f * pif * f1n * float(k)) / pk; break;
            case HighPass: v = -std::sin(2.0f * pif * f2n * float(k)) / pk; break;
            case BandPass:
                v = (std::sin(2.0f * pif * f2n * float(k)) - std::sin(2.0f * pif * f1n * float(k))) / pk;
                break;
            case BandStop:
                v = (std::sin(2.0f * pif * f1n * float(k)) - std::sin(2.0f * pif * f2n * float(k))) / pk;
                break;
            }
            m_taps[m - k] = v;
            m_taps[m + k] = v;
        }
    } else {
        // An even length has no centre tap; a band-stop is not designed and leaves m_taps
        // untouched.
        if (type == BandStop)
            return;
        const int kk = n / 2;
        const double pi = std::numbers::pi;
        for (int k = 1; k <= kk; ++k) {
            const double t = k - 0.5;
            double v = 0.0;
            switch (type) {
            case LowPass: v = std::sin(2.0 * pi * f1n * t) / (pi * t); break;
            case HighPass: v = (std::sin(pi * t) - std::sin(2.0 * pi * f2n * t)) / (pi * t); break;
            case BandPass: v = (std::sin(2.0 * pi * f2n * t) - std::sin(2.0 * pi * f1n * t)) / (pi * t); break;
            default: break;
            }
            // Taps sit k − 0.5 from the midpoint, so k = 1 fills the two middle taps, kk−1 and kk.
            m_taps[kk - 1 + k] = float(v);
            m_taps[kk - k] = float(v);
        }
    }
}
