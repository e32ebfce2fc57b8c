// Device search, start, stop and reconnection.
#include "dudedecore.h"

#include "abstractdevice.h"
#include "devicediscovery.h"
#include "edfvirtualdevice.h"
#include "generatorvirtualdevice.h"
#include "globalconsole.h"
#include "kelvoradevice.h"
#include "spectrumanalyzer.h"
#include "texthelper.h"
#include "virtualdevicessettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

void consoleLine(const QString& text)
{
    GlobalConsole::writeLine(text, QDateTime::currentDateTime());
}

QList<QString> headsetChannelNames(int c, const QString& name)
{
    const bool co = name.startsWith(QStringLiteral("Co"), Qt::CaseInsensitive);
    const bool emg = name.startsWith(QStringLiteral("EMG"), Qt::CaseInsensitive);
    switch (c) {
    case 1:
        if (co)
            return KelvoraDevice::CB_ChanNames1;
        if (emg)
            return {QStringLiteral("EMG")};
        return KelvoraDevice::KV_ChanNames1;
    case 2:
        return co ? KelvoraDevice::CB_ChanNames2 : KelvoraDevice::KV_ChanNames2;
    case 4:
        return KelvoraDevice::KV_ChanNames4;
    case 6:
        return KelvoraDevice::KV_ChanNames6;
    case 8:
        return KelvoraDevice::KV_ChanNames8;
    default:
        return {};
    }
}

} // namespace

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

void DudedeCore::postToAgent(bool start)
{
    QPointer<DeviceDiscovery> agent = discoveryAgent;
    if (!agent)
        return;
    // Always posted, never called here: the agent belongs to the main thread
    // and its start and stop must run there in the order asked.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [agent, start] {
            if (!agent)
                return;
            if (start)
                agent->start();
            else
                agent->stop();
        },
        Qt::QueuedConnection);
}

void DudedeCore::connectAgent()
{
    if (agentConnected || !discoveryAgent)
        return;
    agentConnections << connect(discoveryAgent, &DeviceDiscovery::finished, this,
                                &DudedeCore::onSearchFinished, Qt::QueuedConnection);
    agentConnections << connect(discoveryAgent, &DeviceDiscovery::canceled, this,
                                &DudedeCore::onSearchCanceled, Qt::QueuedConnection);
    agentConnections << connect(discoveryAgent, &DeviceDiscovery::deviceDiscovered, this,
                                &DudedeCore::onDeviceDiscovered, Qt::QueuedConnection);
    agentConnections << connect(discoveryAgent, &DeviceDiscovery::errorOccurred, this,
                                &DudedeCore::onSearchError, Qt::QueuedConnection);
    agentConnected = true;
}

bool DudedeCore::startDeviceSearch()
{
    return startDeviceSearchInternal(true);
}

void DudedeCore::releaseUnusedDevices()
{
    for (AbstractDevice* d : std::as_const(devices))
        if (d != device && d != generator && d != edfPlayer)
            d->deleteLater();
    devices.clear();
}

