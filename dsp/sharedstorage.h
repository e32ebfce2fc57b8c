#pragma once

#include <atomic>

#if defined(__SANITIZE_THREAD__)
#define KV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

namespace SharedStorage {

// Whether this thread alone holds an implicitly shared container's storage
// (QList, QMap), so that it may write into it in place. isDetached() reads
// the reference count relaxed, yet the holder that let go last may have done
// so on another thread (a queued signal's copy, a result the main thread took)
// right after reading the values: its release must come before our writes.
// An acquire fence after the count gives that. ThreadSanitizer does not follow
// fences, so its build takes and drops a reference instead: a read-modify-write
// of the count, which acquires where it can see it.
template <typename Container>
bool holdsAlone(const Container& container)
{
    if (!container.isDetached())
        return false;
#ifdef KV_THREAD_SANITIZER
    [[maybe_unused]] const Container touched = container;
#else
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    return true;
}

} // namespace SharedStorage
