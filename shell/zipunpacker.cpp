/*
 * Unpacks a zip held in memory through QuaZip reading a QBuffer, one entry at a time, into a
 * folder that must already exist. Each entry passes, in order: a readable header, the entry-count
 * limit, the symbolic-link and special-file checks, name resolution under the folder's canonical
 * path, and the remaining byte budget. Its data is then streamed in chunks and checked against the
 * declared size and the checksum result reported at close. The first failure returns a Result
 * carrying only an error. Files already written stay on disk, which is why callers unpack into a
 * folder they throw away.
 */
#include "zipunpacker.h"

#include "fileutilities.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/unzip.h>

namespace {

// These are the file-type bits of a Unix mode and the two types accepted: regular files and
// directories.
constexpr quint32 UnixTypeMask = 0170000;
constexpr quint32 UnixRegular = 0100000;
constexpr quint32 UnixDirectory = 0040000;
// Entry data is copied 64 KiB at a time, so memory use does not grow with entry size.
constexpr qint64 ChunkBytes = 64 * 1024;

// The returned Result has ok false and files 0.
ZipUnpacker::Result refuse(const QString& why)
{
    ZipUnpacker::Result r;
    r.error = why;
    return r;
}

// Zips made on Unix carry the file type in the high half of the external
// attributes; zero there means "not said" (DOS-made archives).
bool isSpecialFile(const QuaZipFileInfo64& info)
{
    // For example, attributes 0x81A40000 give mode 0x81A4, whose type bits are 0100000: a regular
    // file, accepted.
    const quint32 mode = info.externalAttr >> 16;
    const quint32 type = mode & UnixTypeMask;
    return type != 0 && type != UnixRegular && type != UnixDirectory;
}

} // namespace

ZipUnpacker::Result ZipUnpacker::unpack(const QByteArray& zip, const QString& folder, const QString& requiredFile)
{
    return unpack(zip, folder, requiredFile, Limits());
}

ZipUnpacker::Result ZipUnpacker::unpack(const QByteArray& zip, const QString& folder, const QString& requiredFile,
                                        const Limits& limits)
{
    QBuffer buffer;
    buffer.setData(zip);
    QuaZip archive(&buffer);
    if (!archive.open(QuaZip::mdUnzip))
        return refuse(QStringLiteral("not a readable zip archive"));

    // canonicalFilePath() is empty for a folder that does not exist, so a missing target is
    // refused before any entry. It also resolves links, giving resolveInside() the real path to
    // stay under.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return refuse(QStringLiteral("no folder to unpack into"));
    Result result;
    int entries = 0;
    qint64 totalBytes = 0;
    // When no file is required, the check counts as passed from the start.
    bool requiredSeen = requiredFile.isEmpty();

    for (bool more = archive.goToFirstFile(); more; more = archive.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!archive.getCurrentFileInfo(&info))
            return refuse(QStringLiteral("unreadable entry header"));
        // Counting comes before every other check, so folder entries count toward the limit too.
        if (++entries > limits.maxEntries)
            return refuse(QStringLiteral("too many entries"));

        const QString name = info.name;
        if (info.isSymbolicLink())
            return refuse(QStringLiteral("symbolic link entry"));
        if (isSpecialFile(info))
            return refuse(QStringLiteral("special file entry"));
        const bool isFolder = name.endsWith(QLatin1Char('/'));

        QString why;
        // For a name it refuses, resolveInside() returns empty and puts the reason in why.
        const QString target = FileUtilities::resolveInside(root, name, &why);
        if (target.isEmpty())
            return refuse(QStringLiteral("entry name refused: ") + why);

        if (isFolder) {
            // mkpath() also succeeds for a folder that already exists, so repeated folder entries
            // do no harm.
            if (!QDir().mkpath(target))
                return refuse(QStringLiteral("cannot create a folder"));
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return refuse(QStringLiteral("cannot create a folder"));

        const qint64 declared = qint64(info.uncompressedSize);
        // The test is written as a subtraction so the sum cannot overflow. With a 4 GiB limit and
        // 3 GiB used, a declared 2 GiB exceeds the 1 GiB left. A size at or above 2^63 turns
        // negative in the cast and is refused.
        if (declared < 0 || declared > limits.maxTotalBytes - totalBytes)
            return refuse(QStringLiteral("archive too large"));
        // The budget is charged by declared size, and the data are held to that size below, so the
        // bytes actually written never pass the limit.
        totalBytes += declared;

        QuaZipFile entry(&archive);
        if (!entry.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("cannot open an entry (encrypted or damaged)"));
        QFile out(target);
        // Truncate means a repeated file name overwrites the earlier copy; both entries count in
        // files.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return refuse(QStringLiteral("cannot write a file"));

        qint64 written = 0;
        QByteArray chunk;
        for (;;) {
            // An empty chunk ends the loop, both at end of data and on a read error; the error
            // check after close tells them apart.
            chunk = entry.read(ChunkBytes);
            if (chunk.isEmpty())
                break;
            written += chunk.size();
            // Stops a damaged or hostile entry that inflates past its header.
            if (written > declared)
                return refuse(QStringLiteral("entry larger than declared"));
            if (out.write(chunk) != chunk.size())
                return refuse(QStringLiteral("cannot write a file"));
        }
        entry.close();
        // For this entry, a checksum mismatch shows up as an unzip error once the entry is closed.
        if (entry.getZipError() != UNZ_OK)
            return refuse(QStringLiteral("damaged entry (checksum)"));
        if (written != declared)
            return refuse(QStringLiteral("entry shorter than declared"));
        if (!out.flush())
            return refuse(QStringLiteral("cannot write a file"));
        out.close();
        ++result.files;

        // Only the resolved path root + "/" + requiredFile counts, so "sub/version.txt" does not
        // satisfy a required "version.txt". The comparison is case-sensitive.
        if (!requiredSeen && target == root + QLatin1Char('/') + requiredFile)
            requiredSeen = true;
    }
    // goToNextFile() returns false both at the end and on a failure; the archive error tells a
    // damaged directory from a normal end.
    if (archive.getZipError() != UNZ_OK)
        return refuse(QStringLiteral("damaged archive directory"));
    if (!requiredSeen)
        return refuse(QStringLiteral("no ") + requiredFile + QStringLiteral(" at the archive's root"));

    result.ok = true;
    return result;
}
