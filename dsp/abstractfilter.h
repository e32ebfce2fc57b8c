#pragma once

#include <QList>
#include <QObject>
#include <QString>

// Common interface of the single-channel sample filters. A filter keeps its own
// history, so feeding a channel block by block gives the same output as feeding it
// at once. Lives on the thread that created it (the processing core's thread).
class AbstractFilter : public QObject
{
    Q_OBJECT
public:
    enum FilterTypeEnum { LowPass = 0, HighPass = 1, BandPass = 2, BandStop = 3 };
    Q_ENUM(FilterTypeEnum)
    enum ImpulseResponseEnum { FiniteImpulseResponse = 0, InfiniteImpulseResponse = 1 };
    Q_ENUM(ImpulseResponseEnum)

    AbstractFilter(ImpulseResponseEnum kind, QString name, QObject* parent = nullptr);
    ~AbstractFilter() override;

    void Process(float* in, float* out, int n);
    void Process(float* data, int n);
    void Process(float* data, int n, int stride);
    // n < 0 means the whole input; an empty out is first filled with n zeros.
    void Process(QList<float>* in, QList<float>* out, int n);
    void Process(QList<float>* data, int n);

    virtual void Reset() = 0;

    ImpulseResponseEnum impulseResponse() const { return m_kind; }
    QString name() const { return m_name; }

    // False when the filter was given settings it cannot realise stably (a cut-off
    // outside 0 < f < fs/2 or a non-finite value); such a filter passes its input
    // through unchanged, so it never produces NaN or diverges.
    bool isValid() const { return m_valid; }

    // The range in which a cut-off or centre frequency gives a stable design.
    static bool isFrequencyUsable(double fs, double f);

protected:
    virtual float InternalProcess(float in) = 0;
    void setValid(bool valid) { m_valid = valid; }

private:
    ImpulseResponseEnum m_kind;
    QString m_name;
    bool m_valid = true;
};
