#include "listdevices.h"

#include "dudedecore.h"

#include <QJsonArray>

bool ListDevices::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    const QList<DeviceInfo> found = core->getFoundDevices();
    QJsonArray devices;
    for (const DeviceInfo& info : found)
        devices.append(info.toJson());
    result.insert(QStringLiteral("devices"), devices);
    return true;
}

QString ListDevices::getDescription() const
{
    return tr("The devices that the node's last search found");
}

QMap<QString, QString> ListDevices::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("node"), tr("Index of the processing core (default 0)")}});
}

QMap<QString, QString> ListDevices::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("devices"),
                        tr("Array of devices: name, serialNumber, model, preferredChannelCount, maxChannels, "
                           "battery and channelModes (channels, frequency)")}});
}
