#pragma once

#include <QMetaType>
#include <QtGlobal>

// One output sample of a history normaliser: the value it took, its low and top
// estimates (the index's lower and upper threshold) and the smoothed 0..100 index.
// -1 means not set.
struct RhythmNormSample
{
    float value = -1.0f;
    float low = -1.0f;
    float top = -1.0f;
    float average = -1.0f;
    bool flag = false;
    qint64 timestamp = 0;
};

Q_DECLARE_METATYPE(RhythmNormSample)
