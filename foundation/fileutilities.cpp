/*
 * Checks relative names before they are joined to a folder, and wraps Qt file calls for listing,
 * copying, removing and naming files and for base64. Both nameParts and resolveInside return
 * empty, with a reason in *error, when refusing. ResolveInside follows each existing component
 * through the file system so that links are judged by where they lead. Listings skip links to
 * folders; several helpers also skip or remove links instead of their targets.
 */
#include "fileutilities.h"

#include "texthelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// C0 controls, DEL and the C1 range from U+0080 to U+009F.
bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
}

bool isInside(const QString& path, const QString& canonicalRoot)
{
    // The trailing slash keeps "/data/ab" from counting as inside "/data/a". The root itself is
    // not inside.
    const QString prefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    return path.startsWith(prefix);
}

QString refuse(QString* error, const char* why)
{
    if (error)
        *error = QString::fromLatin1(why);
    // The empty string is the failure value, so callers return this directly.
    return QString();
}

} // namespace

QStringList FileUtilities::nameParts(const QString& name, QString* error)
{
    if (error)
        error->clear();
    // Returns an empty list, which callers read as refusal.
    auto refused = [error](const char* why) {
        refuse(error, why);
        return QStringList();
    };
    if (name.isEmpty())
        return refused("empty name");
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (isControl(name.at(i)))
            return refused("control character in name");
        // Its file would be named with U+FFFD instead, not as given.
        if (TextHelper::isLoneSurrogateAt(name, i))
            return refused("lone surrogate in name");
    }
    if (name.contains(QLatin1Char('\\')))
        return refused("backslash in name");
    // Only an ASCII letter followed by a colon counts, so "C:x" is refused on every system.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 0x80 && name.at(0).isLetter())
        return refused("drive letter in name");
#ifdef Q_OS_WIN
    // Alternate data streams and device names hide behind a colon.
    if (name.contains(QLatin1Char(':')))
        return refused("colon in name");
#endif
    if (name.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(name))
        return refused("absolute path");

    QStringList parts;
    // Doubled and trailing slashes give empty parts that are skipped, and "." parts are dropped.
    // So "a/./b//c" gives [a, b, c], while "./" leaves nothing and is refused.
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return refused("'..' in name");
        if (part != QLatin1String("."))
            parts << part;
    }
    if (parts.isEmpty())
        return refused("name does not name anything inside the folder");
    return parts;
}

QString FileUtilities::resolveInside(const QString& root, const QString& name, QString* error)
{
    const QStringList parts = nameParts(name, error);
    // The reason is already in *error from nameParts.
    if (parts.isEmpty())
        return QString();

    if (root.isEmpty())
        return refuse(error, "no folder given");
    const QFileInfo rootInfo(root);
    const QString canonicalRoot = rootInfo.canonicalFilePath();
    // The canonical path is empty when the folder is missing.
    if (canonicalRoot.isEmpty() || !rootInfo.isDir())
        return refuse(error, "folder does not exist");

    // Follow the components that exist through the file system, so that a
    // symbolic link anywhere on the way is judged by where it really leads.
    QString current = canonicalRoot;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString next = current + QLatin1Char('/') + parts.at(i);
        const QFileInfo info(next);
        // A dangling link does not "exist" but is still a link, so it stays in the loop and is
        // refused below as leading nowhere.
        if (!info.exists() && !info.isSymLink()) {
            // Nothing below a missing component exists yet.
            current = next;
            // Parts below the first missing one are appended as given, already cleared of ".." by
            // nameParts.
            for (qsizetype k = i + 1; k < parts.size(); ++k)
                current += QLatin1Char('/') + parts.at(k);
            break;
        }
        const QString canonical = info.canonicalFilePath();
        if (canonical.isEmpty())
            return refuse(error, "symbolic link leads nowhere");
        // A component may lead back to the root itself, as a link to the root does, and the walk
        // continues from there.
        if (canonical != canonicalRoot && !isInside(canonical, canonicalRoot))
            return refuse(error, "path leads out of the folder");
        current = canonical;
    }
    // The whole result must lie strictly below the root, so a name that resolves to the root
    // itself is refused.
    if (!isInside(current, canonicalRoot))
        return refuse(error, "name does not name anything inside the folder");
    return current;
}

// Returns the first of base+suffix that is a symbolic link, tried in the order of `suffixes`, or
// empty when none is.
QString FileUtilities::linkAmong(const QString& base, const QStringList& suffixes)
{
    for (const QString& suffix : suffixes) {
        const QString path = base + suffix;
        if (QFileInfo(path).isSymLink())
            return path;
    }
    return {};
}

