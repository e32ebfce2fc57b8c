#pragma once

#include "abstractfilter.h"

#include <QList>

// The alternative high-pass / low-pass of the processing core: despite its name a
// cascade of Butterworth second-order sections designed directly in the digital
// domain and run in double precision. calcCoefs offers an (unused) windowless
// finite-impulse-response design. Lives on its owner's thread.
class FIRfilter : public AbstractFilter
{
    Q_OBJECT
public:
    // The highest order designed: the settings' largest order (1001) made even.
    // Above it the order is capped, so that no order can make the design
    // allocate without bound.
    static constexpr int MaxOrder = 1002;

    // No design applies a window; the value is accepted for the callers' sake.
    enum WindowTypeEnum { Rectangular = 0 };
    Q_ENUM(WindowTypeEnum)

    FIRfilter(FilterTypeEnum type, WindowTypeEnum window, int order, float fs, float fc,
              QObject* parent = nullptr);

    void Reset() override;

    int order() const { return m_order; }
    // Rows [c0, c1, c2, c3, c4]: y = c0·x + c1·x[n-1] + c2·x[n-2] + c3·y[n-1] + c4·y[n-2].
    const QList<QList<double>>& coefficientRows() const { return m_rows; }
    const QList<float>& taps() const { return m_taps; }

protected:
    float InternalProcess(float in) override;
    void calcCoefs(FilterTypeEnum type, int order, float f1, float f2, float fs);

private:
    int m_order = 0;
    QList<QList<double>> m_rows;
    QList<QList<double>> m_histories;
    QList<float> m_taps;
    QList<float> m_tapDelayLine;

};
