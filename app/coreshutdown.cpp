#include "coreshutdown.h"

#include "dudedecore.h"

#include <QDeadlineTimer>
#include <QThread>

namespace CoreShutdown {

namespace {

// Beyond the core's own device-stop time-out, for the hand-over between threads.
constexpr int StopWaitMarginMs = 2000;
constexpr int PollMs = 20;

bool runsElsewhere(const DudedeCore* core)
{
    const QThread* thread = core->thread();
    return thread && thread->isRunning() && thread != QThread::currentThread();
}

} // namespace

QList<DudedeCore*> stopAndWait(const QList<DudedeCore*>& cores, const std::function<void(DudedeCore*)>& onCoreThread)
{
    for (DudedeCore* core : cores) {
        if (!core)
            continue;
        auto stop = [core, onCoreThread] {
            core->shutdown();
            if (onCoreThread)
                onCoreThread(core);
        };
        if (runsElsewhere(core))
            QMetaObject::invokeMethod(core, stop, Qt::BlockingQueuedConnection);
        else
            stop(); // nothing else runs the core: stopping it here touches no other thread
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
            return stopping;
        QThread::msleep(PollMs);
    }
}

} // namespace CoreShutdown
