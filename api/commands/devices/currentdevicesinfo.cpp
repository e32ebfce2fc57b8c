#include "currentdevicesinfo.h"

#include "applicationcontext.h"
#include "devicestatus.h"

#include <QJsonArray>

bool CurrentDevicesInfo::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    QJsonArray devices;
    for (int slot = 0; slot < context()->coreCount(); ++slot) {
        QJsonObject status{{QStringLiteral("node"), slot}};
        if (DudedeCore* core = context()->core(slot))
            buildDeviceStatus(core, status);
        devices.append(status);
    }
    result.insert(QStringLiteral("devices"), devices);
    return true;
}

QString CurrentDevicesInfo::getDescription() const
{
    return tr("The state of the device of every node, as 'currentdeviceinfo' gives it");
}

QMap<QString, QString> CurrentDevicesInfo::getArgumentDescriptions() const
{
    return {};
}

QMap<QString, QString> CurrentDevicesInfo::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("devices"),
                        tr("One object per node: 'node' and the keys of 'currentdeviceinfo'")}});
}
