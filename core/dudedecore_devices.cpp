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
#include <QThread>
#include <QTimer>

namespace {

void consoleLine(const QString& text)
{
    GlobalConsole::writeLine(text, QDateTime::currentDateTime());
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

void DudedeCore::releaseDevice_locked(AbstractDevice* d)
{
    const auto stopping = stoppingDevices.find(d);
    if (stopping != stoppingDevices.end())
        stopping->release = true;
    else
        d->deleteLater();
}

void DudedeCore::releaseUnusedDevices()
{
    for (AbstractDevice* d : std::as_const(devices))
        if (d != device && d != generator && d != edfPlayer)
            releaseDevice_locked(d);
    devices.clear();
}

bool DudedeCore::isDeviceStopping()
{
    QMutexLocker lock(dataMutex);
    return !stoppingDevices.isEmpty();
}

void DudedeCore::offerEdfPlayer(QList<DeviceInfo>& found)
{
    const QString path = edfPlayerFile();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // One player per core. It keeps a file it has loaded while the file is
    // unchanged, and loads it again after a stop dropped it.
    if (!edfPlayer)
        edfPlayer = new EDFVirtualDevice(this);
    static_cast<EDFVirtualDevice*>(edfPlayer)->setPath(path);
    if (edfPlayer->channelCount() < 1)
        return;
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
    found.append(d);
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
        offerEdfPlayer(virtualFound);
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
            releaseDevice_locked(old);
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
    channelCount = 0;
    montage.clear();
    signalQuality.clear();
    device = nullptr;
    ++deviceGeneration;
    startingDeviceName.clear();
    return old;
}

void DudedeCore::detachDevice(AbstractDevice* old)
{
    if (!old)
        return;
    if (QThread::currentThread() != old->thread() && old->thread()->isRunning()) {
        // A device is driven on its own thread while that thread runs.
        QPointer<AbstractDevice> target = old;
        QMetaObject::invokeMethod(
            this, [this, target] {
                if (target)
                    detachDevice(target);
            },
            Qt::QueuedConnection);
        return;
    }
    // Never waits here: a nested event loop would run queued calls (starts,
    // releases of this very object) in the middle of the stop.
    old->stop();
    if (!old->isStopping()) {
        old->close();
        emit deviceStopped();
        return;
    }
    quint64 stop = 0;
    {
        QMutexLocker lock(dataMutex);
        stop = ++stopCount;
        stoppingDevices.insert(old, StoppingDevice{stop, false});
    }
    connect(old, &AbstractDevice::stopFinished, this, [this, old, stop] { onDeviceStopFinished(old, stop); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    // A device that never reports the end of its stop is not waited for forever.
    QTimer::singleShot(DeviceStopTimeoutMs, old, [this, old, stop] { onDeviceStopFinished(old, stop); });
}

void DudedeCore::onDeviceStopFinished(AbstractDevice* old, quint64 stop)
{
    bool release = false;
    {
        QMutexLocker lock(dataMutex);
        const auto it = stoppingDevices.find(old);
        if (it == stoppingDevices.end() || it->stop != stop)
            return;
        release = it->release;
        stoppingDevices.erase(it);
    }
    old->close();
    emit deviceStopped();
    if (release)
        old->deleteLater();
}

bool DudedeCore::startDeviceInternal(DeviceInfo info, QList<MontageChannel> m, int count, bool clientRequest)
{
    {
        // Checked before anything changes: a refused start leaves the running
        // device and its recording alone.
        QMutexLocker lock(dataMutex);
        if (info.name == startingDeviceName) {
            qDebug().noquote() << coreName << "ALREADY CONNECTING TO THIS DEVICE" << info.name;
            return false;
        }
        if (stoppingDevices.contains(devices.value(info.name))) {
            qDebug().noquote() << coreName << "DEVICE IS STILL STOPPING" << info.name;
            return false;
        }
    }
    AbstractDevice* requested = nullptr;
    {
        QMutexLocker lock(dataMutex);
        requested = devices.value(info.name);
    }
    if (info.model == QStringLiteral("Virtual") && !prepareVirtualDevice(requested)) {
        consoleLine(QStringLiteral("%1 device %2 not started: nothing to play").arg(coreName, info.name));
        return false;
    }
    {
        // The histories are sized by storage time, channels and rate: a start
        // that would pass the memory budget leaves the running device alone.
        QMutexLocker lock(dataMutex);
        const StartPlan plan = planStart_locked(info, count);
        const int channels = m.isEmpty() ? int(plan.names.size()) : int(m.size());
        const HistoryShape shape = historyShape_locked(storageTimeSeconds, plan.frequency, plan.channelCount, channels);
        QString error;
        if (!HistoryMemoryBudget::instance().reserve(this, historyBytes(shape), historyShapeText(shape), &error)) {
            lock.unlock();
            consoleLine(QStringLiteral("%1 device %2 not started: %3").arg(coreName, info.name, error));
            return false;
        }
    }
    if (clientRequest) {
        // A client's device change closes the running recording first: its
        // files were made for the old device's channels.
        stopRecord();
        QMutexLocker lock(dataMutex);
        pendingReconnectName.clear();
        pausedForReconnect = false;
        searchRetryTimer->stop();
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
    quint64 generation = 0;
    {
        QMutexLocker lock(dataMutex);
        const StartPlan plan = planStart_locked(info, count);
        isVirtual = info.model == QStringLiteral("Virtual");
        channelCount = plan.channelCount;
        if (!plan.ok) {
            // Not left in startingDeviceName: a later attempt must not be
            // refused as "already connecting".
            startingDeviceName.clear();
            return false;
        }
        if (plan.frequency > 0.0f || !isVirtual)
            frequency = plan.frequency;
        const QList<QString>& names = plan.names;
        if (isVirtual && plan.frequency > 0.0f) {
            // What the virtual device runs with now that it took its settings.
            info.channelCount = plan.channelCount;
            info.preferredChannelCount = plan.channelCount;
            info.channelModes = {{plan.channelCount, plan.frequency}};
            info.channels = names;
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
        generation = ++deviceGeneration;
        deviceInfo = info;
        if (isVirtual)
            deviceInfo.battery = -1;
        pendingReconnectName.clear();
    }

    deviceConnections << connect(
        target, &AbstractDevice::dataReady, this,
        [this, generation](const QList<QList<float>>& block) { onDeviceDataReady(generation, block); },
        Qt::QueuedConnection);
    // A virtual source is announced as started below, as soon as it opens; its
    // own connected() would announce the same start a second time.
    if (!isVirtual)
        deviceConnections << connect(
            target, &AbstractDevice::connected, this, [this, generation] { onDeviceConnected(generation); },
            Qt::QueuedConnection);
    deviceConnections << connect(target, &AbstractDevice::batteryLevelUpdated, this,
                                 &DudedeCore::onDeviceBatteryLevel, Qt::DirectConnection);
    deviceConnections << connect(
        target, &AbstractDevice::impedanceFetched, this,
        [this, generation](const QList<double>& impedances) { onDeviceImpedances(generation, impedances); },
        Qt::QueuedConnection);
    deviceConnections << connect(
        target, &AbstractDevice::disconnected, this,
        [this, generation, info] { onDeviceLost(generation, info, true); }, Qt::QueuedConnection);
    deviceConnections << connect(
        target, &AbstractDevice::wrongDataRate, this,
        [this, generation, info] { onDeviceLost(generation, info, false); }, Qt::QueuedConnection);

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

void DudedeCore::onDeviceDataReady(quint64 generation, const QList<QList<float>>& block)
{
    QMutexLocker intake(&intakeMutex);
    QMutexLocker lock(dataMutex);
    // Blocks still queued from a device that has been stopped or replaced
    // since belong to no running device.
    if (generation != deviceGeneration || !device)
        return;
    m_deviceStarted = true;
    resumeAfterReconnect_locked();
    pipeline.addDataChannelWise_locked(block, lock);
}

void DudedeCore::resumeAfterReconnect_locked()
{
    // Before the first block of the restarted device, so that block lands in
    // the file; the lost device's last blocks do not end the gap. A pause of
    // the user's own stays until the user continues.
    if (!pausedForReconnect || deviceGeneration == lostDeviceGeneration)
        return;
    pausedForReconnect = false;
    // The device came back with another rate or channel count: the recording
    // ends at the gap instead of going on.
    if (recording && !recordingMatchesDevice_locked())
        return;
    if (recording && m_recordPaused && !userPaused)
        resumeWriters_locked(QStringLiteral("Device reconnect"));
}

void DudedeCore::onDeviceConnected(quint64 generation)
{
    {
        QMutexLocker lock(dataMutex);
        if (generation != deviceGeneration || !device)
            return;
        resumeAfterReconnect_locked();
    }
    postToAgent(false);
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

void DudedeCore::onDeviceImpedances(quint64 generation, const QList<double>& impedances)
{
    {
        QMutexLocker lock(dataMutex);
        if (generation != deviceGeneration)
            return;
    }
    emit newImpedances(impedances);
}

void DudedeCore::onDeviceLost(quint64 generation, const DeviceInfo& info, bool disconnected)
{
    {
        QMutexLocker lock(dataMutex);
        if (generation != deviceGeneration)
            return;
    }
    consoleLine(QStringLiteral("%1 device %2 %3").arg(coreName, info.name,
                                                     disconnected ? QStringLiteral("disconnected")
                                                                  : QStringLiteral("wrong data rate")));
    {
        QMutexLocker lock(dataMutex);
        // A wrong data rate restarts the device like a loss, so the gap is
        // paused in the files too, also inside a pause of the user's.
        if (recording && !pausedForReconnect) {
            pausedForReconnect = true;
            lostDeviceGeneration = generation;
            if (!m_recordPaused)
                pauseWriters_locked();
        }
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
    onVirtualSettingsChanged();
}

void DudedeCore::onVirtualSettingsChanged()
{
    // A running generator keeps its rate, channels and signal until its next
    // start: its recording's files were made for them.
    bool running = false;
    {
        QMutexLocker lock(dataMutex);
        running = device && device == generator;
    }
    if (generator && !running)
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