bool FileUtilities::openWithoutFollowingLinks(QFile& file, QIODevice::OpenMode mode)
{
#ifdef Q_OS_UNIX
    // The check and the open are one step: a link put there in between cannot slip through.
    // The mode means what QFile::open makes of it: writing alone empties the
    // file, NewOnly refuses an existing one, ExistingOnly creates none.
    int flags = O_NOFOLLOW | O_CLOEXEC;
    flags |= (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    if (!(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (mode & QIODevice::NewOnly)
        flags |= O_EXCL;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    // Write alone truncates like QFile::open does. WriteOnly|Append, WriteOnly|NewOnly and any
    // read mode keep the contents unless Truncate is given.
    const bool writingAlone = !(mode & (QIODevice::ReadOnly | QIODevice::Append | QIODevice::NewOnly));
    if ((mode & QIODevice::Truncate) || writingAlone)
        flags |= O_TRUNC;
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), flags, 0644);
    if (fd < 0)
        return false;
    // Once open succeeds, QFile owns the descriptor; on failure it must be closed here or it
    // leaks.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#else
    if (QFileInfo(file.fileName()).isSymLink())
        return false;
    return file.open(mode);
#endif
}

QString FileUtilities::FolderSlash(QString path)
{
    // An empty path stays empty instead of becoming "/".
    if (path.isEmpty())
        return path;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

bool FileUtilities::createIfNotExists(QString path)
{
    if (QDir(path).exists())
        return true;
    return QDir().mkpath(path);
}

bool FileUtilities::clearFolder(QString path, bool removeFolder)
{
    const QFileInfo info(path);
    bool ok = false;
    // The link is tested first because QDir would follow it and delete what lies behind.
    if (info.isSymLink()) {
        // Only the link goes; what it points at is not ours to delete.
        ok = QFile::remove(path);
    } else {
        QDir dir(path);
        if (!dir.exists())
            return false;
        ok = dir.removeRecursively();
    }
    // The folder is made again even after a failed removal or where a link was removed. The result
    // still reports only the removal.
    if (!removeFolder) {
        qDebug() << "Creating dir" << path;
        QDir().mkpath(path);
    }
    return ok;
}

// Returns folder names ending in "/", relative or with the "/"-ended `path` in front. Recursion
// adds nested ones after their parent, for example "a/" then "a/b/". Names starting with "." are
// skipped, together with everything below them.
QList<QString> FileUtilities::GetSubfolders(QString path, bool fullPath, bool recursive)
{
    path = FolderSlash(path);
    QList<QString> out;
    // Links are not followed: a link loop must not recurse forever, and a
    // listing must not wander out of the folder.
    const QStringList names = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                   QDir::Name | QDir::IgnoreCase);
    for (const QString& raw : names) {
        if (raw.startsWith(QLatin1Char('.')))
            continue;
        const QString n = FolderSlash(raw);
        out << (fullPath ? path + n : n);
        if (recursive) {
            for (const QString& s : GetSubfolders(path + n, false, true))
                out << (fullPath ? path + n + s : n + s);
        }
    }
    return out;
}

QList<QString> FileUtilities::getFilesOfType(QString folder, QString type, bool recursive, bool fullPath)
{
    return getFilesOfTypes(folder, QList<QString>{type}, recursive, fullPath);
}

QList<QString> FileUtilities::getFilesOfTypes(QString folder, QList<QString> types, bool recursive, bool fullPath)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    const QString absolute = dir.absolutePath();

    // Stars and dots are stripped from each type before "*." is put back, so "*.txt", ".txt" and
    // "txt" all give "*.txt". Empty types are skipped, and with no patterns left every entry is
    // listed, folders included.
    static const QRegularExpression stars(QStringLiteral("[\\*\\.]+"));
    QStringList patterns;
    for (QString t : std::as_const(types)) {
        if (t.isEmpty())
            continue;
        patterns << QStringLiteral("*.") + t.remove(stars);
    }

    QList<QString> out;
    const QStringList entries = dir.entryList(patterns, QDir::AllEntries, QDir::Name | QDir::IgnoreCase);
    for (const QString& e : entries)
        out << (fullPath ? absolute + QLatin1Char('/') + e : e);

    if (recursive) {
        const QStringList subdirs =
            QDir(absolute).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
        for (const QString& d : subdirs) {
            // The recursive call returns names relative to `d`, and `d` is put in front of each.
            for (const QString& s : getFilesOfTypes(absolute + QLatin1Char('/') + d, types, true, false)) {
                const QString item = d + QLatin1Char('/') + s;
                out << (fullPath ? absolute + QLatin1Char('/') + item : item);
            }
        }
    }
    return out;
}

