#include "recordingnames.h"

#include "fileutilities.h"
#include "recordingfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryFile>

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

} // namespace

struct RecordingName::Hold
{
    Hold(const QString& base, const QString& key)
        : base(base), key(key)
    {
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold()
    {
        QMutexLocker lock(&registryMutex);
        heldKeys.remove(key);
    }

    const QString base;
    const QString key;
};

RecordingName RecordingName::reserve(const QString& base, QString* why)
{
    const QString key = keyOf(base);
    QMutexLocker lock(&registryMutex);
    QString reason;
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
    name.held = std::make_shared<const Hold>(base, key);
    return name;
}

bool RecordingName::isHeld(const QString& base)
{
    const QString key = keyOf(base);
    QMutexLocker lock(&registryMutex);
    return heldKeys.contains(key);
}

RecordingName RecordingName::reserveFree(const QString& base)
{
    RecordingName name = reserve(base);
    // Bounded, though only as many slots as run can meet in one millisecond.
    for (int n = 2; !name.isValid() && n < 10000; ++n)
        name = reserve(base + u'-' + QString::number(n));
    return name;
}

bool RecordingName::prepareFolder(const QString& folder, QString* why)
{
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(folder));
    if (!FileUtilities::createIfNotExists(folder)) {
        *why = QStringLiteral("the folder %1 cannot be created").arg(shown);
        return false;
    }
    // Permissions alone do not tell: a read-only mount or a full quota show
    // only when a file is made.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".recording-probe-XXXXXX")));
    if (!probe.open()) {
        *why = QStringLiteral("the folder %1 cannot be written (%2)")
                   .arg(shown, probe.errorString());
        return false;
    }
    return true;
}

QString RecordingName::base() const
{
    return held ? held->base : QString();
}
