#include "recordingnames.h"

#include "fileutilities.h"
#include "recordingfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>

#include <unistd.h>

namespace {

QMutex registryMutex;
// The held names, by their canonical folder and file name, so that two
// spellings of one folder meet.
QSet<QString> heldKeys;

QString keyOf(const QString& base)
{
    const QFileInfo info(base);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName();
}

// The first of the recording's files that stands at `base`, a link leading
// nowhere included; empty when none does.
QString existingFileOf(const QString& base)
{
    for (const QString& suffix : recordingFileSuffixes()) {
        const QFileInfo file(base + suffix);
        if (file.exists() || file.isSymLink())
            return file.fileName();
    }
    return {};
}

// The limit `name` (_PC_NAME_MAX, _PC_PATH_MAX) has for the file system of
// the nearest folder of `path` that exists; `fallback` when it cannot be told.
long pathLimit(const QString& path, int name, long fallback)
{
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            return fallback;
        folder = parent;
    }
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), name);
    return limit > 0 ? limit : fallback;
}

} // namespace

struct RecordingName::Hold
{
    Hold(const QString& base, const QStringList& keys)
        : base(base), keys(keys)
    {
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold()
    {
        QMutexLocker lock(&registryMutex);
        for (const QString& key : keys)
            heldKeys.remove(key);
    }

    const QString base;
    const QStringList keys;
};

RecordingName RecordingName::reserve(const QString& base, QString* why)
{
    QString reason;
    if (!fitsFileSystem(base, &reason)) {
        if (why)
            *why = reason;
        return {};
    }
    const QString key = keyOf(base);
    QMutexLocker lock(&registryMutex);
    if (heldKeys.contains(key))
        reason = QStringLiteral("another recording is starting or running under this name");
    else if (const QString file = existingFileOf(base); !file.isEmpty())
        reason = QStringLiteral("%1 already exists").arg(file);
    if (!reason.isEmpty()) {
        if (why)
            *why = reason;
        return {};
    }
    heldKeys.insert(key);
    RecordingName name;
    name.held = std::make_shared<const Hold>(base, QStringList{key});
    return name;
}

bool RecordingName::isHeld(const QString& base)
{
    const QString key = keyOf(base);
    QMutexLocker lock(&registryMutex);
    return heldKeys.contains(key);
}

RecordingName RecordingName::holdForChange(const QStringList& bases, QString* why)
{
    QStringList keys;
    for (const QString& base : bases) {
        const QString key = keyOf(base);
        if (!keys.contains(key))
            keys.append(key);
    }
    QMutexLocker lock(&registryMutex);
    for (const QString& key : std::as_const(keys)) {
        if (heldKeys.contains(key)) {
            if (why)
                *why = QStringLiteral("a recording that is starting or in progress holds this name");
            return {};
        }
    }
    for (const QString& key : std::as_const(keys))
        heldKeys.insert(key);
    RecordingName name;
    name.held = std::make_shared<const Hold>(bases.value(0), keys);
    return name;
}

bool RecordingName::fitsFileSystem(const QString& base, QString* why)
{
    const QString tooLong = QStringLiteral("the name is too long for this file system: ");
    const long nameMax = pathLimit(base, _PC_NAME_MAX, 255);
    const long pathMax = pathLimit(base, _PC_PATH_MAX, 4096);
    QString longestEnding;
    for (const QString& suffix : recordingFileSuffixes()) {
        if (QFile::encodeName(suffix).size() > QFile::encodeName(longestEnding).size())
            longestEnding = suffix;
    }
    const qsizetype endingBytes = QFile::encodeName(longestEnding).size();
    const QString path = QDir::cleanPath(QFileInfo(base).absoluteFilePath());
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const qsizetype bytes = QFile::encodeName(parts.at(i)).size() + (last ? endingBytes : 0);
        if (bytes <= nameMax)
            continue;
        *why = tooLong
            + (last ? QStringLiteral("its files' names would have %1 bytes (UTF-8, with the ending \"%2\"), at most %3")
                          .arg(bytes)
                          .arg(longestEnding)
                          .arg(nameMax)
                    : QStringLiteral("a folder name would have %1 bytes (UTF-8), at most %2").arg(bytes).arg(nameMax));
        return false;
    }
    // PATH_MAX counts the closing NUL.
    const qsizetype pathBytes = QFile::encodeName(path).size() + endingBytes;
    if (pathBytes >= pathMax) {
        *why = tooLong + QStringLiteral("the paths of its files would have %1 bytes, at most %2")
                             .arg(pathBytes)
                             .arg(pathMax - 1);
        return false;
    }
    return true;
}

