#pragma once

#include <QString>

// A named band as the spectrum analyser registers it (edges in Hz).
struct SpectrumRhythm
{
    QString name;
    float low = 0.0f;
    float high = 0.0f;

    SpectrumRhythm() = default;
    SpectrumRhythm(QString name, float low, float high) : name(std::move(name)), low(low), high(high) {}
};
