// The device accessors of the facade; search, start, stop and reconnection
// live in DeviceLifecycle.
#include "dudedecore.h"

#include "abstractdevice.h"
#include "virtualdevicessettings.h"

#include <QDebug>

DeviceInfo DudedeCore::headsetInfo(AbstractDevice* headset)
{
    DeviceInfo d;
    const QString name = headset->name();
    const int n = headset->channelCount();
    d.name = name;
    d.secondName = QString();
    const qsizetype open = name.indexOf(u'(');
    const qsizetype close = name.lastIndexOf(u')');
    d.serialNumber = (open > 0 && close - open - 1 >= 2) ? name.mid(open + 1, close - open - 1) : name;
    d.model = QStringLiteral("Kelvora");
    d.maxChannels = n;
    d.channelCount = n;
    d.preferredChannelCount = n;
    if (name.startsWith(QStringLiteral("Corlunet-2"), Qt::CaseInsensitive)) {
        d.preferredChannelCount = 2;
    } else if (name.startsWith(QStringLiteral("CoB"), Qt::CaseInsensitive)
               || name.startsWith(QStringLiteral("Co"), Qt::CaseInsensitive)) {
        qDebug() << "Single-channel device" << name;
        d.preferredChannelCount = 1;
    }
    d.battery = -1;
    switch (n) {
    case 1:
        d.channelModes.insert(1, 1000.0f);
        break;
    case 2:
        d.channelModes.insert(2, 500.0f);
        break;
    case 4:
    case 6:
    case 8:
        d.channelModes.insert(n, 125.0f);
        break;
    case 16:
    case 21:
        d.channelModes.insert(n, 250.0f);
        break;
    default:
        break;
    }
    return d;
}

QString DudedeCore::pendingReconnect()
{
    QMutexLocker lock(dataMutex);
    return pendingReconnectName;
}

AbstractDevice* DudedeCore::currentDevice()
{
    QMutexLocker lock(dataMutex);
    return device;
}

bool DudedeCore::startDeviceBySerialNumber(const QString&, const QList<MontageChannel>&)
{
    qDebug() << "not impl";
    return false;
}

bool DudedeCore::createDevice(int count, float rate)
{
    if (count == 0 || rate < 0.0f)
        return false;
    QList<QString> names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("Z%1").arg(i));
    return createDevice(names, rate);
}

bool DudedeCore::createDevice(const QList<QString>& channelNames, float rate)
{
    if (channelNames.isEmpty() || rate < 0.0f)
        return false;
    DeviceInfo d;
    const int count = int(channelNames.size());
    d.channelCount = count;
    d.preferredChannelCount = 8;
    d.maxChannels = 0;
    d.battery = -1;
    d.channelModes.insert(count, rate);
    QList<MontageChannel> m;
    {
        QMutexLocker lock(dataMutex);
        for (int i = 0; i < count; ++i) {
            MontageChannel c(channelNames.at(i), i, -1, lpf, hpf, bsf, 1.0, 1.0, 0.0);
            c.bs2 = bsf2;
            c.lpOrder = lpfOrder;
            c.hpOrder = hpfOrder;
            m.append(c);
        }
    }
    startDevice(d, m, -1);
    return true;
}

bool DudedeCore::startDeviceSearch()
{
    return deviceLifecycle.startDeviceSearch();
}

void DudedeCore::stopDeviceSearch()
{
    deviceLifecycle.stopDeviceSearch();
}

bool DudedeCore::startDevice(DeviceInfo info, QList<MontageChannel> m, int count)
{
    return deviceLifecycle.startDevice(std::move(info), std::move(m), count);
}

void DudedeCore::stopDevice()
{
    deviceLifecycle.stopDevice();
}

bool DudedeCore::isDeviceStopping()
{
    return deviceLifecycle.isDeviceStopping();
}

void DudedeCore::setVirtualDeviceSettings(VirtualDevicesSettings* settings)
{
    deviceLifecycle.setVirtualDeviceSettings(settings);
}

void DudedeCore::reconnectToDevice(const QString& name)
{
    deviceLifecycle.reconnectToDevice(name);
}
