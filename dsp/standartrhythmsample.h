#pragma once

#include <QMetaType>
#include <QtGlobal>

// The standard rhythm shares (percent) of one channel for one spectrum window, the
// square root of the spectrum's total amplitude as power, and the block's time
// (ms since the epoch). -1 means no value.
struct StandartRhythmSample
{
    float alpha = -1.0f;
    float beta = -1.0f;
    float gamma = -1.0f;
    float delta = -1.0f;
    float theta = -1.0f;
    float power = -1.0f;
    qint64 timestamp = 0;
};

Q_DECLARE_METATYPE(StandartRhythmSample)
