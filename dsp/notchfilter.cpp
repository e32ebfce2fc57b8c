/*
 * Builds a second-order IIR notch, or its complementary band-pass, from a centre frequency and a
 * bandwidth, computing the coefficients in double and handing them to an IIRFilter that the
 * NotchFilter owns and deletes. When the coefficients cannot be made no inner filter exists, and
 * processing returns its input unchanged.
 */
#include "notchfilter.h"

#include "iirfilter.h"

#include <cmath>
#include <numbers>

NotchFilter::NotchFilter(float fs, float f0, float bandwidth, QObject* parent)
    : AbstractFilter(InfiniteImpulseResponse, QStringLiteral("NotchFilter"), parent)
{
    QList<double> b(3, 0.0);
    QList<double> a(3, 0.0);
    if (!CalculateDouble(&b, &a, BandStop, fs, f0, bandwidth)) {
        setValid(false);
        return;
    }
    m_filter = new IIRFilter(b, a, nullptr);
    m_ready = m_filter->isValid();
    setValid(m_ready);
}

NotchFilter::~NotchFilter()
{
    delete m_filter;
}

bool NotchFilter::CalculateDouble(QList<double>* b, QList<double>* a, FilterTypeEnum type, double fs,
                                  double f0, double bandwidth)
{
    if (type != BandStop && type != BandPass)
        return false;
    if (!isFrequencyUsable(fs, f0) || !std::isfinite(bandwidth))
        return false;
    // |bandwidth| must lie strictly between 0 and fs/3 for R to fall in (0, 1): fs 250 Hz with
    // bandwidth 1 Hz gives x = 0.012 and R = 0.988.
    const double x = std::fabs(bandwidth) * 3.0 / fs;
    const double R = 1.0 - x;
    if (!(R > 0.0 && R < 1.0))
        return false;
    const double R2 = R * R;
    const double w = (f0 / fs) * 2.0 * std::numbers::pi;
    const double cw = std::cos(w);
    // K scales the band-stop numerator so that its gain at 0 Hz is 1; the band-pass numerator is a
    // minus the band-stop one, so the two responses add up to 1.
    const double K = (1.0 - cw * (R + R) + R2) / (2.0 - (cw + cw));
    if (b->size() < 3)
        b->resize(3);
    if (a->size() < 3)
        a->resize(3);
    if (type == BandStop) {
        (*b)[0] = K;
        (*b)[1] = cw * (K * -2.0);
        (*b)[2] = K;
    } else {
        (*b)[0] = 1.0 - K;
        (*b)[1] = cw * 2.0 * (K - R);
        (*b)[2] = R2 - K;
    }
    (*a)[0] = 1.0;
    (*a)[1] = cw * (R * -2.0);
    (*a)[2] = R2;
    return true;
}

void NotchFilter::Calculate(QList<float>* b, QList<float>* a, FilterTypeEnum type, float fs, float f0,
                            float bandwidth)
{
    QList<double> bd(3, 0.0);
    QList<double> ad(3, 0.0);
    if (!CalculateDouble(&bd, &ad, type, fs, f0, bandwidth))
        return;
    // b and a are written by index without resizing, so each must already hold three entries; on
    // failure both are left untouched.
    for (int i = 0; i < 3; ++i) {
        (*b)[i] = float(bd[i]);
        (*a)[i] = float(ad[i]);
    }
}

float NotchFilter::InternalProcess(float in)
{
    if (!m_ready)
        return in;
    return float(m_filter->processSample(in));
}

void NotchFilter::Reset()
{
    if (m_ready)
        m_filter->Reset();
}
