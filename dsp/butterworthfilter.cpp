#include "butterworthfilter.h"

#include "iirfilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

ButterworthFilter::ButterworthFilter(FilterTypeEnum type, int order, float fs, float f1, float f2,
                                     QObject* parent)
    : AbstractFilter(InfiniteImpulseResponse, QStringLiteral("ButterworthFilter"), parent), m_mode(int(type))
{
    bool valid = true;
    switch (type) {
    case LowPass:
        m_secondStage = buildStage(LowPass, order, fs, f1);
        valid = m_secondStage != nullptr;
        break;
    case HighPass:
        m_firstStage = buildStage(HighPass, order, fs, f2);
        valid = m_firstStage != nullptr;
        break;
    case BandPass:
        m_firstStage = buildStage(LowPass, order, fs, f2);
        m_secondStage = buildStage(HighPass, order, fs, f1);
        valid = m_firstStage && m_secondStage;
        break;
    case BandStop:
        m_firstStage = buildStage(HighPass, order, fs, f2);
        m_secondStage = buildStage(LowPass, order, fs, f1);
        valid = m_firstStage && m_secondStage && f1 < f2;
        break;
    default:
        break;
    }
    m_firstStageEnabled = m_firstStage != nullptr;
    m_secondStageEnabled = m_secondStage != nullptr;
    setValid(valid);
}

ButterworthFilter::~ButterworthFilter()
{
    delete m_secondStage;
    delete m_firstStage;
}

IIRFilter* ButterworthFilter::buildStage(FilterTypeEnum type, int order, double fs, double fc)
{
    QList<QList<double>> rows;
    double gain = 1.0;
    if (!ButterDouble(&rows, &gain, type, order, fc, fs))
        return nullptr;
    auto* stage = new IIRFilter(rows, gain, nullptr);
    if (!stage->isValid()) {
        delete stage;
        return nullptr;
    }
    return stage;
}

bool ButterworthFilter::ButterDouble(QList<QList<double>>* rows, double* gain, FilterTypeEnum type,
                                     int order, double fc, double fs)
{
    *gain = 1.0;
    if ((type != LowPass && type != HighPass) || order < 1 || !isFrequencyUsable(fs, fc))
        return false;

    // Capped before it is made even, so that no order can overflow.
    const int capped = std::min(order, MaxOrder);
    const int n = capped % 2 ? capped + 1 : capped;
    const int h = n / 2;
    const double pi = std::numbers::pi;
    const double wc = std::tan(pi * fc / fs);
    const double wc2 = wc * wc;

    std::vector<double> num(size_t(h) * 5, 0.0);
    std::vector<double> den(size_t(h) * 5, 0.0);
    for (int k = 0; k < h; ++k) {
        const double theta = (2.0 * k + 1.0) * pi / (2.0 * n);
        const double re = -wc * std::cos(theta);
        // Bilinear image of the analogue pole s = (re, ±im), written so that nothing
        // cancels when the pole lies close to z = 1: |1 - s|² = 1 - 2re + |s|².
        const double d = 1.0 - 2.0 * re + wc2;
        double* a = &den[size_t(k) * 5];
        a[0] = 1.0;
        a[1] = -2.0 * (1.0 - wc2) / d;
        a[2] = (1.0 + 2.0 * re + wc2) / d;
        // Unit gain at 0 Hz: b = K·[1, 2, 1] with K = A(1) / 4, and
        // A(1) = |1 - z|² = (2(|s|² - re)/d)² + (2 im / d)².
        const double im = wc * std::sin(theta);
        const double oneMinusZr = 2.0 * (wc2 - re) / d;
        const double zi = 2.0 * im / d;
        const double K = (oneMinusZr * oneMinusZr + zi * zi) / 4.0;
        double* b = &num[size_t(k) * 5];
        b[0] = K;
        b[1] = 2.0 * K;
        b[2] = K;
        // Kept for the high-pass transformation: |1 + z|² = ((2 - 2re)/d)² + zi².
        a[3] = 2.0 * (1.0 - re) / d;
        a[4] = zi;
    }
    if (type == HighPass)
        FilterTransform(h, den.data(), num.data(), HighPass);

    rows->clear();
    double g = 1.0;
    for (int k = 0; k < h; ++k) {
        const double* b = &num[size_t(k) * 5];
        const double* a = &den[size_t(k) * 5];
        const double b0 = b[0];
        g *= b0;
        rows->append({1.0, b[1] / b0, b[2] / b0, a[0], a[1], a[2]});
    }
    *gain = g;
    return std::isfinite(g) && g != 0.0;
}

int ButterworthFilter::FilterTransform(int sections, const double* den, double* num, FilterTypeEnum type)
{
    if (type != HighPass)
        return 3;
    for (int k = 0; k < sections; ++k) {
        const double* a = &den[size_t(k) * 5];
        double* b = &num[size_t(k) * 5];
        // Unit gain at fs/2: K = A(-1) / 4 = |1 + z|² / 4, taken from the pole itself
        // (den[3] = 1 + Re z, den[4] = Im z) so that nothing cancels near fs/2.
        const double K = (a[3] * a[3] + a[4] * a[4]) / 4.0;
        b[0] = K;
        b[1] = -2.0 * K;
        b[2] = K;
    }
    return 3;
}

void ButterworthFilter::Butter(QList<QList<float>>* rows, float* gain, FilterTypeEnum type, int order,
                               float f1, float f2, float fs)
{
    Q_UNUSED(f2);
    QList<QList<double>> drows;
    double g = 1.0;
    rows->clear();
    *gain = 1.0f;
    if (!ButterDouble(&drows, &g, type, order, f1, fs))
        return;
    for (const QList<double>& r : drows) {
        QList<float> fr;
        fr.reserve(r.size());
        for (double v : r)
            fr.append(float(v));
        rows->append(fr);
    }
    *gain = float(g);
}

float ButterworthFilter::InternalProcess(float in)
{
    if (!isValid())
        return in;
    const double x = in;
    switch (m_mode) {
    case LowPass:
        return float(m_secondStage->processSample(x));
    case HighPass:
        return float(m_firstStage->processSample(x));
    case BandPass:
        return float(m_firstStage->processSample(m_secondStage->processSample(x)));
    case BandStop:
        // The low band below f1 and the high band above f2 run side by side.
        return float(m_firstStage->processSample(x) + m_secondStage->processSample(x));
    default:
        return in;
    }
}

void ButterworthFilter::Reset()
{
    if (m_firstStageEnabled)
        m_firstStage->Reset();
    if (m_secondStageEnabled)
        m_secondStage->Reset();
}
