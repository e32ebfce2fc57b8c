#pragma once

#include <QString>
#include <QtGlobal>

// A spare rhythm description record; nothing in the system reads or writes it.
struct RhythmInfo
{
    qint32 first = 0;
    qint32 second = 0;
    qint32 third = 0;
    qint32 fourth = 0;
    QString text;
    float weight = 10.0f;
};
