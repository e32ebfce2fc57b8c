#pragma once

#include <QColor>
#include <QString>

// One standard EEG rhythm band: name, Greek symbol, display colour, edges in Hz.
struct RhythmRef
{
    QString name;
    QString symbol;
    QString colorName;
    QColor color;
    float low = 0.0f;
    float high = 0.0f;

    RhythmRef() = default;
    RhythmRef(QString name, QString symbol, float low, float high, QString colorName)
        : name(std::move(name)), symbol(std::move(symbol)), colorName(std::move(colorName)),
          color(this->colorName), low(low), high(high)
    {
    }
};
