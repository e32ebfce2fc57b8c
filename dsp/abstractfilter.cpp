#include "abstractfilter.h"

#include <cmath>

AbstractFilter::AbstractFilter(ImpulseResponseEnum kind, QString name, QObject* parent)
    : QObject(parent), m_kind(kind), m_name(std::move(name))
{
}

AbstractFilter::~AbstractFilter() = default;

bool AbstractFilter::isFrequencyUsable(double fs, double f)
{
    return std::isfinite(fs) && std::isfinite(f) && fs > 0.0 && f > 0.0 && f < fs * 0.5;
}

void AbstractFilter::Process(float* in, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = InternalProcess(in[i]);
}

void AbstractFilter::Process(float* data, int n)
{
    for (int i = 0; i < n; ++i)
        data[i] = InternalProcess(data[i]);
}

void AbstractFilter::Process(float* data, int n, int stride)
{
    for (int i = 0; i < n; ++i) {
        float& s = data[qsizetype(i) * stride];
        s = InternalProcess(s);
    }
}

void AbstractFilter::Process(QList<float>* in, QList<float>* out, int n)
{
    if (n < 0)
        n = int(in->size());
    if (n == 0)
        return;
    if (out->isEmpty())
        out->fill(0.0f, n);
    const float* src = in->constData();
    float* dst = out->data();
    for (int i = 0; i < n; ++i)
        dst[i] = InternalProcess(src[i]);
}

void AbstractFilter::Process(QList<float>* data, int n)
{
    if (n < 0)
        n = int(data->size());
    if (n == 0)
        return;
    Process(data->data(), n);
}
