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

} // namespace

bool stopAndWait(DudedeCore* core, const std::function<void()>& onCoreThread)
{
    if (!core)
        return true;
    QThread* thread = core->thread();
    if (!thread || !thread->isRunning() || thread == QThread::currentThread()) {
        // Nothing else runs the core: stopping it here touches no other thread.
        core->shutdown();
        if (onCoreThread)
            onCoreThread();
        return !core->isDeviceStopping();
    }

    // Shared, so a deviceStopped emitted while this function returns still
    // finds its semaphore.
    auto stopped = std::make_shared<QSemaphore>();
    const QMetaObject::Connection connection = QObject::connect(
        core, &DudedeCore::deviceStopped, core, [stopped] { stopped->release(); }, Qt::DirectConnection);
    QMetaObject::invokeMethod(
        core,
        [core, &onCoreThread] {
            core->shutdown();
            if (onCoreThread)
                onCoreThread();
        },
        Qt::BlockingQueuedConnection);

    // A headset stops in the background on the core's thread; that thread's
    // event loop goes on running meanwhile, this one only waits.
    const QDeadlineTimer deadline(DudedeCore::DeviceStopTimeoutMs + StopWaitMarginMs);
    bool done = true;
    while (core->isDeviceStopping()) {
        if (deadline.hasExpired()) {
            done = false;
            break;
        }
        stopped->tryAcquire(1, int(std::clamp<qint64>(deadline.remainingTime(), 1, PollMs)));
    }
    QObject::disconnect(connection);
    return done;
}

} // namespace CoreShutdown
