#pragma once

#include <QList>

#include <functional>

class DudedeCore;

// Ends processing cores' work on each core's own thread: recording closed,
// device stopped (a headset's asynchronous stop waited for, up to the core's
// stop time-out), search ended. Called from the main thread while the cores'
// threads still run their event loops.
namespace CoreShutdown {

// Runs DudedeCore::shutdown() and then `onCoreThread` (when given) on each
// core's thread, blocking until both have run there, then waits until no
// device of any of the cores is stopping any more; the cores' stops overlap.
// Returns the cores whose device stop outlived the time-out (the caller goes
// on: their recordings are closed, nothing is left to write).
QList<DudedeCore*> stopAndWait(const QList<DudedeCore*>& cores,
                               const std::function<void(DudedeCore*)>& onCoreThread = {});

} // namespace CoreShutdown
