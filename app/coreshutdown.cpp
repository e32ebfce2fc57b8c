#include "coreshutdown.h"

#include "dudedecore.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <memory>

namespace CoreShutdown {

namespace {

// Beyond the core's own device-stop time-out, for the hand-over between threads.
constexpr int StopWaitMarginMs = 2000;
constexpr int PollMs = 50;

bool runsElsewhere(const DudedeCore* core)
{
    const QThread* thread = core->thread();
    return thread && thread->isRunning() && thread != QThread::currentThread();
}

} // namespace

QList<DudedeCore*> stopAndWait(const QList<DudedeCore*>& cores, const std::function<void(DudedeCore*)>& onCoreThread)
{
    // Shared, so a deviceStopped emitted while this function returns still
    // finds its semaphore.
    auto stopped = std::make_shared<QSemaphore>();
    QList<QMetaObject::Connection> connections;
    for (DudedeCore* core : cores) {
        if (!core)
            continue;
        auto stop = [core, &onCoreThread] {
            core->shutdown();
            if (onCoreThread)
                onCoreThread(core);
        };
        if (!runsElsewhere(core)) {
            // Nothing else runs the core: stopping it here touches no other thread.
            stop();
            continue;
        }
        connections << QObject::connect(
            core, &DudedeCore::deviceStopped, core, [stopped] { stopped->release(); }, Qt::DirectConnection);
        QMetaObject::invokeMethod(core, stop, Qt::BlockingQueuedConnection);
    }

    // A headset stops in the background on its core's thread; those threads'
    // event loops go on running meanwhile, this one only waits.
    const QDeadlineTimer deadline(DudedeCore::DeviceStopTimeoutMs + StopWaitMarginMs);
    QList<DudedeCore*> stopping;
    for (;;) {
        stopping.clear();
        for (DudedeCore* core : cores)
            if (core && core->isDeviceStopping())
                stopping << core;
        if (stopping.isEmpty() || deadline.hasExpired())
            break;
        stopped->tryAcquire(1, int(std::clamp<qint64>(deadline.remainingTime(), 1, PollMs)));
    }
    for (const QMetaObject::Connection& connection : std::as_const(connections))
        QObject::disconnect(connection);
    return stopping;
}

} // namespace CoreShutdown
