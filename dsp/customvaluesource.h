#pragma once

#include <QMap>
#include <QString>

// The named values of a processing core (algorithm name -> latest value), as the
// script indexes read them. The processing core implements it; tests use a map.
class CustomValueSource
{
public:
    virtual ~CustomValueSource() = default;
    // A copy of the values as the formula being evaluated sees them. Takes no
    // lock: only for the indexes the core evaluates, on the thread that runs
    // them. Everyone else reads the core's locked getCustomValues().
    virtual QMap<QString, double> customValuesOnCoreThread() const = 0;
};
