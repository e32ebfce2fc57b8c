#pragma once

#include "abstractfilter.h"

#include <QList>

class IIRFilter;

// Butterworth high-pass / low-pass as a cascade of second-order sections (bilinear
// transform with pre-warping, -3 dB at the cut-off). The design is a pure function of
// (type, order, rate, cut-off) computed in double precision at the true cut-off; the
// filter keeps the double coefficients so that sections whose poles sit very close
// to z = 1 (0.1 Hz at 16 kHz) stay inside the unit circle. Lives on its owner's thread.
class ButterworthFilter : public AbstractFilter
{
    Q_OBJECT
public:
    static constexpr int MaxOrder = 20;

    ButterworthFilter(FilterTypeEnum type, int order, float fs, float f1, float f2,
                      QObject* parent = nullptr);
    ~ButterworthFilter() override;

    void Reset() override;

    // Rows [b0, b1, b2, a0, a1, a2] (b0 = 1, a0 = 1), one per section from the most
    // damped to the least damped, and the overall gain applied after the last
    // section. Only low-pass and high-pass are designed; f1 is the cut-off.
    // Rounded to single precision at the end. Leaves rows empty and the gain 1 when
    // the cut-off lies outside 0 < f < fs/2 or the order is below 1.
    static void Butter(QList<QList<float>>* rows, float* gain, FilterTypeEnum type, int order,
                       float f1, float f2, float fs);
    // The same design, kept in double precision (what the filter runs).
    static bool ButterDouble(QList<QList<double>>* rows, double* gain, FilterTypeEnum type,
                             int order, double fc, double fs);

    int mode() const { return m_mode; }
    int maxOrder() const { return m_maxOrder; }
    IIRFilter* firstStage() const { return m_firstStage; }
    IIRFilter* secondStage() const { return m_secondStage; }

protected:
    float InternalProcess(float in) override;

private:
    // Turns low-pass prototype sections (shared poles) into high-pass sections: the
    // double zero moves from z = -1 to z = 1 and the gain is normalised at fs/2.
    // den holds five doubles per section: [1, a1, a2, 1 + Re z, Im z] of its pole.
    // Returns the number of coefficients per section.
    static int FilterTransform(int sections, const double* den, double* num, FilterTypeEnum type);
    IIRFilter* buildStage(FilterTypeEnum type, int order, double fs, double fc);

    IIRFilter* m_firstStage = nullptr;
    IIRFilter* m_secondStage = nullptr;
    bool m_firstStageEnabled = false;
    bool m_secondStageEnabled = false;
    int m_mode = 0;
    int m_maxOrder = MaxOrder;
};