void FileUtilities::CopyFolderStructure(QString from, QString to, bool copyFiles)
{
    // Absolute forms, so that the listed paths below really begin with `from`.
    from = FolderSlash(QFileInfo(from).absoluteFilePath());
    to = FolderSlash(QFileInfo(to).absoluteFilePath());
    createIfNotExists(to);
    // Structure first, so every file below has its folder to land in.
    for (const QString& s : GetSubfolders(from, false, true))
        createIfNotExists(to + s);
    if (!copyFiles)
        return;
    // An empty type lists every entry at every depth; folders among them are dropped below.
    for (const QString& f : getFilesOfType(from, QString(), true, true)) {
        const QFileInfo info(f);
        // Folders exist already; links are not followed (their targets may lie
        // anywhere); only the leading `from` is swapped, never a later repeat.
        if (info.isSymLink() || !info.isFile() || !f.startsWith(from))
            continue;
        // QFile::copy does not overwrite, so a file already present at the target stays as it was.
        QFile::copy(f, to + f.mid(from.size()));
    }
}

QString FileUtilities::filename(QString path, bool withExtension)
{
    // Both kinds of separator count; with neither, cut is -1 and the whole path is the name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(cut + 1);
    if (withExtension)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes, so "archive.tar.gz" gives "archive.tar", while a name ending
    // in a dot keeps it.
    if (dot < 0 || dot == name.size() - 1)
        return name;
    return name.left(dot);
}

QString FileUtilities::filetype(QString path)
{
    const QString name = filename(path, true);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives "gz", and "a." gives an empty string.
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString FileUtilities::replaceFileSuffix(QString path, QString suffix)
{
    const QString old = filetype(path);
    // A path without a suffix gives an empty string, not the path.
    if (old.isEmpty())
        return QString();
    return path.replace(old, suffix, Qt::CaseSensitive);
}

qint64 FileUtilities::filesize(QString path)
{
    const QFileInfo info(path);
    // A missing file gives 0, the same as an empty one.
    return info.exists() ? info.size() : 0;
}

QString FileUtilities::filesizeNice(QString path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    static const char* const units[] = {
        QT_TRANSLATE_NOOP("Filesize", "B"), QT_TRANSLATE_NOOP("Filesize", "KB"), QT_TRANSLATE_NOOP("Filesize", "MB"),
        QT_TRANSLATE_NOOP("Filesize", "GB"), QT_TRANSLATE_NOOP("Filesize", "TB")};
    constexpr int LastUnit = 4;
    double s = double(info.size());
    int n = 0;
    // Sizes past the last unit stay in TB rather than running off the table.
    while (s > 1024.0 && n < LastUnit) {
        s *= 1.0 / 1024.0;
        ++n;
    }
    // Bytes are shown without decimals, every larger unit with two.
    return QString::number(s, 'f', n == 0 ? 0 : 2) + QLatin1Char(' ')
           + QCoreApplication::translate("Filesize", units[n]);
}

bool FileUtilities::acceptableFileName(QString name)
{
    // Only these characters are refused, so an empty name is accepted.
    static const QString bad = QStringLiteral("/\\:*?<>\"");
    for (const QChar c : name) {
        if (bad.contains(c))
            return false;
    }
    return true;
}

bool FileUtilities::removeFile(QString path)
{
    const QFileInfo info(path);
    // A dangling link does not exist but is still removed.
    if (!info.exists() && !info.isSymLink())
        return false;
    // Permissions are left as they are: a file that is protected stays so.
    QFile file(path);
    if (file.remove())
        return true;
    qDebug() << "REMOVE BAD" << path << file.errorString();
    return false;
}

QString FileUtilities::base64_encode(QByteArray data)
{
    return QString::fromLatin1(data.toBase64());
}

QString FileUtilities::base64_encode(QString text)
{
    return base64_encode(text.toUtf8());
}

QByteArray FileUtilities::base64_decode(const QByteArray& data)
{
    return QByteArray::fromBase64(data);
}

QString FileUtilities::base64_decode(QString text)
{
    // Bytes that are not valid UTF-8 become replacement characters.
    return QString::fromUtf8(base64_decode_as_bytes(text));
}

QByteArray FileUtilities::base64_decode_as_bytes(QString text)
{
    return QByteArray::fromBase64(text.toUtf8());
}

QString FileUtilities::base64_decodeFromPercentEncoding(QString text)
{
    // Only these four upper-case escapes are turned back; any other escape stays as it is and is
    // read as base64 input.
    text.replace(QStringLiteral("%2B"), QStringLiteral("+"));
    text.replace(QStringLiteral("%3D"), QStringLiteral("="));
    text.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    text.replace(QStringLiteral("%2C"), QStringLiteral(","));
    return base64_decode(text);
}

QString FileUtilities::base64_decodeFromPercentEncoding(QByteArray data)
{
    return base64_decodeFromPercentEncoding(QString::fromUtf8(data));
}
