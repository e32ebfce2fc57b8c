#include "recordfiles.h"

#include "applicationcontext.h"
#include "dudedecore.h"
#include "fileutilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The canonical form of a path whose last part need not exist.
QString canonicalBase(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QDir(info.absolutePath()).canonicalPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + info.fileName();
}

} // namespace

const QStringList& RecordFiles::extensions()
{
    static const QStringList list = {QStringLiteral("edf"), QStringLiteral("kvd"), QStringLiteral("gamelog"),
                                     QStringLiteral("log"), QStringLiteral("kvx")};
    return list;
}

QString RecordFiles::namedInside(const QString& root, const QString& name, QString* real, QString* error)
{
    const QString resolved = FileUtilities::resolveInside(root, name, error);
    if (resolved.isEmpty())
        return {};
    if (real)
        *real = resolved;
    // resolveInside has refused "..", so dropping "." and empty parts keeps the meaning.
    QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    const QString fileName = parts.takeLast();
    // The folder part was judged above; resolved again it gives the folder
    // the named entry lies in.
    const QString folder = parts.isEmpty() ? QDir(root).canonicalPath()
                                           : FileUtilities::resolveInside(root, parts.join(QLatin1Char('/')), error);
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + fileName;
}

QStringList RecordFiles::runningRecordingBases(const ApplicationContext* context)
{
    QStringList bases;
    for (int slot = 0; slot < context->coreCount(); ++slot) {
        DudedeCore* core = context->core(slot);
        if (!core || !core->isRecording())
            continue;
        const QString base = canonicalBase(core->lastRecordFileName());
        if (!base.isEmpty())
            bases.append(base);
    }
    return bases;
}

bool RecordFiles::belongsToRunningRecording(const QString& real, const QStringList& bases)
{
    for (const QString& base : bases) {
        if (real.size() > base.size() + 1 && real.startsWith(base) && real.at(base.size()) == QLatin1Char('.'))
            return true;
    }
    return false;
}

RecordFiles::ReadResult RecordFiles::readWithinBudget(const QString& path, qint64* budget, QByteArray* data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::CannotOpen;
    if (file.size() > *budget)
        return ReadResult::TooLarge;
    *data = file.readAll();
    // A file can grow between the size check and the read.
    if (data->size() > *budget) {
        data->clear();
        return ReadResult::TooLarge;
    }
    *budget -= data->size();
    return ReadResult::Read;
}

bool RecordFiles::writeAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(data) == data.size()
        && file.commit())
        return true;
    if (error)
        *error = file.error() == QFileDevice::NoError ? QStringLiteral("short write") : file.errorString();
    return false;
}

QString RecordFiles::maxReplySizeText()
{
    return QString::number(MaxReplyFileBytes / (1024 * 1024)) + QStringLiteral(" MiB");
}
