#pragma once

#include "abstractfilter.h"

#include <QList>
#include <vector>

// General recursive filter, either one direct-form-I section or a cascade of them
// with one gain applied at the end. Coefficients, histories and the accumulator are
// double precision: single-precision state adds microvolts of noise under the large
// DC offsets of headsets, and keeps sections with poles close to z = 1 stable.
// Samples going in and out stay float. Lives on its owner's thread.
class IIRFilter : public AbstractFilter
{
    Q_OBJECT
public:
    // Single section. Takes over the contents of b and a (they are left empty) and
    // normalises both by a[0]. An empty list, a zero or non-finite coefficient
    // makes the filter invalid and pass-through.
    IIRFilter(QList<float>* b, QList<float>* a, QObject* parent = nullptr);
    IIRFilter(const QList<double>& b, const QList<double>& a, QObject* parent = nullptr);
    // Cascade: each row holds [b..., a...], the first half numerator, the second
    // half denominator (a trailing odd value is ignored).
    IIRFilter(QList<QList<float>>* rows, float gain, QObject* parent = nullptr);
    IIRFilter(const QList<QList<double>>& rows, double gain, QObject* parent = nullptr);
    ~IIRFilter() override;

    float InternalProcess(float in) override;
    void Reset() override;

    // One step of this filter in double precision (a cascade includes its gain).
    double processSample(double x);

    QList<double> numerator() const { return QList<double>(m_b.begin(), m_b.end()); }
    QList<double> denominator() const { return QList<double>(m_a.begin(), m_a.end()); }
    const QList<IIRFilter*>& sections() const { return m_sections; }
    double gain() const { return m_gain; }

private:
    void initSection(std::vector<double> b, std::vector<double> a);
    inline double sectionStep(double x);

    std::vector<double> m_b;
    std::vector<double> m_a;
    std::vector<double> m_inHistory;
    std::vector<double> m_outHistory;
    QList<IIRFilter*> m_sections;
    double m_gain = 1.0;
};

inline double IIRFilter::sectionStep(double x)
{
    const int nb = int(m_b.size());
    const int na = int(m_a.size());
    const double* b = m_b.data();
    const double* a = m_a.data();
    double* xin = m_inHistory.data();
    double* yout = m_outHistory.data();
    double acc = x * b[0];
    for (int i = nb - 1; i >= 1; --i) {
        xin[i] = xin[i - 1];
        acc += xin[i] * b[i];
    }
    xin[0] = x;
    for (int i = na - 1; i >= 1; --i) {
        yout[i] = yout[i - 1];
        acc -= yout[i] * a[i];
    }
    yout[0] = acc;
    return acc;
}
