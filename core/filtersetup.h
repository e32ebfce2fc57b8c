#pragma once

#include "filterbank.h"

#include <QList>
#include <QString>

class AbstractFilter;
class DudedeCore;

// The montage and its filters: what a rebuild does (the fixed montages of
// special devices, every channel's chain from the core's filter settings,
// the bank that runs them over each block, the montage-sized stores cleared,
// the algorithms told the channel names, the filter annotation into a running
// recording).
//
// Owned by its DudedeCore. Runs with dataMutex held by the caller (the
// facade's filter and montage settings, a device start), on whichever thread
// called; the block pipeline runs the bank on the core's thread under the
// same lock.
class FilterSetup
{
public:
    explicit FilterSetup(DudedeCore& core)
        : core(core)
    {
    }

    void recreateDataAndFilters_locked(bool apply);
    void clearChains_locked();
    // The filter annotation written into a running recording at a rebuild.
    QString filterAnnotationText();

    // Each montage channel's filters as designed (kept for what they describe);
    // filterBank runs them over each block.
    QList<QList<AbstractFilter*>> channelFilters;
    FilterBank filterBank;

private:
    void addFilterAnnotation_locked();

    DudedeCore& core;
};
