#pragma once

#include <QMutex>

#include <chrono>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

// A plain, non-recursive mutex that tries for a few microseconds before it
// sleeps. Most holders of the core's lock keep it for a few microseconds (a
// block's intake, a reader's copy); a thread that sleeps on it instead costs
// the holder a wake-up call at its unlock, often more than the wait itself,
// and the sleeper a switch back in. A hold longer than the spin still ends
// in QMutex's wait, so a long block does not keep a reader's core busy.
// Usable with QMutexLocker.
class SpinWaitMutex
{
public:
    // About the longest block that ends without spectra.
    static constexpr std::chrono::microseconds SpinTime{20};

    void lock()
    {
        if (mutex.tryLock())
            return;
        const auto until = std::chrono::steady_clock::now() + SpinTime;
        do {
            for (int i = 0; i < 32; ++i) {
                pause();
                if (mutex.tryLock())
                    return;
            }
        } while (std::chrono::steady_clock::now() < until);
        mutex.lock();
    }
    bool tryLock() { return mutex.tryLock(); }
    void unlock() { mutex.unlock(); }

private:
    static void pause()
    {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
        _mm_pause();
#endif
    }

    QMutex mutex;
};