bool DudedeCore::startDeviceSearchInternal(bool clientRequest)
{
    consoleLine(QStringLiteral("START DEVICE SEARCH"));
    if (clientRequest) {
        // A client's new search ends whatever ran; a recording is closed
        // properly instead of being left to drop every block.
        stopRecord();
        QMutexLocker lock(dataMutex);
        pendingReconnectName.clear();
        searchRetryTimer->stop();
    }
    stopDevice();
    searching = true;
    emit deviceSearchStarted();

    QList<DeviceInfo> virtualFound;
    {
        QMutexLocker lock(dataMutex);
        releaseUnusedDevices();
        foundDevices.clear();
    }

    if (virtualSettings && virtualSettings->getIsEnabled()) {
        const QList<QString> names =
            TextHelper::splitAndTrim(virtualSettings->getGeneratorChannelNames(), QStringLiteral(","));
        if (!names.isEmpty()) {
            DeviceInfo d;
            d.name = GeneratorVirtualDevice::deviceName;
            d.serialNumber = GeneratorVirtualDevice::deviceName;
            d.model = QStringLiteral("Virtual");
            d.maxChannels = 10;
            d.preferredChannelCount = int(names.size());
            d.channelCount = int(names.size());
            d.battery = -1;
            d.channelModes.insert(int(names.size()), float(virtualSettings->getGeneratorSamplingRate()));
            d.channels = names;
            if (!generator)
                generator = new GeneratorVirtualDevice(this);
            {
                QMutexLocker lock(dataMutex);
                devices.insert(GeneratorVirtualDevice::deviceName, generator);
            }
            setVirtualDeviceSettings(virtualSettings);
            virtualFound.append(d);
        }
        const QString edfPath = virtualSettings->getEDFPath();
        if (!edfPath.isEmpty() && QFileInfo(edfPath).isFile()) {
            // One player per core, given the file again at every search.
            if (!edfPlayer)
                edfPlayer = new EDFVirtualDevice(this);
            static_cast<EDFVirtualDevice*>(edfPlayer)->setPath(edfPath);
            if (edfPlayer->channelCount() >= 1) {
                DeviceInfo d;
                d.name = EDFVirtualDevice::deviceName;
                d.serialNumber = EDFVirtualDevice::deviceName;
                d.model = QStringLiteral("Virtual");
                d.maxChannels = edfPlayer->channelCount();
                d.preferredChannelCount = edfPlayer->channelCount();
                d.channelCount = edfPlayer->channelCount();
                d.battery = -1;
                d.channelModes.insert(edfPlayer->channelCount(), edfPlayer->samplingRate());
                d.channels = edfPlayer->channelNames();
                {
                    QMutexLocker lock(dataMutex);
                    devices.insert(EDFVirtualDevice::deviceName, edfPlayer);
                }
                virtualFound.append(d);
            }
        }
    }
    {
        QMutexLocker lock(dataMutex);
        foundDevices.append(virtualFound);
    }
    for (const DeviceInfo& d : std::as_const(virtualFound))
        emit deviceFound(d);

    postToAgent(false);
    connectAgent();

    DeviceDiscovery::AdapterState adapter = DeviceDiscovery::NoAdapter;
    if (discoveryAgent)
        adapter = discoveryAgent->prepareAdapter();
    if (discoveryAgent && adapter == DeviceDiscovery::NoAdapter)
        qDebug() << "No local BLE device";
    if (discoveryAgent && adapter == DeviceDiscovery::AdapterReady) {
        postToAgent(true);
        return true;
    }
    qDebug() << "NO BLE!";
    searching = false;
    emit deviceSearchFinished();
    scheduleSearchRetry();
    return true;
}

void DudedeCore::scheduleSearchRetry()
{
    // A lost device is looked for again after a failed search, but not in a
    // tight loop when the adapter is gone.
    int delay = 0;
    {
        QMutexLocker lock(dataMutex);
        if (pendingReconnectName.isEmpty())
            return;
        delay = reconnectRetryMs;
    }
    searchRetryTimer->start(delay);
}

void DudedeCore::stopDeviceSearch()
{
    searching = false;
    postToAgent(false);
    emit deviceSearchFinished();
}

void DudedeCore::onSearchFinished()
{
    searching = false;
    emit deviceSearchFinished();
    if (!pendingReconnect().isEmpty())
        startDeviceSearchInternal(false);
}

void DudedeCore::onSearchCanceled()
{
    searching = false;
    emit deviceSearchFinished();
}

void DudedeCore::onSearchError(const QString& message)
{
    consoleLine(QStringLiteral("%1 device search failed: %2").arg(coreName, message));
    searching = false;
    emit deviceSearchFinished();
    scheduleSearchRetry();
}

void DudedeCore::onDeviceDiscovered(const QBluetoothDeviceInfo& info)
{
    const QString name = info.name();
    if (name.isEmpty())
        return;
    bool allowed = false;
    for (const QString& prefix : std::as_const(ALLOWED_DEVICES))
        if (name.startsWith(prefix, Qt::CaseInsensitive)) {
            allowed = true;
            break;
        }
    if (!allowed)
        return;

    HeadsetFactory factory;
    {
        QMutexLocker lock(dataMutex);
        factory = headsetFactory;
    }
    AbstractDevice* headset = factory ? factory(info, this) : new KelvoraDevice(info, this);
    if (!headset)
        return;
    const DeviceInfo d = headsetInfo(headset);
    QString pending;
    {
        QMutexLocker lock(dataMutex);
        AbstractDevice* old = devices.value(d.name);
        if (old && old != headset && old != device)
            old->deleteLater();
        devices.insert(d.name, headset);
        foundDevices.append(d);
        pending = pendingReconnectName;
    }
    emit deviceFound(d);
    if (!pending.isEmpty() && pending == d.name) {
        consoleLine(QStringLiteral("RESTART DEVICE ") + d.name);
        QMetaObject::invokeMethod(
            this,
            [this, d] {
                QList<MontageChannel> m;
                int count = -1;
                {
                    QMutexLocker lock(dataMutex);
                    if (pendingReconnectName != d.name)
                        return;
                    m = reconnectMontage;
                    count = reconnectChannelCount;
                }
                startDeviceInternal(d, m, count, false);
            },
            Qt::QueuedConnection);
    }
}

