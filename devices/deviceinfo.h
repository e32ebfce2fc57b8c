#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

// Description of one found signal source (a headset seen by a search or a virtual
// source), as the processing core publishes it and the command API answers it.
// Plain value type; its containers are implicitly shared, so copies are cheap.
struct DeviceInfo
{
    QString name;
    QString secondName;
    QString serialNumber;
    QString model;
    int maxChannels = 0;
    int preferredChannelCount = 8;
    int channelCount = 0;
    int battery = -1; // percent, -1 = not reported
    QMap<int, float> channelModes; // channel count -> sampling rate in Hz
    QList<QString> channels;

    // The published form: the second name, channel count and channel names stay out.
    QJsonObject toJson() const;
};

Q_DECLARE_METATYPE(DeviceInfo)
