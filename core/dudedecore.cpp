/*
 * Builds and tears down the core, and answers its simple reads and settings, each under dataMutex
 * so that a caller on any thread gets one consistent copy. The constructor creates the lock, the
 * allowed-device names, one MetaIndex per MetaIndexes key and a single-shot retry timer. The
 * destructor calls shutdown first, so recording, device and search are stopped before the
 * analysers, filter chains, memory reservation and the lock itself go. The per-channel getters
 * return a default for an index outside the montage instead of failing. Storage time and the data
 * folder are the only setters here that do more than store a value.
 */
#include "dudedecore.h"

#include "crashedrecordings.h"

#include "abstractdevice.h"
#include "abstractfilter.h"
#include "custombcialgorithm.h"
#include "devicediscovery.h"
#include "edfwriter.h"
#include "kvdwriter.h"
#include "monotonicclock.h"
#include "spectrumanalyzer.h"
#include "texthelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaEnum>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

std::atomic<bool> DudedeCore::Use_FIR{true};
QStringList DudedeCore::ALLOWED_DEVICES;

DudedeCore::DudedeCore(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<DeviceInfo>("DeviceInfo");
    qRegisterMetaType<DudedeDataResult>("DudedeDataResult");
    dataMutex = new SpinWaitMutex;
    // Filled only while empty, so a list already set before this core is made, by a caller or an
    // earlier core, is kept as it is.
    if (ALLOWED_DEVICES.isEmpty())
        ALLOWED_DEVICES = {QStringLiteral("kelvora"), QStringLiteral("kv"), QStringLiteral("corlunet"),
                           QStringLiteral("ostravix"), QStringLiteral("quendal"),
                           QStringLiteral("quen-dal")};
    for (CursorFifo<RhythmNormSample>& history : histories.metaHistory)
        history.reset(1);
    // One entry per key in declaration order, so with Meditation = 0 and Concentration = 1 a key's
    // value is its position in metaIndexes.
    const QMetaEnum keys = QMetaEnum::fromType<MetaIndexes>();
    for (int i = 0; i < keys.keyCount(); ++i) {
        auto* index = new MetaIndex;
        index->name = QString::fromLatin1(keys.key(i));
        metaIndexes.append(index);
    }
    searchRetryTimer = new QTimer(this);
    searchRetryTimer->setSingleShot(true);
    connect(searchRetryTimer, &QTimer::timeout, this, [this] {
        // Retries only while a lost device is still awaited and no search runs; false marks it as
        // the core's own start, not a client's.
        if (!pendingReconnect().isEmpty() && !searching)
            deviceLifecycle.startDeviceSearchInternal(false);
    });
}

DudedeCore::~DudedeCore()
{
    // Guarded inside, so when the shell already called shutdown this does nothing more.
    shutdown();
    if (discoveryAgent) {
        // The agent lives on the main thread, so its stop is posted to the application object
        // there; the QPointer lets the posted call skip an agent deleted before it runs.
        QPointer<DeviceDiscovery> agent = discoveryAgent;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [agent] {
            if (agent)
                agent->stop();
        });
    }
    filterSetup.clearChains_locked();
    clearAnalyzers_locked();
    qDeleteAll(metaIndexes);
    metaIndexes.clear();
    HistoryMemoryBudget::instance().release(this);
    // Deleted only after every cleanup above that works on the guarded state.
    delete dataMutex;
}

void DudedeCore::shutdown()
{
    // exchange returns the previous value, so only the first call goes on and any later one
    // returns at once.
    if (shutDown.exchange(true))
        return;
    {
        QMutexLocker lock(dataMutex);
        // With the name cleared, a retry timeout or a reconnection posted earlier finds nothing to
        // reconnect to.
        pendingReconnectName.clear();
    }
    stopRecord();
    stopDevice();
    stopDeviceSearch();
    agentConnections.clear();
    agentConnected = false;
    // A QTimer can be stopped only from its own thread; from another thread it is left running,
    // and its handler then finds no pending reconnection.
    if (QThread::currentThread() == thread())
        searchRetryTimer->stop();
}