bool DudedeCore::startDevice(DeviceInfo info, QList<MontageChannel> m, int count)
{
    return startDeviceInternal(std::move(info), std::move(m), count, true);
}

AbstractDevice* DudedeCore::takeDevice_locked()
{
    AbstractDevice* old = device;
    if (!old)
        return nullptr;
    m_deviceStarted = false;
    deviceInfo = DeviceInfo();
    frequency = 0.0f;
    montage.clear();
    signalQuality.clear();
    device = nullptr;
    startingDeviceName.clear();
    return old;
}

void DudedeCore::detachDevice(AbstractDevice* old)
{
    if (!old)
        return;
    old->stop();
    old->close();
    emit deviceStopped();
}

bool DudedeCore::startDeviceInternal(DeviceInfo info, QList<MontageChannel> m, int count, bool clientRequest)
{
    if (clientRequest) {
        // A client's device change closes the running recording first: its
        // files were made for the old device's channels.
        stopRecord();
        QMutexLocker lock(dataMutex);
        pendingReconnectName.clear();
        pausedForReconnect = false;
        searchRetryTimer->stop();
    }
    {
        QMutexLocker lock(dataMutex);
        if (info.name == startingDeviceName) {
            qDebug().noquote() << coreName << "ALREADY CONNECTING TO THIS DEVICE" << info.name;
            return false;
        }
    }
    deviceConnections.clear();
    AbstractDevice* old = nullptr;
    {
        QMutexLocker lock(dataMutex);
        old = takeDevice_locked();
    }
    detachDevice(old);

    qDebug().noquote() << coreName << "START DEVICE" << info.name << count;
    {
        QMutexLocker lock(dataMutex);
        startingDeviceName = info.name;
    }
    emit deviceStarting();

    bool isVirtual = false;
    AbstractDevice* target = nullptr;
    {
        QMutexLocker lock(dataMutex);
        channelCount = count < 0 ? info.preferredChannelCount : count;
        QList<QString> names;
        isVirtual = info.model == QStringLiteral("Virtual");
        if (!isVirtual) {
            if (info.channelModes.isEmpty()) {
                // Not left in startingDeviceName: a later attempt must not be
                // refused as "already connecting".
                startingDeviceName.clear();
                return false;
            }
            int c = count >= 1 ? count : info.preferredChannelCount;
            if (!info.channelModes.contains(c))
                c = info.channelModes.lastKey();
            // The count the rate and names were chosen for, so blocks and
            // montage agree and no channel is recorded as zeros.
            channelCount = c;
            frequency = info.channelModes.value(c);
            names = headsetChannelNames(c, info.name);
        } else if (AbstractDevice* obj = devices.value(info.name)) {
            const bool known = info.name.contains(QStringLiteral("EDF"))
                || info.name.contains(QStringLiteral("Generator"));
            if (known) {
                names = obj->channelNames();
                channelCount = int(names.size());
                frequency = obj->samplingRate();
            }
        }
        deviceInfo.name = info.name;
        deviceInfo.channelCount = info.channelCount;

        if (m.isEmpty() && !(info.name.startsWith(QStringLiteral("Corlunet-2")) && info.channelCount == 2)) {
            qDebug() << "Create auto montage" << names.size() << names;
            for (int i = 0; i < names.size(); ++i) {
                MontageChannel c(names.at(i), i, -1, lpf, hpf, bsf, 1.0, 1.0, 0.0);
                c.bs2 = bsf2;
                c.lpOrder = lpfOrder;
                c.hpOrder = hpfOrder;
                m.append(c);
            }
        }
        montage = m;
        montageBuffer.assign(size_t(montage.size()), RingBuffer<float>());
        recreateDataAndFilters_locked(true);
        if (lastSpectrumParams.window > 0.0f
            && (analyzers.size() != montage.size()
                || analyzerRate != frequency))
            createAnalyzers_locked(lastSpectrumParams.window, lastSpectrumParams.step,
                                   lastSpectrumParams.hanning);

        target = devices.value(info.name);
        if (!target) {
            startingDeviceName.clear();
            return false;
        }
        device = target;
        deviceInfo = info;
        if (isVirtual)
            deviceInfo.battery = -1;
        pendingReconnectName.clear();
    }

    deviceConnections << connect(target, &AbstractDevice::dataReady, this, &DudedeCore::onDeviceDataReady,
                                 Qt::QueuedConnection);
    deviceConnections << connect(target, &AbstractDevice::connected, this, &DudedeCore::onDeviceConnected,
                                 Qt::QueuedConnection);
    deviceConnections << connect(target, &AbstractDevice::batteryLevelUpdated, this,
                                 &DudedeCore::onDeviceBatteryLevel, Qt::DirectConnection);
    deviceConnections << connect(target, &AbstractDevice::impedanceFetched, this,
                                 &DudedeCore::onDeviceImpedances, Qt::QueuedConnection);
    deviceConnections << connect(
        target, &AbstractDevice::disconnected, this, [this, info] { onDeviceLost(info, true); },
        Qt::QueuedConnection);
    deviceConnections << connect(
        target, &AbstractDevice::wrongDataRate, this, [this, info] { onDeviceLost(info, false); },
        Qt::QueuedConnection);

    if (isVirtual) {
        target->open();
        stopDeviceSearch();
        DeviceInfo started = currentDeviceInfo();
        emit deviceStarted();
        emit deviceStartedInfo(started);
        emit deviceBatteryLevelUpdated(-1);
        return true;
    }
    target->open();
    const float rate = getCurrentDeviceFrequency();
    target->start(int(rate));
    qDebug().noquote() << coreName << "START DEVICE" << rate;
    return true;
}

