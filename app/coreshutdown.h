#pragma once

#include <functional>

class DudedeCore;

// Ends a processing core's work on the core's own thread: recording closed,
// device stopped (a headset's asynchronous stop waited for, up to the core's
// stop time-out), search ended. Called from the main thread while the core's
// thread still runs its event loop.
namespace CoreShutdown {

// Runs DudedeCore::shutdown() and then `onCoreThread` (when given) on the
// core's thread, blocking until both have run, then waits until no device of
// the core is stopping any more. False when a device stop outlived the
// core's own time-out (the caller goes on: nothing is left to write).
bool stopAndWait(DudedeCore* core, const std::function<void()>& onCoreThread = {});

} // namespace CoreShutdown