void DudedeCore::setHeadsetFactory(HeadsetFactory factory)
{
    QMutexLocker lock(dataMutex);
    headsetFactory = std::move(factory);
}

void DudedeCore::setClock(Clock c)
{
    QMutexLocker lock(dataMutex);
    clock = std::move(c);
}

void DudedeCore::setReconnectRetryMs(int ms)
{
    QMutexLocker lock(dataMutex);
    // Negative delays clamp to 0, so -50 means a retry with no delay.
    reconnectRetryMs = std::max(ms, 0);
}

qint64 DudedeCore::nowMs() const
{
    // Without an injected clock, the system wall clock in ms since the epoch.
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

qint64 DudedeCore::monotonicMs()
{
    return MonotonicClock::nowMs();
}

QMap<QString, double> DudedeCore::customValuesOnCoreThread() const
{
    // Reads the pipeline's values without dataMutex, which the block intake has released while
    // formulas run.
    return pipeline.formulaValues();
}

QMap<QString, double> DudedeCore::getCustomValues()
{
    QMutexLocker lock(dataMutex);
    return m_customValues;
}

// ---------------------------------------------------------------- accessors

float DudedeCore::getLPF()
{
    QMutexLocker lock(dataMutex);
    return lpf;
}

float DudedeCore::getHPF()
{
    QMutexLocker lock(dataMutex);
    return hpf;
}

float DudedeCore::getBSF()
{
    QMutexLocker lock(dataMutex);
    return bsf;
}

float DudedeCore::getBSF2()
{
    QMutexLocker lock(dataMutex);
    return bsf2;
}

int DudedeCore::getLPFOrder()
{
    QMutexLocker lock(dataMutex);
    return lpfOrder;
}

int DudedeCore::getHPFOrder()
{
    QMutexLocker lock(dataMutex);
    return hpfOrder;
}

void DudedeCore::getFilters(float& outLpf, float& outHpf, float& outBsf, float& outBsf2)
{
    QMutexLocker lock(dataMutex);
    outLpf = lpf;
    outHpf = hpf;
    outBsf = bsf;
    outBsf2 = bsf2;
}

float DudedeCore::getFilter(Filters filter, int channel)
{
    QMutexLocker lock(dataMutex);
    // Out-of-range channels give 0; the return after the switch covers a value outside the three
    // enumerators.
    if (channel < 0 || channel >= montage.size())
        return 0.0f;
    const MontageChannel& c = montage.at(channel);
    switch (filter) {
    case HPF:
        return float(c.hp);
    case LPF:
        return float(c.lp);
    case BSF:
        return float(c.bs);
    }
    return 0.0f;
}

double DudedeCore::getChannelScale(int channel)
{
    QMutexLocker lock(dataMutex);
    return channel >= 0 && channel < montage.size() ? montage.at(channel).scale : 1.0;
}

double DudedeCore::getChannelVisualScale(int channel)
{
    QMutexLocker lock(dataMutex);
    return channel >= 0 && channel < montage.size() ? montage.at(channel).visualScale : 1.0;
}

double DudedeCore::getChannelOffset(int channel)
{
    QMutexLocker lock(dataMutex);
    return channel >= 0 && channel < montage.size() ? montage.at(channel).offset : 1.0;
}

MontageChannel DudedeCore::montageChannel(int channel)
{
    QMutexLocker lock(dataMutex);
    return channel >= 0 && channel < montage.size() ? montage.at(channel) : MontageChannel();
}

QList<MontageChannel> DudedeCore::getCurrentMontage()
{
    QMutexLocker lock(dataMutex);
    return montage;
}

QStringList DudedeCore::getCurrentMontageChannelNames()
{
    QMutexLocker lock(dataMutex);
    return currentMontageChannelNames_locked();
}

QStringList DudedeCore::currentMontageChannelNames_locked() const
{
    QStringList names;
    names.reserve(montage.size());
    for (const MontageChannel& c : montage)
        names.append(c.name);
    return names;
}

int DudedeCore::getMontageChannelIndex(const QString& name)
{
    QMutexLocker lock(dataMutex);
    return montageChannelIndex_locked(name);
}

int DudedeCore::montageChannelIndex_locked(const QString& name) const
{
    // First case-insensitive match wins, so "fp1" finds "FP1"; -1 when absent or when the montage
    // is empty.
    for (int i = 0; i < montage.size(); ++i)
        if (montage.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

float DudedeCore::getCurrentDeviceFrequency()
{
    QMutexLocker lock(dataMutex);
    return frequency;
}

DeviceInfo DudedeCore::getCurrentDevice()
{
    QMutexLocker lock(dataMutex);
    return deviceInfo;
}

DeviceInfo DudedeCore::currentDeviceInfo()
{
    return getCurrentDevice();
}

QList<DeviceInfo> DudedeCore::getFoundDevices()
{
    QMutexLocker lock(dataMutex);
    return foundDevices;
}

int DudedeCore::getDeviceCount()
{
    QMutexLocker lock(dataMutex);
    return int(foundDevices.size());
}

QList<AbstractDevice*> DudedeCore::getDeviceList()
{
    QMutexLocker lock(dataMutex);
    return devices.values();
}

QList<CustomBCIAlgorithm*> DudedeCore::getCustomAlgoritms()
{
    QMutexLocker lock(dataMutex);
    return customAlgorithms;
}

int DudedeCore::getStorageTimeSeconds()
{
    QMutexLocker lock(dataMutex);
    return int(storageTimeSeconds);
}

bool DudedeCore::setStorageTimeSeconds(int seconds, QString* error)
{
    QMutexLocker lock(dataMutex);
    const HistoryShape shape = historyShape_locked(float(seconds), frequency, channelCount, int(montage.size()));
    // The budget is checked for the new time before anything changes, so a refusal leaves the
    // stored time and the histories as they were.
    if (!HistoryMemoryBudget::instance().reserve(this, historyBytes(shape), historyShapeText(shape), error))
        return false;
    storageTimeSeconds = float(seconds);
    // Shrunk at once, so the memory is given back without waiting for a block.
    if (frequency > 0.0f)
        histories.resize_locked(int(frequency * storageTimeSeconds));
    return true;
}

float DudedeCore::getSpectrumFrequencyStep()
{
    QMutexLocker lock(dataMutex);
    return spectrumFrequencyStep;
}

float DudedeCore::getSpectrumWindowSeconds()
{
    QMutexLocker lock(dataMutex);
    return spectrumWindowSeconds;
}

float DudedeCore::getSpectrumWindowStepSeconds()
{
    QMutexLocker lock(dataMutex);
    return spectrumWindowStepSeconds;
}

float DudedeCore::getSpectrumHanningPercent()
{
    QMutexLocker lock(dataMutex);
    return spectrumHanningPercent;
}

void DudedeCore::enableDataGrabMode(bool on)
{
    QMutexLocker lock(dataMutex);
    dataGrabMode = on;
}

void DudedeCore::enableRecordKVD(bool on)
{
    QMutexLocker lock(dataMutex);
    recordKVD = on;
}

void DudedeCore::enableRecordRawEDF(bool on)
{
    QMutexLocker lock(dataMutex);
    recordRawEDF = on;
}

void DudedeCore::setDataFolder(const QString& folder)
{
    {
        // Stored in its own scope so the lock is released before settle does its file work.
        QMutexLocker lock(dataMutex);
        dataFolder = folder;
    }
    // What a crash of the program left of its own recordings there is made whole before anything
    // offers it.
    CrashedRecordings::settle(folder);
}

void DudedeCore::setIsRecording(bool on)
{
    // An atomic flag set without dataMutex; the signal carries the new state.
    recording = on;
    emit isRecordingChanged(on);
}


