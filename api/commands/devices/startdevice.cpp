#include "startdevice.h"

#include "dudedecore.h"
#include "founddevicechoice.h"

bool StartDevice::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    QString key;
    const QVariant value =
        getAnyArgumentOrErrorIfNeeded({QStringLiteral("id"), QStringLiteral("sn")}, key, result, args);
    if (!value.isValid())
        return false;
    const QList<DeviceInfo> found = core->getFoundDevices();
    const int index = chooseFoundDevice(found, key, value.toString(), NegativeDeviceIndex::FirstDevice, result);
    if (index < 0)
        return false;

    // -1 lets the core take the device's preferred channel count.
    int channels = -1;
    const auto channelsArg = args.constFind(QStringLiteral("channels"));
    if (channelsArg != args.cend()) {
        bool ok = false;
        const int asked = channelsArg->toInt(&ok);
        if (ok)
            channels = asked;
    }
    const DeviceInfo& info = found.at(index);
    // The core refuses both on its own thread, where the answer could not go.
    if (core->activeDeviceName() == info.name) {
        result.insert(QStringLiteral("error"),
                      QStringLiteral("Device '") + info.name
                          + QStringLiteral("' is already started; a new search stops it, so that it starts again "
                                           "with its current settings"));
        return false;
    }
    QString budgetError;
    if (!core->deviceFitsMemoryBudget(info, channels, &budgetError)) {
        result.insert(QStringLiteral("error"), budgetError);
        return false;
    }
    QMetaObject::invokeMethod(
        core, [core, info, channels] { core->startDevice(info, {}, channels); }, Qt::QueuedConnection);
    return true;
}

QString StartDevice::getDescription() const
{
    return tr("Starts a found device on the node, chosen by its index or by a part of its name; the answer "
              "comes before the device runs ('currentdeviceinfo' shows it). Refused while that device already "
              "runs, and when its histories would pass the memory budget");
}

QMap<QString, QString> StartDevice::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("node"), tr("Index of the processing core (default 0)")},
        {QStringLiteral("index"), tr("Index of the device in the list of found devices; negative: the first")},
        {QStringLiteral("SN"), tr("Serial number, or any part of the device's name of at least two letters")},
        {QStringLiteral("channels"), tr("Channel count to start with (default: the device's preferred count)")},
    });
}

QMap<QString, QString> StartDevice::getReturnsDescriptions() const
{
    return {};
}
