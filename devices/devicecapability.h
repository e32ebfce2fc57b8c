#pragma once

#include <QList>
#include <QString>

// What a headset offers, derived from its advertised name.
struct DeviceCapability
{
    QList<QString> channelNames;
    int samplingRate = 0; // Hz
    QString model;        // "Kelvora" whenever channelNames is not empty
};
