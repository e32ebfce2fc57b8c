#pragma once

#include "benchdevice.h"
#include "dudedecore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <future>
#include <vector>

// Small pieces the benchmarks share: the process's and thread's own costs,
// waiting, and calls on the core's thread.

// CPU time of the calling thread, in seconds.
inline double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The process's resident memory in kB, -1 where the kernel does not say.
inline long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// The p-quantile of values (0 for none), by the nearest rank below.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

inline double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

// One block of a sine mix on every channel of `block`, from sample
// `firstSample` on, so that spectra, rhythms and indexes have work.
inline void fillSineBlock(QList<QList<float>>& block, qint64 firstSample, int samples, float rate)
{
    for (int c = 0; c < block.size(); ++c) {
        QList<float>& ch = block[c];
        ch.resize(samples);
        for (int k = 0; k < samples; ++k) {
            const double t = double(firstSample + k) / double(rate);
            ch[k] = float(30.0 * std::sin(2.0 * M_PI * 10.0 * t + c) + 5.0 * std::sin(2.0 * M_PI * 21.0 * t));
        }
    }
}

// Runs f on the thread of target and waits for it.
inline void runOnThreadOf(QObject* target, const std::function<void()>& f)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    QMetaObject::invokeMethod(target, [&f, &done] {
        f();
        done.set_value();
    }, Qt::QueuedConnection);
    finished.wait();
}

// Lets this thread's events run for ms milliseconds.
inline void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One montage channel per device channel, filtered as the application sets them.
inline QList<MontageChannel> benchMontage(int channels)
{
    QList<MontageChannel> montage;
    for (int i = 0; i < channels; ++i)
        montage.append(MontageChannel(QStringLiteral("E%1").arg(i), i, -1, 40, 2, 50, 1, 1, 0));
    return montage;
}

// Finds the bench headset `name` and starts it on `core`, which runs on a
// thread of its own, with benchMontage; hands in `firstBlock` at once (the
// first block marks the device as delivering). `device` is where the
// caller's headset factory keeps the device it made. True once the core
// says the device is started.
inline bool startOnCoreThread(DudedeCore* core, BenchDiscovery& discovery, BenchDevice*& device, const QString& name,
                              int channels, float rate, const QList<QList<float>>& firstBlock)
{
    runOnThreadOf(core, [core] { core->startDeviceSearch(); });
    waitMs(50);
    discovery.find(name);
    QElapsedTimer waited;
    waited.start();
    while (core->getFoundDevices().isEmpty() && waited.elapsed() < 10000)
        waitMs(10);
    DeviceInfo info = core->getFoundDevices().value(0);
    info.channelModes = {{channels, rate}};
    const QList<MontageChannel> montage = benchMontage(channels);
    bool started = false;
    runOnThreadOf(core, [&] {
        started = core->startDevice(info, montage, channels);
        if (started && device)
            device->emitSample(firstBlock);
    });
    waited.start();
    while (started && !core->isDeviceStarted() && waited.elapsed() < 10000)
        waitMs(10);
    return started && core->isDeviceStarted();
}

// Finds the bench headset `name` and starts it on `core`, which runs on the
// calling thread, with benchMontage. The core's data folder is set before.
inline bool startBenchHeadset(DudedeCore& core, BenchDiscovery& discovery, const QString& name, int channels, float rate)
{
    core.discoveryAgent = &discovery;
    core.setHeadsetFactory([name, channels](const QBluetoothDeviceInfo&, QObject* parent) -> AbstractDevice* {
        return new BenchDevice(name, channels, parent);
    });
    core.startDeviceSearch();
    discovery.find(name);
    QCoreApplication::processEvents();
    DeviceInfo info = core.getFoundDevices().value(0);
    info.channelModes = {{channels, rate}};
    return core.startDevice(info, benchMontage(channels), channels);
}
