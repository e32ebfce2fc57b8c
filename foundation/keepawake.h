#pragma once

#include <memory>

// What OSHelper needs of the platform: a request that the display and the
// system stay awake (repeated while wanted), and its withdrawal.
class KeepAwake
{
public:
    virtual ~KeepAwake() = default;
    virtual void keepAwake() = 0;
    virtual void release() = 0;

    // The platform's own: SetThreadExecutionState on Windows, a D-Bus
    // screensaver inhibit elsewhere (a logged no-op without a session bus).
    static std::unique_ptr<KeepAwake> createDefault();
};
