#pragma once

#include <QString>

// Where an annotation given by a client went: what its answer reports.
struct AnnotationPlacement
{
    // Its onset in the EDF+ file, ms of recording time; -1 when it has none.
    int posMs = -1;
    // In the EDF+ file, or queued for it: at its own onset, or at the signal's end when the
    // recording stops before reaching it. False when it went to the event log only.
    bool inFile = false;
    // The recording was paused: placed at the pause point instead of the time asked for.
    bool paused = false;
    // Why it is not in the file; empty when it is.
    QString error;
    // The recording that ran on the slot when it came (its name as the data folder's listing gives
    // it); empty when none ran. A client learns from it which recording took its annotation.
    QString recording;
};
