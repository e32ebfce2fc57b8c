/*
 * Runs a processing core's device lifecycle: a search, which lists the virtual generator and the
 * file player at once and Bluetooth headsets as the discovery agent reports them; the start of one
 * device; the detaching of the one before it; and reconnecting after a loss. Each device change
 * raises the core's deviceGeneration, and each signal connection keeps the generation it was made
 * for, so late blocks, impedances or losses from a replaced device are ignored. Shared state lives
 * in the core and is touched only under its dataMutex, held in short scopes and released before
 * signals are emitted or devices are driven. A loss during a recording pauses its writers and
 * posts a search, and the new generation's first block or connected() resumes them.
 */
#include "devicelifecycle.h"

#include "abstractdevice.h"
#include "devicediscovery.h"
#include "dudedecore.h"
#include "edfvirtualdevice.h"
#include "generatorvirtualdevice.h"
#include "globalconsole.h"
#include "kelvoradevice.h"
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
    // Each console line carries the local time at which it is written.
    GlobalConsole::writeLine(text, QDateTime::currentDateTime());
}

} // namespace

// true posts a start and false posts a stop; a core without an agent posts nothing.
void DeviceLifecycle::postToAgent(bool start)
{
    // A guarded pointer: the agent may be destroyed between the post and its run, so the posted
    // call checks it again.
    QPointer<DeviceDiscovery> agent = core.discoveryAgent;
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

// agentConnected makes this run once per core: without it each search would add another set of
// connections, and each handler would then run once per set. The queued connections run the
// handlers on the core's thread.
void DeviceLifecycle::connectAgent()
{
    if (core.agentConnected || !core.discoveryAgent)
        return;
    core.agentConnections << QObject::connect(
        core.discoveryAgent, &DeviceDiscovery::finished, &core, [this] { onSearchFinished(); }, Qt::QueuedConnection);
    core.agentConnections << QObject::connect(
        core.discoveryAgent, &DeviceDiscovery::canceled, &core, [this] { onSearchCanceled(); }, Qt::QueuedConnection);
    core.agentConnections << QObject::connect(
        core.discoveryAgent, &DeviceDiscovery::deviceDiscovered, &core,
        [this](const QBluetoothDeviceInfo& info) { onDeviceDiscovered(info); }, Qt::QueuedConnection);
    core.agentConnections << QObject::connect(
        core.discoveryAgent, &DeviceDiscovery::errorOccurred, &core,
        [this](const QString& message) { onSearchError(message); }, Qt::QueuedConnection);
    core.agentConnected = true;
}

bool DeviceLifecycle::startDeviceSearch()
{
    return startDeviceSearchInternal(true);
}

// The caller holds dataMutex. A device whose stop has not finished is only marked, and
// onDeviceStopFinished deletes it later; any other device is deleted through its event loop, after
// the calls already queued to it.
void DeviceLifecycle::releaseDevice_locked(AbstractDevice* d)
{
    const auto stopping = stoppingDevices.find(d);
    if (stopping != stoppingDevices.end())
        stopping->release = true;
    else
        d->deleteLater();
}

// The running device and both virtual ones are kept, since the core reuses them. The map is
// emptied so that a search fills it only from fresh results. The caller holds dataMutex.
void DeviceLifecycle::releaseUnusedDevices()
{
    for (AbstractDevice* d : std::as_const(core.devices))
        if (d != core.device && d != core.generator && d != core.edfPlayer)
            releaseDevice_locked(d);
    core.devices.clear();
}

// True while a detached device still waits for the end of its stop.
bool DeviceLifecycle::isDeviceStopping()
{
    QMutexLocker lock(core.dataMutex);
    return !stoppingDevices.isEmpty();
}

void DeviceLifecycle::offerEdfPlayer(QList<DeviceInfo>& found)
{
    // Nothing is offered without a player file that exists as a regular file.
    const QString path = core.edfPlayerFile();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // One player per core. It keeps a file it has loaded while the file is
    // unchanged, and loads it again after a stop dropped it.
    if (!core.edfPlayer)
        core.edfPlayer = new EDFVirtualDevice(&core);
    // setPath runs at every search, so a changed file is taken up.
    static_cast<EDFVirtualDevice*>(core.edfPlayer)->setPath(path);
    // A player that reads no channel from its file has nothing to play: it stays in the core but
    // is not listed.
    if (core.edfPlayer->channelCount() < 1)
        return;
    DeviceInfo d;
    d.name = EDFVirtualDevice::deviceName;
    d.serialNumber = EDFVirtualDevice::deviceName;
    d.model = QStringLiteral("Virtual");
    d.maxChannels = core.edfPlayer->channelCount();
    d.preferredChannelCount = core.edfPlayer->channelCount();
    d.channelCount = core.edfPlayer->channelCount();
    d.battery = -1;
    // channelModes maps a channel count to its rate; the player offers just one mode, its file's.
    d.channelModes.insert(core.edfPlayer->channelCount(), core.edfPlayer->samplingRate());
    d.channels = core.edfPlayer->channelNames();
    {
        QMutexLocker lock(core.dataMutex);
        core.devices.insert(EDFVirtualDevice::deviceName, core.edfPlayer);
    }
    found.append(d);
}

// Shared by a client's search (clientRequest true) and by the searches of a reconnect (false),
// which keep pendingReconnectName so that a result can restart the lost device. Returns false only
// after shutdown; without an adapter it still returns true, since the virtual devices were
// offered.
bool DeviceLifecycle::startDeviceSearchInternal(bool clientRequest)
{
    if (core.shutDown)
        return false;
    consoleLine(QStringLiteral("START DEVICE SEARCH"));
    if (clientRequest) {
        // A client's new search ends whatever ran; a recording is closed
        // properly instead of being left to drop every block.
        core.stopRecord();
        QMutexLocker lock(core.dataMutex);
        core.pendingReconnectName.clear();
        core.searchRetryTimer->stop();
    }
    // A reconnect search also detaches whatever device still runs.
    stopDevice();
    core.searching = true;
    emit core.deviceSearchStarted();

    QList<DeviceInfo> virtualFound;
    {
        QMutexLocker lock(core.dataMutex);
        releaseUnusedDevices();
        core.foundDevices.clear();
    }

    // Copied under the lock, because setVirtualDeviceSettings replaces the values from the
    // settings' own thread.
    std::optional<VirtualDeviceValues> virtualValues;
    {
        QMutexLocker lock(core.dataMutex);
        virtualValues = core.virtualValues;
    }
    if (virtualValues && virtualValues->enabled) {
        // The generator is offered only when it has at least one channel name: "Fp1, Fp2" gives
        // two channels at the configured rate.
        const QList<QString> names = TextHelper::splitAndTrim(virtualValues->channelNames, QStringLiteral(","));
        if (!names.isEmpty()) {
            DeviceInfo d;
            d.name = GeneratorVirtualDevice::deviceName;
            d.serialNumber = GeneratorVirtualDevice::deviceName;
            d.model = QStringLiteral("Virtual");
            // The generator's offer caps its channels at 10, whatever the number of names.
            d.maxChannels = 10;
            d.preferredChannelCount = int(names.size());
            d.channelCount = int(names.size());
            d.battery = -1;
            d.channelModes.insert(int(names.size()), float(virtualValues->samplingRate));
            d.channels = names;
            if (!core.generator)
                core.generator = new GeneratorVirtualDevice(&core);
            {
                QMutexLocker lock(core.dataMutex);
                core.devices.insert(GeneratorVirtualDevice::deviceName, core.generator);
            }
            // Stopped above: it takes the settings it is offered with.
            core.generator->setSettings(*virtualValues);
            virtualFound.append(d);
        }
        // The file player is offered only while virtual devices are enabled.
        offerEdfPlayer(virtualFound);
    }
    {
        QMutexLocker lock(core.dataMutex);
        core.foundDevices.append(virtualFound);
    }
    // Emitted after the lock is released, because directly connected slots may call back into the
    // core.
    for (const DeviceInfo& d : std::as_const(virtualFound))
        emit core.deviceFound(d);

    // A search still running is stopped first. Both calls are posted, so the agent sees the stop
    // before the start.
    postToAgent(false);
    connectAgent();

    DeviceDiscovery::AdapterState adapter = DeviceDiscovery::NoAdapter;
    if (core.discoveryAgent)
        adapter = core.discoveryAgent->prepareAdapter();
    if (core.discoveryAgent && adapter == DeviceDiscovery::NoAdapter)
        qDebug() << "No local BLE device";
    // Only a ready adapter starts a Bluetooth search; the search then ends through the agent's
    // signals.
    if (core.discoveryAgent && adapter == DeviceDiscovery::AdapterReady) {
        postToAgent(true);
        return true;
    }
    // Reached with no agent, with no adapter, or with an adapter that is off: the search counts as
    // finished at once.
    qDebug() << "NO BLE!";
    core.searching = false;
    emit core.deviceSearchFinished();
    scheduleSearchRetry();
    return true;
}

// A retry is scheduled only while a lost device is awaited and the core runs. The delay is read
// under the lock and the timer is started outside it.
void DeviceLifecycle::scheduleSearchRetry()
{
    // A lost device is looked for again after a failed search, but not in a
    // tight loop when the adapter is gone.
    int delay = 0;
    {
        QMutexLocker lock(core.dataMutex);
        if (core.pendingReconnectName.isEmpty() || core.shutDown)
            return;
        delay = core.reconnectRetryMs;
    }
    core.searchRetryTimer->start(delay);
}

// Ends the search state at once and posts a stop to the agent. A canceled or finished signal that
// the agent sends afterwards emits deviceSearchFinished again.
void DeviceLifecycle::stopDeviceSearch()
{
    core.searching = false;
    postToAgent(false);
    emit core.deviceSearchFinished();
}

// While a lost device is still awaited, a finished search starts the next one, so reconnecting
// goes on until the device is found, a client starts a device or searches, or the core shuts down.
void DeviceLifecycle::onSearchFinished()
{
    core.searching = false;
    emit core.deviceSearchFinished();
    if (!core.pendingReconnect().isEmpty())
        startDeviceSearchInternal(false);
}

void DeviceLifecycle::onSearchCanceled()
{
    core.searching = false;
    emit core.deviceSearchFinished();
}

// Unlike a cancel, an error schedules a delayed retry when a reconnect is pending.
void DeviceLifecycle::onSearchError(const QString& message)
{
    consoleLine(QStringLiteral("%1 device search failed: %2").arg(core.coreName, message));
    core.searching = false;
    emit core.deviceSearchFinished();
    scheduleSearchRetry();
}

void DeviceLifecycle::onDeviceDiscovered(const QBluetoothDeviceInfo& info)
{
    // A result that was on its way when the core shut down makes no headset.
    if (core.shutDown)
        return;
    const QString name = info.name();
    // Devices with no name are ignored, and so is any name that starts with none of the allowed
    // prefixes, which are compared without regard to case.
    if (name.isEmpty())
        return;
    bool allowed = false;
    for (const QString& prefix : std::as_const(DudedeCore::ALLOWED_DEVICES))
        if (name.startsWith(prefix, Qt::CaseInsensitive)) {
            allowed = true;
            break;
        }
    if (!allowed)
        return;

    // The factory is copied under the lock so that it can be replaced from another thread; without
    // a factory the default headset class is made, with the core as its parent.
    DudedeCore::HeadsetFactory factory;
    {
        QMutexLocker lock(core.dataMutex);
        factory = core.headsetFactory;
    }
    AbstractDevice* headset = factory ? factory(info, &core) : new KelvoraDevice(info, &core);
    if (!headset)
        return;
    const DeviceInfo d = DudedeCore::headsetInfo(headset);
    QString pending;
    {
        QMutexLocker lock(core.dataMutex);
        // A name found again replaces the earlier object, which is released unless it is the
        // running device.
        AbstractDevice* old = core.devices.value(d.name);
        if (old && old != headset && old != core.device)
            releaseDevice_locked(old);
        core.devices.insert(d.name, headset);
        core.foundDevices.append(d);
        pending = core.pendingReconnectName;
    }
    emit core.deviceFound(d);
    // When this is the lost device, its restart is posted rather than run here, and the name is
    // checked again when the post runs: a client's start or search in the meantime clears
    // pendingReconnectName and so cancels it.
    if (!pending.isEmpty() && pending == d.name) {
        consoleLine(QStringLiteral("RESTART DEVICE ") + d.name);
        QMetaObject::invokeMethod(
            &core,
            [this, d] {
                QList<MontageChannel> m;
                int count = -1;
                {
                    QMutexLocker lock(core.dataMutex);
                    if (core.pendingReconnectName != d.name)
                        return;
                    m = reconnectMontage;
                    count = reconnectChannelCount;
                }
                // clientRequest false: the recording is kept, paused, and the saved montage and
                // channel count are used again.
                startDeviceInternal(d, m, count, false);
            },
            Qt::QueuedConnection);
    }
}

bool DeviceLifecycle::startDevice(DeviceInfo info, QList<MontageChannel> m, int count)
{
    // A client's start also closes a running recording and cancels a pending reconnect.
    return startDeviceInternal(std::move(info), std::move(m), count, true);
}

// The caller holds dataMutex. Clears all state that describes the running device and raises the
// generation, so that anything still queued from that device is ignored. Returns the device so it
// can be detached outside the lock; when no device runs, it returns null and the generation stays
// as it is.
AbstractDevice* DeviceLifecycle::takeDevice_locked()
{
    AbstractDevice* old = core.device;
    if (!old)
        return nullptr;
    core.m_deviceStarted = false;
    core.deviceInfo = DeviceInfo();
    core.frequency = 0.0f;
    core.channelCount = 0;
    core.montage.clear();
    core.signalQuality.clear();
    core.device = nullptr;
    ++core.deviceGeneration;
    core.startingDeviceName.clear();
    return old;
}

void DeviceLifecycle::detachDevice(AbstractDevice* old)
{
    if (!old)
        return;
    // Called from another thread while the device's thread runs, the detach is posted to the core
    // and repeated there; the guarded pointer drops it if the device is deleted first.
    if (QThread::currentThread() != old->thread() && old->thread()->isRunning()) {
        // A device is driven on its own thread while that thread runs.
        QPointer<AbstractDevice> target = old;
        QMetaObject::invokeMethod(
            &core,
            [this, target] {
                if (target)
                    detachDevice(target);
            },
            Qt::QueuedConnection);
        return;
    }
    // Never waits here: a nested event loop would run queued calls (starts,
    // releases of this very object) in the middle of the stop.
    old->stop();
    // A device whose stop completes at once is closed now. Any other device waits in
    // stoppingDevices under a fresh stop number.
    if (!old->isStopping()) {
        old->close();
        emit core.deviceStopped();
        return;
    }
    quint64 stop = 0;
    {
        QMutexLocker lock(core.dataMutex);
        // The stop number makes the two callbacks below act only once: whichever comes first
        // removes the entry, and the other finds no entry, or a newer number, and returns. For
        // example, stop 3 ends by stopFinished, and its timeout then finds nothing.
        stop = ++stopCount;
        stoppingDevices.insert(old, StoppingDevice{stop, false});
    }
    QObject::connect(
        old, &AbstractDevice::stopFinished, &core, [this, old, stop] { onDeviceStopFinished(old, stop); },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    // A device that never reports the end of its stop is not waited for forever.
    QTimer::singleShot(DudedeCore::DeviceStopTimeoutMs, old, [this, old, stop] { onDeviceStopFinished(old, stop); });
}

// Closes the device and reports its stop once. It deletes the device only when it was released
// while it was stopping.
void DeviceLifecycle::onDeviceStopFinished(AbstractDevice* old, quint64 stop)
{
    bool release = false;
    {
        QMutexLocker lock(core.dataMutex);
        const auto it = stoppingDevices.find(old);
        if (it == stoppingDevices.end() || it->stop != stop)
            return;
        release = it->release;
        stoppingDevices.erase(it);
    }
    old->close();
    emit core.deviceStopped();
    if (release)
        old->deleteLater();
}

// The order: refusals, the memory reservation, then detaching the old device, then the montage and
// filters under the lock, then connections tagged with the new generation, then opening. Each
// refusal before the detach leaves the running device untouched.
bool DeviceLifecycle::startDeviceInternal(DeviceInfo info, QList<MontageChannel> m, int count, bool clientRequest)
{
    if (core.shutDown) {
        qDebug().noquote() << core.coreName << "SHUT DOWN, NOT STARTING" << info.name;
        return false;
    }
    {
        // Checked before anything changes: a refused start leaves the running
        // device and its recording alone.
        QMutexLocker lock(core.dataMutex);
        if (info.name == core.startingDeviceName) {
            qDebug().noquote() << core.coreName << "ALREADY CONNECTING TO THIS DEVICE" << info.name;
            return false;
        }
        // An unknown name yields null, which stoppingDevices does not contain.
        if (stoppingDevices.contains(core.devices.value(info.name))) {
            qDebug().noquote() << core.coreName << "DEVICE IS STILL STOPPING" << info.name;
            return false;
        }
    }
    AbstractDevice* requested = nullptr;
    {
        QMutexLocker lock(core.dataMutex);
        requested = core.devices.value(info.name);
    }
    // A virtual device starts only when prepareVirtualDevice accepts the object found under its
    // name.
    if (info.model == QStringLiteral("Virtual") && !core.prepareVirtualDevice(requested)) {
        consoleLine(QStringLiteral("%1 device %2 not started: nothing to play").arg(core.coreName, info.name));
        return false;
    }
    {
        // The histories are sized by storage time, channels and rate: a start
        // that would pass the memory budget leaves the running device alone.
        QMutexLocker lock(core.dataMutex);
        const DudedeCore::StartPlan plan = core.planStart_locked(info, count);
        // The channels are counted from the montage when one is given, and otherwise from the
        // names the plan gives.
        const int channels = m.isEmpty() ? int(plan.names.size()) : int(m.size());
        const HistoryShape shape
            = core.historyShape_locked(core.storageTimeSeconds, plan.frequency, plan.channelCount, channels);
        QString error;
        if (!HistoryMemoryBudget::instance().reserve(&core, historyBytes(shape), DudedeCore::historyShapeText(shape),
                                                     &error)) {
            lock.unlock();
            consoleLine(QStringLiteral("%1 device %2 not started: %3").arg(core.coreName, info.name, error));
            return false;
        }
    }
    if (clientRequest) {
        // A client's device change closes the running recording first: its
        // files were made for the old device's channels.
        core.stopRecord();
        QMutexLocker lock(core.dataMutex);
        core.pendingReconnectName.clear();
        core.pausedForReconnect = false;
        core.searchRetryTimer->stop();
    }
    deviceConnections.clear();
    AbstractDevice* old = nullptr;
    {
        QMutexLocker lock(core.dataMutex);
        old = takeDevice_locked();
    }
    detachDevice(old);

    qDebug().noquote() << core.coreName << "START DEVICE" << info.name << count;
    {
        QMutexLocker lock(core.dataMutex);
        // Set before deviceStarting is emitted, so a second start of the same name is refused
        // until this one ends or fails.
        core.startingDeviceName = info.name;
    }
    emit core.deviceStarting();

    bool isVirtual = false;
    AbstractDevice* target = nullptr;
    quint64 generation = 0;
    {
        QMutexLocker lock(core.dataMutex);
        // Planned again, because the detach above changed the device state that the plan reads.
        const DudedeCore::StartPlan plan = core.planStart_locked(info, count);
        isVirtual = info.model == QStringLiteral("Virtual");
        core.channelCount = plan.channelCount;
        if (!plan.ok) {
            // Not left in startingDeviceName: a later attempt must not be
            // refused as "already connecting".
            core.startingDeviceName.clear();
            return false;
        }
        if (plan.frequency > 0.0f || !isVirtual)
            core.frequency = plan.frequency;
        const QList<QString>& names = plan.names;
        if (isVirtual && plan.frequency > 0.0f) {
            // What the virtual device runs with now that it took its settings.
            info.channelCount = plan.channelCount;
            info.preferredChannelCount = plan.channelCount;
            info.channelModes = {{plan.channelCount, plan.frequency}};
            info.channels = names;
        }
        core.deviceInfo.name = info.name;
        core.deviceInfo.channelCount = info.channelCount;

        // Without a given montage one is made automatically, except for a two-channel device with
        // that name prefix: one montage channel per name, at its index, with the core's current
        // filter settings and orders.
        if (m.isEmpty() && !(info.name.startsWith(QStringLiteral("Corlunet-2")) && info.channelCount == 2)) {
            qDebug() << "Create auto montage" << names.size() << names;
            for (int i = 0; i < names.size(); ++i) {
                MontageChannel c(names.at(i), i, -1, core.lpf, core.hpf, core.bsf, 1.0, 1.0, 0.0);
                c.bs2 = core.bsf2;
                c.lpOrder = core.lpfOrder;
                c.hpOrder = core.hpfOrder;
                m.append(c);
            }
        }
        core.montage = m;
        // One fresh ring buffer per montage channel, made before the filters are rebuilt for the
        // new source.
        core.histories.montageBuffer.assign(size_t(core.montage.size()), RingBuffer<float>());
        core.filterSetup.newSource_locked();
        core.filterSetup.recreateDataAndFilters_locked(true);
        // The analyzers are rebuilt only when a spectrum is configured (a window above zero) and
        // their count or rate no longer matches.
        if (core.lastSpectrumParams.window > 0.0f
            && (core.analyzers.size() != core.montage.size() || core.analyzerRate != core.frequency))
            core.createAnalyzers_locked(core.lastSpectrumParams.window, core.lastSpectrumParams.step,
                                        core.lastSpectrumParams.hanning);

        target = core.devices.value(info.name);
        // The old device is already detached here, so a name that is missing from the map leaves
        // the core with no device.
        if (!target) {
            core.startingDeviceName.clear();
            return false;
        }
        core.device = target;
        // Each connection below keeps this generation.
        generation = ++core.deviceGeneration;
        core.deviceInfo = info;
        if (isVirtual)
            core.deviceInfo.battery = -1;
        core.pendingReconnectName.clear();
    }

    deviceConnections << QObject::connect(
        target, &AbstractDevice::dataReady, &core,
        [this, generation](const QList<QList<float>>& block) { onDeviceDataReady(generation, block); },
        Qt::QueuedConnection);
    // A virtual source is announced as started below, as soon as it opens; its
    // own connected() would announce the same start a second time.
    if (!isVirtual)
        deviceConnections << QObject::connect(
            target, &AbstractDevice::connected, &core, [this, generation] { onDeviceConnected(generation); },
            Qt::QueuedConnection);
    // Direct connection: the handler runs on the emitting thread and takes dataMutex itself. It
    // has no generation check, so a late report from this target still updates the battery level.
    deviceConnections << QObject::connect(
        target, &AbstractDevice::batteryLevelUpdated, &core, [this](int level) { onDeviceBatteryLevel(level); },
        Qt::DirectConnection);
    deviceConnections << QObject::connect(
        target, &AbstractDevice::impedanceFetched, &core,
        [this, generation](const QList<double>& impedances) { onDeviceImpedances(generation, impedances); },
        Qt::QueuedConnection);
    // A disconnect and a wrong data rate both take the same loss path; the flag changes only the
    // console text.
    deviceConnections << QObject::connect(
        target, &AbstractDevice::disconnected, &core,
        [this, generation, info] { onDeviceLost(generation, info, true); }, Qt::QueuedConnection);
    deviceConnections << QObject::connect(
        target, &AbstractDevice::wrongDataRate, &core,
        [this, generation, info] { onDeviceLost(generation, info, false); }, Qt::QueuedConnection);

    // A virtual source opens at once: it is announced started now, and the search is ended.
    if (isVirtual) {
        target->open();
        stopDeviceSearch();
        DeviceInfo started = core.currentDeviceInfo();
        emit core.deviceStarted();
        emit core.deviceStartedInfo(started);
        emit core.deviceBatteryLevelUpdated(-1);
        return true;
    }
    target->open();
    const float rate = core.getCurrentDeviceFrequency();
    // A real device is started with the rate cut to a whole number; it is announced started when
    // its connected() arrives.
    target->start(int(rate));
    qDebug().noquote() << core.coreName << "START DEVICE" << rate;
    return true;
}

// Detaches the device without starting another; the raised generation makes its queued data
// ignored.
void DeviceLifecycle::stopDevice()
{
    deviceConnections.clear();
    AbstractDevice* old = nullptr;
    {
        QMutexLocker lock(core.dataMutex);
        old = takeDevice_locked();
    }
    detachDevice(old);
}

// Posted, so a loss handled inside a signal handler does not start a search from within that
// handler. The pending name lets the search's results or its end restart the device.
void DeviceLifecycle::reconnectToDevice(const QString& name)
{
    QMetaObject::invokeMethod(
        &core,
        [this, name] {
            // A loss handled just before shutdown() posts this after it.
            if (core.shutDown)
                return;
            {
                QMutexLocker lock(core.dataMutex);
                core.pendingReconnectName = name;
            }
            startDeviceSearchInternal(false);
        },
        Qt::QueuedConnection);
}

void DeviceLifecycle::onDeviceDataReady(quint64 generation, const QList<QList<float>>& block)
{
    // intakeMutex is taken before dataMutex, and the data lock is passed on to the pipeline
    // together with the block.
    QMutexLocker intake(&core.intakeMutex);
    QMutexLocker lock(core.dataMutex);
    // Blocks still queued from a device that has been stopped or replaced
    // since belong to no running device.
    if (generation != core.deviceGeneration || !core.device)
        return;
    // The first block marks the device started and resumes a recording that was paused for a
    // reconnect.
    core.m_deviceStarted = true;
    resumeAfterReconnect_locked();
    core.pipeline.addDataChannelWise_locked(block, lock);
}

// The caller holds dataMutex.
void DeviceLifecycle::resumeAfterReconnect_locked()
{
    // Before the first block of the restarted device, so that block lands in
    // the file; the lost device's last blocks do not end the gap. A pause of
    // the user's own stays until the user continues.
    if (!core.pausedForReconnect || core.deviceGeneration == lostDeviceGeneration)
        return;
    core.pausedForReconnect = false;
    // The device came back with another rate or channel count: the recording
    // ends at the gap instead of going on.
    if (core.recording && !core.recordControl.recordingMatchesDevice_locked())
        return;
    if (core.recording && core.m_recordPaused && !core.userPaused)
        core.recordControl.resumeWriters_locked(QStringLiteral("Device reconnect"));
}

// Reached only by real devices: the connection is made for them alone. It ends the search and
// announces the start.
void DeviceLifecycle::onDeviceConnected(quint64 generation)
{
    {
        QMutexLocker lock(core.dataMutex);
        if (generation != core.deviceGeneration || !core.device)
            return;
        resumeAfterReconnect_locked();
    }
    postToAgent(false);
    emit core.deviceStarted();
}

void DeviceLifecycle::onDeviceBatteryLevel(int level)
{
    {
        QMutexLocker lock(core.dataMutex);
        core.deviceInfo.battery = level;
    }
    emit core.deviceBatteryLevelUpdated(level);
}

// Impedances from a replaced device are ignored; the signal is emitted after the lock is released.
void DeviceLifecycle::onDeviceImpedances(quint64 generation, const QList<double>& impedances)
{
    {
        QMutexLocker lock(core.dataMutex);
        if (generation != core.deviceGeneration)
            return;
    }
    emit core.newImpedances(impedances);
}

void DeviceLifecycle::onDeviceLost(quint64 generation, const DeviceInfo& info, bool disconnected)
{
    {
        // A loss reported by a device that was already replaced is ignored.
        QMutexLocker lock(core.dataMutex);
        if (generation != core.deviceGeneration)
            return;
    }
    consoleLine(QStringLiteral("%1 device %2 %3")
                    .arg(core.coreName, info.name,
                         disconnected ? QStringLiteral("disconnected") : QStringLiteral("wrong data rate")));
    {
        QMutexLocker lock(core.dataMutex);
        // A wrong data rate restarts the device like a loss, so the gap is
        // paused in the files too, also inside a pause of the user's.
        if (core.recording && !core.pausedForReconnect) {
            core.pausedForReconnect = true;
            lostDeviceGeneration = generation;
            if (!core.m_recordPaused)
                core.recordControl.pauseWriters_locked();
        }
        // The montage saved here is what the restart uses; an empty montage keeps the one saved
        // before.
        if (!core.montage.isEmpty()) {
            reconnectMontage = core.montage;
            reconnectChannelCount = core.channelCount;
        }
    }
    reconnectToDevice(info.name);
}

// Null clears the virtual values and leaves no connection to settings.
void DeviceLifecycle::setVirtualDeviceSettings(VirtualDevicesSettings* settings)
{
    virtualSettingsConnections.clear();
    takeVirtualValues(settings ? std::optional(settings->values()) : std::nullopt);
    if (!settings)
        return;
    // Direct: the copy is made where the settings change (their own thread),
    // and only the copy crosses to the core's thread, under dataMutex.
    virtualSettingsConnections << QObject::connect(
        settings, &VirtualDevicesSettings::propertyChanged, &core,
        [this, settings] { takeVirtualValues(settings->values()); }, Qt::DirectConnection);
}

void DeviceLifecycle::takeVirtualValues(std::optional<VirtualDeviceValues> values)
{
    {
        QMutexLocker lock(core.dataMutex);
        core.virtualValues = std::move(values);
    }
    // Posted, so the generator is updated on the core's thread.
    QMetaObject::invokeMethod(&core, [this] { onVirtualSettingsChanged(); }, Qt::QueuedConnection);
}

void DeviceLifecycle::onVirtualSettingsChanged()
{
    // A running generator keeps its rate, channels and signal until its next
    // start: its recording's files were made for them.
    bool running = false;
    std::optional<VirtualDeviceValues> values;
    {
        QMutexLocker lock(core.dataMutex);
        running = core.device && core.device == core.generator;
        values = core.virtualValues;
    }
    // The generator takes new settings only while it is not the running device.
    if (core.generator && !running && values)
        core.generator->setSettings(*values);
}
