#pragma once

#include <QMap>
#include <QString>

// The named values of a processing core (algorithm name -> latest value), as the
// script indexes read them. The processing core implements it; tests use a map.
class CustomValueSource
{
public:
    virtual ~CustomValueSource() = default;
    // A copy of the current values; called on the core's own thread.
    virtual QMap<QString, double> customValues() const = 0;
};
