#pragma once

#include "filterbank.h"

#include <QList>
#include <QString>

#include <optional>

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

    // Rebuilds the chains and starts the filtered stores afresh; the montage's
    // raw stores too, unless the raw samples still mean what they meant
    // (a change of filters or of names only). Readers are told what a
    // dropped store held for them through their next take's `skipped`.
    void recreateDataAndFilters_locked(bool apply);
    // A device is starting: its samples come from another source, so the next
    // rebuild starts the raw stores afresh whatever its montage.
    void newSource_locked() { rawSource.reset(); }
    void clearChains_locked();
    // The filter annotation written into a running recording at a rebuild.
    QString filterAnnotationText();

    // Each montage channel's filters as designed (kept for what they describe);
    // filterBank runs them over each block.
    QList<QList<AbstractFilter*>> channelFilters;
    FilterBank filterBank;

private:
    // What the montage's raw samples are made of: the device's channels and
    // rate, and each montage channel's derivation (filters and names aside).
    struct RawDerivation
    {
        int g1 = -1;
        int g2 = -1;
        double scale = 1.0;
        double offset = 0.0;
        bool operator==(const RawDerivation&) const = default;
    };
    struct RawSource
    {
        int deviceChannels = 0;
        float rate = 0.0f;
        QList<RawDerivation> channels;
        bool operator==(const RawSource&) const = default;
    };
    RawSource currentRawSource_locked() const;
    void addFilterAnnotation_locked();

    // What the raw stores hold samples of; empty before the first rebuild
    // and after newSource_locked().
    std::optional<RawSource> rawSource;

    DudedeCore& core;
};
