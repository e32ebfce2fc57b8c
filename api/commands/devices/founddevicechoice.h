#pragma once

#include "deviceinfo.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// How a negative "id" is taken: "getdeviceinfo" refuses it, "startdevice"
// takes the first found device.
enum class NegativeDeviceIndex { Refuse, FirstDevice };

// The index in `found` of the device that the argument `key` ("id" or "sn")
// with `value` names, for "getdeviceinfo" and "startdevice": "id" is an index
// (text that is not a number reads as 0), "sn" a part of the device's name of
// at least two characters, compared ignoring case. -1 after writing the
// refusal under "error".
int chooseFoundDevice(const QList<DeviceInfo>& found, const QString& key, const QString& value,
                      NegativeDeviceIndex negative, QJsonObject& result);
