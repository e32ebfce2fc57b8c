#pragma once

#include <QByteArray>
#include <QString>

// Unpacks a zip held in memory into an empty folder, refusing the whole
// archive at the first entry that could do harm or that is damaged: names
// that are absolute, hold "..", backslashes, drive letters or control
// characters, symbolic links and other special files, entries whose data
// fail their checksum or exceed their declared size, and archives past the
// limits below. The caller unpacks into a folder of its own and throws it
// away on failure, so a refused archive leaves nothing behind that counts.
// Stateless; any thread.
class ZipUnpacker
{
public:
    struct Limits
    {
        int maxEntries = 100000;
        qint64 maxTotalBytes = qint64(4) << 30;
    };

    struct Result
    {
        bool ok = false;
        int files = 0;      // regular files written
        QString error;      // why the archive was refused (empty when ok)
    };

    // `requiredFile`: a file name that must be a regular file at the
    // archive's root (empty: none required).
    static Result unpack(const QByteArray& zip, const QString& folder, const QString& requiredFile,
                         const Limits& limits);
    static Result unpack(const QByteArray& zip, const QString& folder, const QString& requiredFile = QString());
};
