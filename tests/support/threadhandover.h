#pragma once

#include <functional>

class QObject;

// Calls on another object's thread that ThreadSanitizer can follow. Qt's
// event queue orders a posted call after what its poster did, but through
// locks inside Qt, which Debian does not build for the checker; the waits of
// std::future and std::condition_variable run inside libstdc++, equally
// unseen. The checker would then report whatever the call touches. These
// pass each hand-over through a lock and a semaphore it does see.
namespace ThreadHandOver {

// Queues f on target's thread: what this thread did before comes before f.
void post(QObject* target, std::function<void()> f);
// Runs f on target's thread and waits for it: what f did comes before the return.
void run(QObject* target, const std::function<void()>& f);

} // namespace ThreadHandOver