RecordingName RecordingName::reserveFree(const QString& base)
{
    RecordingName name = reserve(base);
    // Bounded, though only as many slots as run can meet in one millisecond.
    for (int n = 2; !name.isValid() && n < 10000; ++n)
        name = reserve(base + u'-' + QString::number(n));
    return name;
}

bool RecordingName::prepareFolder(const QString& folder, const QString& dataFolder, QString* why)
{
    const QString shownFolder = shownPath(folder, dataFolder);
    const QString shown = shownFolder == dataFolderText() ? shownFolder : QStringLiteral("the folder ") + shownFolder;
    if (!FileUtilities::createIfNotExists(folder)) {
        *why = QStringLiteral("%1 cannot be created").arg(shown);
        return false;
    }
    // Permissions alone do not tell: a read-only mount or a full quota show
    // only when a file is made.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".recording-probe-XXXXXX")));
    if (!probe.open()) {
        *why = QStringLiteral("%1 cannot be written (%2)").arg(shown, withoutDataFolder(probe.errorString(), dataFolder));
        return false;
    }
    return true;
}

QString RecordingName::dataFolderText()
{
    return QStringLiteral("the data folder");
}

QString RecordingName::shownPath(const QString& path, const QString& dataFolder)
{
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (dataFolder.isEmpty())
        return QFileInfo(cleaned).fileName();
    const QString root = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    // The path as written, or through its folder's canonical spelling.
    const QString canonicalFolder = QFileInfo(QFileInfo(cleaned).absolutePath()).canonicalFilePath();
    QStringList spellings{cleaned};
    if (!canonicalFolder.isEmpty())
        spellings.append(canonicalFolder == QStringLiteral("/") ? u'/' + QFileInfo(cleaned).fileName()
                                                                 : canonicalFolder + u'/' + QFileInfo(cleaned).fileName());
    if (const QString canonical = QFileInfo(cleaned).canonicalFilePath(); !canonical.isEmpty())
        spellings.append(canonical);
    for (const QString& spelling : std::as_const(spellings)) {
        for (const QString& r : {root, canonicalRoot}) {
            if (r.isEmpty())
                continue;
            if (spelling == r)
                return dataFolderText();
            if (spelling.startsWith(r) && spelling.size() > r.size() && spelling.at(r.size()) == u'/')
                return spelling.mid(r.size() + 1);
        }
    }
    return QFileInfo(cleaned).fileName();
}

QString RecordingName::withoutDataFolder(QString text, const QString& dataFolder)
{
    if (dataFolder.isEmpty())
        return text;
    const QString root = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    QStringList roots{root};
    if (const QString canonical = QFileInfo(root).canonicalFilePath(); !canonical.isEmpty() && canonical != root)
        roots.append(canonical);
    // The longer spelling first, so that one inside the other leaves nothing behind.
    std::sort(roots.begin(), roots.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& r : std::as_const(roots)) {
        if (r == QStringLiteral("/"))
            continue;
        text.replace(r + u'/', QString());
        text.replace(r, dataFolderText());
    }
    return text;
}

QString RecordingName::base() const
{
    return held ? held->base : QString();
}