void DudedeCore::stopDevice()
{
    deviceConnections.clear();
    AbstractDevice* old = nullptr;
    {
        QMutexLocker lock(dataMutex);
        old = takeDevice_locked();
    }
    detachDevice(old);
}

void DudedeCore::reconnectToDevice(const QString& name)
{
    QMetaObject::invokeMethod(
        this,
        [this, name] {
            {
                QMutexLocker lock(dataMutex);
                pendingReconnectName = name;
            }
            startDeviceSearchInternal(false);
        },
        Qt::QueuedConnection);
}

void DudedeCore::onDeviceDataReady(const QList<QList<float>>& block)
{
    m_deviceStarted = true;
    {
        QMutexLocker lock(dataMutex);
        resumeAfterReconnect_locked();
    }
    addDataChannelWise(block);
}

void DudedeCore::resumeAfterReconnect_locked()
{
    // Only a pause the loss made is ended here, and before the first block
    // so that block lands in the file.
    if (pausedForReconnect && recording && m_recordPaused)
        continueRecord_locked(QStringLiteral("Device reconnect"));
}

void DudedeCore::onDeviceConnected()
{
    postToAgent(false);
    {
        QMutexLocker lock(dataMutex);
        resumeAfterReconnect_locked();
    }
    emit deviceStarted();
}

void DudedeCore::onDeviceBatteryLevel(int level)
{
    {
        QMutexLocker lock(dataMutex);
        deviceInfo.battery = level;
    }
    emit deviceBatteryLevelUpdated(level);
}

void DudedeCore::onDeviceImpedances(const QList<double>& impedances)
{
    emit newImpedances(impedances);
}

void DudedeCore::onDeviceLost(const DeviceInfo& info, bool disconnected)
{
    consoleLine(QStringLiteral("%1 device %2 %3").arg(coreName, info.name,
                                                     disconnected ? QStringLiteral("disconnected")
                                                                  : QStringLiteral("wrong data rate")));
    {
        QMutexLocker lock(dataMutex);
        // A wrong data rate restarts the device like a loss, so the gap is
        // paused in the files too.
        if (pauseRecord_locked())
            pausedForReconnect = true;
        if (!montage.isEmpty()) {
            reconnectMontage = montage;
            reconnectChannelCount = channelCount;
        }
    }
    reconnectToDevice(info.name);
}

void DudedeCore::setVirtualDeviceSettings(VirtualDevicesSettings* settings)
{
    virtualSettingsConnections.clear();
    virtualSettings = settings;
    if (!settings)
        return;
    virtualSettingsConnections << connect(settings, &VirtualDevicesSettings::propertyChanged, this,
                                          &DudedeCore::onVirtualSettingsChanged, Qt::QueuedConnection);
    if (generator)
        generator->setSettings(virtualSettings);
}

void DudedeCore::onVirtualSettingsChanged()
{
    if (generator)
        generator->setSettings(virtualSettings);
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
