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
