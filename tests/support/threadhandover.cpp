#include "threadhandover.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <semaphore>

namespace {

// Constant-initialised, so it exists before any thread does: the first
// hand-over through it needs none before it.
std::mutex handOverLock;

} // namespace

namespace ThreadHandOver {

void post(QObject* target, std::function<void()> f)
{
    // Held while the call is queued, with Qt's copy of it: the call takes
    // the lock before it runs.
    const std::lock_guard<std::mutex> posting(handOverLock);
    QMetaObject::invokeMethod(
        target,
        [f = std::move(f)] {
            { const std::lock_guard<std::mutex> received(handOverLock); }
            f();
        },
        Qt::QueuedConnection);
}

void run(QObject* target, const std::function<void()>& f)
{
    std::binary_semaphore finished(0);
    post(target, [&f, &finished] {
        f();
        finished.release();
    });
    finished.acquire();
}

} // namespace ThreadHandOver
