#pragma once

#include "abstractfilter.h"

#include <QList>

class IIRFilter;

// Narrow band-stop (mains interference at 50 or 60 Hz): one second-order section with
// its zeros on the unit circle at ±f0 and its poles at radius R = 1 - 3·bandwidth/fs.
// The section runs in double precision. Lives on its owner's thread.
class NotchFilter : public AbstractFilter
{
    Q_OBJECT
public:
    // A centre outside 0 < f0 < fs/2, a non-finite value or a bandwidth that puts the
    // poles at or inside the origin leaves the filter invalid and pass-through.
    NotchFilter(float fs, float f0, float bandwidth, QObject* parent = nullptr);
    ~NotchFilter() override;

    void Reset() override;

    int filterType() const { return m_filterType; }
    IIRFilter* innerFilter() const { return m_filter; }

    // Type 3 band-stop, type 2 the matching narrow band-pass; b and a hold three
    // entries each. The double form is what the filter runs.
    static void Calculate(QList<float>* b, QList<float>* a, FilterTypeEnum type, float fs, float f0,
                          float bandwidth);
    static bool CalculateDouble(QList<double>* b, QList<double>* a, FilterTypeEnum type, double fs,
                                double f0, double bandwidth);

protected:
    float InternalProcess(float in) override;

private:
    IIRFilter* m_filter = nullptr;
    int m_filterType = BandStop;
    bool m_ready = false;
};
