#include "coretesthelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

void FakeDiscovery::find(const QString& name)
{
    static quint64 next = 0x001122334400ULL;
    emit deviceDiscovered(QBluetoothDeviceInfo(QBluetoothAddress(++next), name, 0));
}

ScriptedDevice::ScriptedDevice(const QString& name, int channels, float rate, QObject* parent)
    : AbstractDevice(parent)
{
    m_name = name;
    m_channelCount = channels;
    m_samplingRate = rate;
}

QList<QList<float>> ScriptedDevice::pushCounting(int n)
{
    QList<QList<float>> block;
    for (int c = 0; c < channelCount(); ++c) {
        QList<float> ch;
        ch.reserve(n);
        for (int k = 0; k < n; ++k)
            ch.append(float(next + k + c * 100000));
        block.append(ch);
    }
    next += n;
    emitSample(block);
    return block;
}

void ThreadedCoreFixture::startThreadedCore()
{
    QStandardPaths::setTestModeEnabled(true);
    DudedeCore::Use_FIR = false;
    dir = new QTemporaryDir;
    discovery = new FakeDiscovery;
    thread = new QThread;
    core = new DudedeCore;
    core->discoveryAgent = discovery;
    core->setDataFolder(dir->path() + "/");
    core->setHeadsetFactory([this](const QBluetoothDeviceInfo& info, QObject* parent) -> AbstractDevice* {
        auto* d = new ScriptedDevice(info.name(), 4, 125.0f, parent);
        dev = d;
        return d;
    });
    core->moveToThread(thread);
    thread->start();
    runOn(core, [this] { core->startDeviceSearch(); });
    discovery->find("KV4 (TS01)");
    QTRY_COMPARE(core->getDeviceCount(), 1);
    const DeviceInfo info = core->getFoundDevices().first();
    bool ok = false;
    runOn(core, [&] { ok = core->startDevice(info, {}, -1); });
    QVERIFY(ok);
    QVERIFY(dev);
}

void ThreadedCoreFixture::stopThreadedCore()
{
    runOn(core, [this] { core->shutdown(); });
    thread->quit();
    thread->wait();
    delete core;
    delete thread;
    delete discovery;
    delete dir;
}

void ThreadedCoreFixture::postCounting(int n, int count)
{
    for (int i = 0; i < count; ++i)
        QMetaObject::invokeMethod(dev, "pushCounting", Qt::QueuedConnection, Q_ARG(int, n));
}

CoreFixture::CoreFixture()
{
    QStandardPaths::setTestModeEnabled(true);
    core.discoveryAgent = &discovery;
    core.setHeadsetFactory([this](const QBluetoothDeviceInfo& info, QObject* parent) -> AbstractDevice* {
        auto* d = new ScriptedDevice(info.name(), nextChannels, nextRate, parent);
        made.append(d);
        return d;
    });
}

CoreFixture::~CoreFixture()
{
    core.shutdown();
}

ScriptedDevice* CoreFixture::startHeadset(const QString& name, int channels, QList<MontageChannel> montage,
                                          int count)
{
    nextChannels = channels;
    core.startDeviceSearch();
    discovery.find(name);
    QCoreApplication::processEvents();
    QList<DeviceInfo> found = core.getFoundDevices();
    if (found.isEmpty() || found.last().name != name)
        return nullptr;
    if (!core.startDevice(found.last(), montage, count))
        return nullptr;
    return lastMade();
}

QList<float> ramp(int n, float start)
{
    QList<float> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(start + float(i));
    return out;
}

void processEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
