#include "devicecount.h"

#include "dudedecore.h"

bool DeviceCount::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    result.insert(QStringLiteral("deviceCount"), core->getDeviceCount());
    return true;
}

QString DeviceCount::getDescription() const
{
    return tr("The number of devices that the node's last search found");
}

QMap<QString, QString> DeviceCount::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("node"), tr("Index of the processing core (default 0)")}});
}

QMap<QString, QString> DeviceCount::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("deviceCount"), tr("Number of found devices")}});
}
