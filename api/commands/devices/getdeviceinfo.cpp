#include "getdeviceinfo.h"

#include "dudedecore.h"
#include "founddevicechoice.h"

bool GetDeviceInfo::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result,
                                       QMap<QString, QString>& args)
{
    QString key;
    const QVariant value =
        getAnyArgumentOrErrorIfNeeded({QStringLiteral("id"), QStringLiteral("sn")}, key, result, args);
    if (!value.isValid())
        return false;
    const QList<DeviceInfo> found = core->getFoundDevices();
    const int index = chooseFoundDevice(found, key, value.toString(), NegativeDeviceIndex::Refuse, result);
    if (index < 0)
        return false;
    result.insert(QStringLiteral("info"), found.at(index).toJson());
    return true;
}

QString GetDeviceInfo::getDescription() const
{
    return tr("One found device, chosen by its index or by a part of its name");
}

QMap<QString, QString> GetDeviceInfo::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("node"), tr("Index of the processing core (default 0)")},
        {QStringLiteral("index"), tr("Index of the device in the list of found devices")},
        {QStringLiteral("SN"), tr("Serial number, or any part of the device's name of at least two letters")},
    });
}

QMap<QString, QString> GetDeviceInfo::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("info"), tr("The device, as 'listdevices' lists it")}});
}
