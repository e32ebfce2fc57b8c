#pragma once

#include <QMetaType>
#include <QString>

// The version service's answer: the release it offers. `valid` false means
// no offer (also every failed check). Plain value type; travels through
// queued signals under the meta-type name "VersionInfo".
struct VersionInfo
{
    bool valid = false;
    QString version;
    QString date;
    bool critical = false;
    QString link;
    QString changelog;
    QString info;

    bool operator==(const VersionInfo&) const = default;

    // Registers the meta type under "VersionInfo"; safe to call repeatedly.
    static void registerMetaType();
};

Q_DECLARE_METATYPE(VersionInfo)
