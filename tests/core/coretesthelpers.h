#pragma once

#include "abstractdevice.h"
#include "devicediscovery.h"
#include "dudedecore.h"
#include "threadhandover.h"

#include <QBluetoothAddress>
#include <QList>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>

// Discovery stand-in: the test says what is found and when the search ends.
class FakeDiscovery : public DeviceDiscovery
{
    Q_OBJECT
public:
    AdapterState adapter = AdapterReady;
    int starts = 0;
    int stops = 0;

    AdapterState prepareAdapter() override { return adapter; }
    void start() override { ++starts; }
    void stop() override { ++stops; }

    void find(const QString& name);
    void finish() { emit finished(); }
    void fail(const QString& why) { emit errorOccurred(why); }
};

// A device whose blocks the test hands in. It counts what it was asked to do.
class ScriptedDevice : public AbstractDevice
{
    Q_OBJECT
public:
    ScriptedDevice(const QString& name, int channels, float rate, QObject* parent = nullptr);

    void open() override { ++opens; }
    void close() override { ++closes; }
    bool start(int rate) override
    {
        startedRate = rate;
        return true;
    }
    bool stop() override
    {
        ++stops;
        return true;
    }
    bool hasBattery() override { return false; }
    bool hasImpedance() override { return false; }
    QString deviceType() override { return QStringLiteral("Scripted"); }
    QString deviceVersion() override { return QStringLiteral("1"); }

    // Hands in one block of n samples per channel; sample k of channel c is
    // next + k + c * 100000, so a lost or repeated sample shows.
    // Invokable, so another thread can post it with the count copied by Qt.
    Q_INVOKABLE QList<QList<float>> pushCounting(int n);
    void push(const QList<QList<float>>& block) { emitSample(block); }
    void lose() { emit disconnected(); }

    int opens = 0;
    int closes = 0;
    int stops = 0;
    int startedRate = 0;
    qint64 next = 0;
};

// Minimal world around a core: fake discovery and scripted headsets handed out
// by the headset factory under the names the test announces.
struct CoreFixture
{
    CoreFixture();
    ~CoreFixture();

    DudedeCore core;
    FakeDiscovery discovery;
    QList<QPointer<ScriptedDevice>> made;
    int nextChannels = 8;
    float nextRate = 125.0f;

    // Discovers `name` (a headset with `channels` channels) and starts it.
    ScriptedDevice* startHeadset(const QString& name, int channels, QList<MontageChannel> montage = {},
                                 int count = -1);
    ScriptedDevice* lastMade() const { return made.isEmpty() ? nullptr : made.last().data(); }
};

// A core on its own thread, as the program runs it, with one scripted
// four-channel headset started: for readers on the main thread against the
// block intake on the core's thread. A test class derives from it (after
// QObject) and calls these from init() and cleanup().
struct ThreadedCoreFixture
{
    // A failed check stops here; the caller looks at QTest::currentTestFailed().
    void startThreadedCore();
    void stopThreadedCore();
    // Posts `count` counting blocks of n samples to the headset. By name, so Qt
    // copies the count into the event: ThreadSanitizer cannot see Qt's
    // hand-over of a lambda's captures and would report them.
    void postCounting(int n, int count);

    QThread* thread = nullptr;
    DudedeCore* core = nullptr;
    FakeDiscovery* discovery = nullptr;
    QPointer<ScriptedDevice> dev;
    QTemporaryDir* dir = nullptr;
};

struct CoreTestAccess
{
    static QList<QList<AbstractFilter*>> chains(DudedeCore& c) { return c.filterSetup.channelFilters; }
    static int channelCount(DudedeCore& c) { return c.channelCount; }
    static QPair<double, double> meditationRange(DudedeCore& c) { return {c.meditationMin, c.meditationMax}; }
    static int metaHistorySize(DudedeCore& c, int i) { return int(c.histories.metaHistory[i].size()); }
    static int rhythmHistorySize(DudedeCore& c) { return int(c.histories.rhythmHistory.size()); }
    static MetaIndex* metaIndex(DudedeCore& c, int i) { return c.metaIndexes.value(i); }
    // What the sample histories hold allocated now.
    static qint64 historyAllocatedBytes(DudedeCore& c)
    {
        qint64 total = 0;
        const CoreHistories& h = c.histories;
        for (const auto* rings : {&h.rawDeviceBuffer, &h.montageBuffer, &h.filteredBuffer})
            for (const RingBuffer<float>& ring : *rings)
                total += ring.allocatedBytes();
        return total;
    }
    // Samples per channel the filtered grab store holds, and its chunks.
    static QPair<qsizetype, qsizetype> grabStore(DudedeCore& c)
    {
        QMutexLocker lock(c.dataMutex);
        return {c.histories.grabFilteredStore.size(), c.histories.grabFilteredStore.chunkCount()};
    }
    static bool searchRetryArmed(DudedeCore& c) { return c.searchRetryTimer->isActive(); }
    static SpinWaitMutex* dataMutex(DudedeCore& c) { return c.dataMutex; }
    // The rate the core records at (a headset's is fixed by its channel modes).
    static void setFrequency(DudedeCore& c, float rate)
    {
        QMutexLocker lock(c.dataMutex);
        c.frequency = rate;
    }
    static void setClockValue(DudedeCore& c, qint64* t)
    {
        c.setClock([t] { return *t; });
    }
};

QList<float> ramp(int n, float start = 0.0f);

// Runs f on the thread of target and waits for it, both hand-overs seen by
// ThreadSanitizer (threadhandover.h).
template <typename F>
void runOn(QObject* target, F f)
{
    ThreadHandOver::run(target, f);
}
void processEventsFor(int ms);
