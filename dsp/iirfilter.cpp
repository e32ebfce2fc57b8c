/*
 * Builds either one normalised direct-form section or a cascade of owned child sections, one per
 * row, and runs samples through them in double. A cascade is valid only if its gain is finite,
 * every child is valid and at least one row exists. processSample recurses through the children
 * and applies the gain once at the end; the destructor deletes the children.
 */
#include "iirfilter.h"

#include <cmath>

namespace {

std::vector<double> toDouble(const QList<float>& list)
{
    return std::vector<double>(list.begin(), list.end());
}

bool allFinite(const std::vector<double>& v)
{
    for (double x : v) {
        if (!std::isfinite(x))
            return false;
    }
    return true;
}

} // namespace

// The values are copied out before the lists are cleared, so b and a end up empty whether or not
// the section is valid.
IIRFilter::IIRFilter(QList<float>* b, QList<float>* a, QObject* parent)
    : AbstractFilter(InfiniteImpulseResponse, QStringLiteral("IIRFilter"), parent)
{
    std::vector<double> bd = toDouble(*b);
    std::vector<double> ad = toDouble(*a);
    b->clear();
    a->clear();
    initSection(std::move(bd), std::move(ad));
}

IIRFilter::IIRFilter(const QList<double>& b, const QList<double>& a, QObject* parent)
    : AbstractFilter(InfiniteImpulseResponse, QStringLiteral("IIRFilter"), parent)
{
    initSection(std::vector<double>(b.begin(), b.end()), std::vector<double>(a.begin(), a.end()));
}

IIRFilter::IIRFilter(QList<QList<float>>* rows, float gain, QObject* parent)
    : AbstractFilter(InfiniteImpulseResponse, QStringLiteral("IIRFilter"), parent), m_gain(gain)
{
    bool valid = std::isfinite(gain);
    for (const QList<float>& row : *rows) {
        const qsizetype h = row.size() / 2;
        QList<float> b = row.mid(0, h);
        QList<float> a = row.mid(h, h);
        auto* section = new IIRFilter(&b, &a, nullptr);
        // Every row still gets a section after one fails, so sections() always matches the rows
        // given.
        valid = valid && section->isValid();
        m_sections.append(section);
    }
    // An empty row list leaves the filter invalid, so InternalProcess passes samples through.
    setValid(valid && !m_sections.isEmpty());
}

IIRFilter::IIRFilter(const QList<QList<double>>& rows, double gain, QObject* parent)
    : AbstractFilter(InfiniteImpulseResponse, QStringLiteral("IIRFilter"), parent), m_gain(gain)
{
    bool valid = std::isfinite(gain);
    for (const QList<double>& row : rows) {
        const qsizetype h = row.size() / 2;
        auto* section = new IIRFilter(row.mid(0, h), row.mid(h, h), nullptr);
        valid = valid && section->isValid();
        m_sections.append(section);
    }
    setValid(valid && !m_sections.isEmpty());
}

IIRFilter::~IIRFilter()
{
    qDeleteAll(m_sections);
}

void IIRFilter::initSection(std::vector<double> b, std::vector<double> a)
{
    if (b.empty() || a.empty() || a[0] == 0.0 || !allFinite(b) || !allFinite(a)) {
        // Nothing to run: the section passes samples through instead of producing NaN.
        setValid(false);
        return;
    }
    // Dividing by a0 makes a[0] one, which sectionStep never reads: b = {2}, a = {2, 1} becomes
    // {1} and {1, 0.5}.
    const double a0 = a[0];
    for (double& v : b)
        v /= a0;
    for (double& v : a)
        v /= a0;
    m_b = std::move(b);
    m_a = std::move(a);
    // One history slot per coefficient, with slot 0 holding the latest value.
    m_inHistory.assign(m_b.size(), 0.0);
    m_outHistory.assign(m_a.size(), 0.0);
}

double IIRFilter::processSample(double x)
{
    // A cascade's own m_b stays empty; its children carry the coefficients.
    if (!m_sections.isEmpty()) {
        for (IIRFilter* s : m_sections)
            x = s->processSample(x);
        return x * m_gain;
    }
    // An invalid single section has an empty m_b and returns x unchanged.
    if (m_b.empty())
        return x;
    return sectionStep(x);
}

float IIRFilter::InternalProcess(float in)
{
    if (!isValid())
        return in;
    return float(processSample(in));
}

void IIRFilter::Reset()
{
    std::fill(m_inHistory.begin(), m_inHistory.end(), 0.0);
    std::fill(m_outHistory.begin(), m_outHistory.end(), 0.0);
    // Children are reset too, so a whole cascade restarts from zero state.
    for (IIRFilter* s : m_sections)
        s->Reset();
}
