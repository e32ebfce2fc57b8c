#pragma once

#include "rhythmnormalizer.h"
#include "rhythmnormsample.h"

#include <QList>
#include <QString>

// What the processing core keeps per index (meditation, concentration): the
// normaliser plus the montage channels that feed it, its sample history and the
// bookkeeping of windows without a usable value. Lives on the core's thread.
struct MetaIndex : public RhythmNormalizer
{
    QList<int> channels;
    QList<RhythmNormSample> history;
    qint64 gapStart = -1;   // ms on the monotonic clock; -1 while values arrive
    qint64 gapLimit = 1000; // ms without values after which the index reads 0
    QString name;

    MetaIndex() = default;
};
