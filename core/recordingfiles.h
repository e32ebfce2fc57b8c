#pragma once

#include <QStringList>

// The endings of the files a recording writes beside its base path.
inline QStringList recordingFileSuffixes()
{
    return {QStringLiteral(".edf"), QStringLiteral(".raw.bdf"), QStringLiteral(".kvd"), QStringLiteral(".log")};
}
