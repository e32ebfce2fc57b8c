#pragma once

#include <QJsonObject>

class DudedeCore;

// The four filter frequencies of a core, in hertz (0: off).
struct FilterValues
{
    float lpf = 0.0f;
    float hpf = 0.0f;
    float bsf = 0.0f;
    float bsf2 = 0.0f;

    static FilterValues of(DudedeCore* core);
    void applyTo(DudedeCore* core) const;
    // "LPF", "HPF", "BSF" and "BSF2" as numbers.
    void writeTo(QJsonObject& result) const;
};
