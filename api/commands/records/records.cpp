#include "records.h"

#include "recordfiles.h"

#include "applicationcontext.h"
#include "confinedfolder.h"
#include "crashedrecordings.h"
#include "dudedecore.h"
#include "fileutilities.h"
#include "jsontext.h"
#include "recordingjournal.h"
#include "recordingnames.h"
#include "replydraft.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString errorKey = QStringLiteral("error");

// Said the same for a name with "..", an absolute one and one whose link leads
// out: which it was tells a stranger nothing of the disk.
QString outsideText()
{
    return QStringLiteral("'path' must name a recording inside the data folder");
}

// A name that matches no file (the name of a file rather than of its
// recording, say "a.edf" for "a", or extensions the recording lacks). The
// name is in the reply's "path"; the text stays the same for every name.
QString noFilesText()
{
    return QStringLiteral("No files of that recording with the extensions asked for (give its name without an extension)");
}

QString runningRecordingText()
{
    return QStringLiteral("These are the files of a recording that is starting or in progress; stop it first");
}

// The recording a file at the canonical path `real` belongs to by its name
// (the file of a link, say): its base, or empty when it is no recording's file.
QString recordingBaseOf(const QString& real)
{
    if (real.isEmpty())
        return {};
    const QFileInfo info(real);
    QString base;
    if (RecordFiles::kindOf(info.fileName(), &base).isEmpty())
        return {};
    return info.absolutePath() + QLatin1Char('/') + base;
}

// "extensions" lowered and split at ";", then "extension" when not yet in it.
QStringList selectedExtensions(const QMap<QString, QString>& args)
{
    QStringList selection;
    const auto extensions = args.constFind(QStringLiteral("extensions"));
    if (extensions != args.cend())
        selection = extensions.value().toLower().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QString extension = args.value(QStringLiteral("extension")).toLower();
    if (!extension.isEmpty() && !selection.contains(extension))
        selection.append(extension);
    return selection;
}

// The entries of the data folder, sorted by name; none, with the reason in *error, when it cannot be
// read (a plain file in its place, no right to read it). A folder not made yet holds nothing.
QFileInfoList readableEntries(const QString& folder, QString* error)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            *error = QStringLiteral("The data folder cannot be read: ") + QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    ::close(fd);
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
}

// The kinds of record files in their fixed order, less those the selection leaves out.
QStringList extensionsOf(const QStringList& selection)
{
    QStringList out;
    for (const QString& extension : RecordFiles::fileKinds()) {
        if (selection.isEmpty() || selection.contains(extension))
            out.append(extension);
    }
    return out;
}

} // namespace

bool Records::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const QString folder = context()->dataFolder();
    const QString action = args.value(QStringLiteral("action"), QStringLiteral("files")).toLower();
    if (action == QLatin1String("files"))
        return listFiles(folder, result);

    const auto pathArgument = args.constFind(QStringLiteral("path"));
    if (pathArgument != args.cend())
        result.insert(QStringLiteral("path"), pathArgument.value());
    const bool known = action == QLatin1String("get") || action == QLatin1String("set")
        || action == QLatin1String("delete") || action == QLatin1String("remove");
    if (!known) {
        result.insert(errorKey, QStringLiteral("Unknown action; use files, get, set, delete or remove"));
        return false;
    }
    if (pathArgument == args.cend() || pathArgument.value().isEmpty()) {
        result.insert(errorKey, QStringLiteral("Provide the recording's name in 'path'"));
        return false;
    }
    const QString path = pathArgument.value();
    // The base must name something inside the data folder; each file is
    // checked again on its own, since any of them may be a link.
    if (folder.isEmpty() || FileUtilities::resolveInside(folder, path).isEmpty()) {
        result.insert(errorKey, outsideText());
        return false;
    }
    if (RecordingJournal::holdsName(path)) {
        result.insert(errorKey, RecordingJournal::nameRefusal());
        return false;
    }

    const QStringList selection = selectedExtensions(args);
    if (action == QLatin1String("get"))
        return getFiles(folder, path, selection, result);
    if (action == QLatin1String("set"))
        return setFile(folder, path, args, result);
    return deleteFiles(folder, path, selection, result);
}

bool Records::listFiles(const QString& folder, QJsonObject& result) const
{
    // What a crash left of the program's own recordings is made whole before it is offered.
    CrashedRecordings::settle(folder);
    QMap<QString, QStringList> groups; // the kinds of each recording's files, in the order of their names
    QMap<QString, QStringList> names;  // the files, as on the disk, in the order of kinds
    QString unreadable;
    const QFileInfoList entries = folder.isEmpty() ? QFileInfoList() : readableEntries(folder, &unreadable);
    for (const QFileInfo& entry : entries) {
        QString base;
        const QString kind = RecordFiles::kindOf(entry.fileName(), &base);
        if (kind.isEmpty())
            continue;
        // A link that leads out of the data folder is not one of its files.
        if (entry.isSymLink() && FileUtilities::resolveInside(folder, entry.fileName()).isEmpty())
            continue;
        groups[base].append(kind);
        names[base].append(entry.fileName());
    }
    const ConfinedFolder confined(folder);
    // Which rows record now, said by the program: a client cannot tell them by their order or their logs
    // (files copied in, a log left without its end, two slots recording).
    const QMap<QString, int> running = RecordFiles::runningRecordingBases(context());
    const QString canonicalFolder = running.isEmpty() ? QString() : QDir(folder).canonicalPath();
    QJsonArray files;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const QStringList& kinds = it.value();
        QJsonObject entry{{QStringLiteral("path"), it.key()},
                          {QStringLiteral("files"), QJsonArray::fromStringList(kinds)}};
        const auto slot = running.constFind(canonicalFolder + QLatin1Char('/') + it.key());
        if (!canonicalFolder.isEmpty() && slot != running.cend()) {
            entry.insert(QStringLiteral("running"), true);
            entry.insert(QStringLiteral("node"), slot.value());
        }
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            if (kinds.at(i).compare(QLatin1String("edf"), Qt::CaseInsensitive) != 0)
                continue;
            // The first 256 bytes of the file: its length as its header counts it.
            const std::optional<RecordFiles::SignalFile> signal =
                RecordFiles::signalFile(confined, names.value(it.key()).at(i));
            if (const std::optional<double> seconds = signal ? signal->seconds() : std::nullopt)
                entry.insert(QStringLiteral("signalSeconds"), *seconds);
        }
        files.append(entry);
    }
    result.insert(QStringLiteral("files"), files);
    const QJsonArray failed = failedStarts();
    if (!failed.isEmpty())
        result.insert(QStringLiteral("failed"), failed);
    // Never an empty list that looks like an empty folder: the reason goes beside it.
    if (!unreadable.isEmpty()) {
        result.insert(errorKey, unreadable);
        return false;
    }
    return true;
}

QJsonArray Records::failedStarts() const
{
    struct Entry
    {
        FailedRecordStart start;
        int node;
    };
    QList<Entry> entries;
    for (int node = 0; node < context()->coreCount(); ++node) {
        if (DudedeCore* core = context()->core(node)) {
            for (const FailedRecordStart& start : core->failedStarts())
                entries.append({start, node});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.start.timeMs < b.start.timeMs; });
    QJsonArray out;
    for (qsizetype i = std::max<qsizetype>(0, entries.size() - RecordingControl::MaxFailedStarts); i < entries.size();
         ++i)
        out.append(QJsonObject{{QStringLiteral("path"), entries.at(i).start.name},
                               {QStringLiteral("node"), entries.at(i).node},
                               {QStringLiteral("error"), entries.at(i).start.error}});
    return out;
}

bool Records::getFiles(const QString& folder, const QString& path, const QStringList& selection,
                       QJsonObject& result) const
{
    auto tooLarge = [&result] {
        result.insert(errorKey, QStringLiteral("The files hold more than %1, too much for one reply; "
                                               "ask for fewer extensions")
                                    .arg(RecordFiles::maxReplySizeText()));
        return false;
    };
    QStringList found;
    QStringList names;
    qint64 total = 0;
    for (const QString& extension : extensionsOf(selection)) {
        QString real;
        const QString name = RecordFiles::fileNameOf(path, extension);
        if (RecordFiles::namedInside(folder, name, &real).isEmpty())
            continue;
        const QFileInfo info(real);
        if (!info.isFile())
            continue;
        found.append(extension);
        names.append(name);
        total += info.size();
    }
    // Measured before anything is read: a reply past the bound costs nothing.
    if (total > RecordFiles::MaxReplyFileBytes)
        return tooLarge();

    // Opened now, read when the reply is written (off the main thread).
    // The names are opened through the folder's descriptor: a folder on the
    // way swapped for a link since the check above leads nowhere.
    QList<RecordFiles::OpenFile> files;
    qint64 budget = RecordFiles::MaxReplyFileBytes;
    qsizetype size = 2;
    const ConfinedFolder dir(folder);
    for (qsizetype i = 0; i < names.size(); ++i) {
        RecordFiles::OpenFile file;
        switch (RecordFiles::openWithinBudget(dir, names.at(i), &budget, &file)) {
        case RecordFiles::ReadResult::Read:
            file.key = found.at(i);
            size += RecordFiles::base64StringSize(file) + file.key.size() + 4;
            files.append(std::move(file));
            break;
        case RecordFiles::ReadResult::CannotOpen:
            break;
        case RecordFiles::ReadResult::TooLarge:
            return tooLarge();
        }
    }
    if (files.isEmpty()) {
        result.insert(errorKey, names.isEmpty() ? noFilesText()
                                                : QStringLiteral("The files of that recording could not be opened"));
        return false;
    }
    // {extension: Base64, ...} with the keys in the object model's order.
    std::sort(files.begin(), files.end(),
              [](const RecordFiles::OpenFile& a, const RecordFiles::OpenFile& b) { return a.key < b.key; });
    insertBuiltLater(
        result, QStringLiteral("files"),
        [files = std::move(files)](QByteArray& out) {
            out.append('{');
            for (qsizetype i = 0; i < files.size(); ++i) {
                if (i)
                    out.append(',');
                out.append(JsonText::value(files.at(i).key)).append(':');
                RecordFiles::appendBase64String(out, files.at(i));
            }
            out.append('}');
        },
        size);
    return true;
}

bool Records::deleteFiles(const QString& folder, const QString& path, const QStringList& selection,
                          QJsonObject& result) const
{
    QStringList targets;
    QStringList targetExtensions;
    // The name asked for, and the recordings its files lead to through links.
    QStringList names{QDir(folder).filePath(path)};
    for (const QString& extension : extensionsOf(selection)) {
        QString real;
        const QString named = RecordFiles::namedInside(folder, RecordFiles::fileNameOf(path, extension), &real);
        if (!named.isEmpty()) {
            if (const QString base = recordingBaseOf(real); !base.isEmpty())
                names.append(base);
        }
        targets.append(named);
        targetExtensions.append(extension);
    }
    // Held until the files are gone: a recording's start cannot take the name meanwhile.
    const RecordingName held = RecordingName::holdForChange(names);
    if (!held.isValid()) {
        result.insert(errorKey, runningRecordingText());
        return false;
    }
    // Removed through the folder's descriptor: a folder on the way swapped for
    // a link since the check above leads nowhere, and a link is removed itself.
    const ConfinedFolder dir(folder);
    QJsonObject files;
    bool removedAny = false;
    bool presentAny = false;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const QString& target = targets.at(i);
        const bool present = !target.isEmpty() && (QFileInfo(target).isSymLink() || QFileInfo::exists(target));
        const bool removed = present && dir.remove(RecordFiles::fileNameOf(path, targetExtensions.at(i)));
        files.insert(targetExtensions.at(i), removed);
        removedAny = removedAny || removed;
        presentAny = presentAny || present;
    }
    if (!removedAny) {
        result.insert(errorKey, presentAny ? QStringLiteral("The files of that recording could not be removed")
                                           : noFilesText());
        return false;
    }
    result.insert(QStringLiteral("files"), files);
    return true;
}

bool Records::setFile(const QString& folder, const QString& path, QMap<QString, QString>& args,
                      QJsonObject& result) const
{
    const QString extension = args.value(QStringLiteral("extension")).toLower();
    if (extension.isEmpty()) {
        result.insert(errorKey, QStringLiteral("Provide file 'extension' argument"));
        return false;
    }
    if (!RecordFiles::extensions().contains(extension)) {
        result.insert(errorKey, QStringLiteral("Only the record extensions can be written: ")
                                    + RecordFiles::extensions().join(QStringLiteral(", ")));
        return false;
    }
    QByteArray content;
    if (args.contains(QStringLiteral("data")))
        content = args.value(QStringLiteral("data")).toUtf8();
    else if (args.contains(QStringLiteral("data64")))
        content = FileUtilities::base64_decode_as_bytes(args.value(QStringLiteral("data64")));
    else {
        result.insert(errorKey, QStringLiteral("Provide 'data' or 'data64'"));
        return false;
    }

    QString real;
    QString why;
    const QString name = RecordFiles::fileNameOf(path, extension);
    const QString target = RecordFiles::namedInside(folder, name, &real, &why);
    if (target.isEmpty()) {
        result.insert(errorKey, QStringLiteral("The file could not be written: ") + why);
        return false;
    }
    // Held until the file is in place: a recording's start cannot take the name meanwhile.
    QStringList names{QDir(folder).filePath(path)};
    if (const QString base = recordingBaseOf(real); !base.isEmpty())
        names.append(base);
    const RecordingName held = RecordingName::holdForChange(names);
    if (!held.isValid()) {
        result.insert(errorKey, runningRecordingText());
        return false;
    }
    // Written through the folder's descriptor: a folder on the way swapped for
    // a link since the check above leads nowhere.
    if (!ConfinedFolder(folder).writeAtomically(name, content, &why)) {
        result.insert(errorKey, QStringLiteral("The file could not be written: ") + why);
        return false;
    }
    qDebug().noquote() << "File written" << target;
    return true;
}

QString Records::getDescription() const
{
    return tr("Lists, reads, writes and deletes the recording files of the data folder");
}

QMap<QString, QString> Records::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("action"), tr("files (default), get, set, delete (or remove)")},
        {QStringLiteral("path"), tr("Base name of a recording inside the data folder")},
        {QStringLiteral("extensions"),
         tr("Extensions to get or delete, separated by ';' (\"bdf\" is the raw recording, base.raw.bdf); all "
            "when absent")},
        {QStringLiteral("extension"), tr("Extension to set (edf, kvd, gamelog, log, kvx)")},
        {QStringLiteral("data"), tr("File content as text (set)")},
        {QStringLiteral("data64"), tr("File content as Base64 (set)")},
    });
}

QMap<QString, QString> Records::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("files"),
         tr("Listing: the recordings, [{\"path\", \"files\": [extensions], \"signalSeconds\", \"running\", "
            "\"node\"}], where signalSeconds is the seconds of signal the EDF+ file holds as its header counts "
            "them (whole records times the record duration; absent without an EDF+ file or when its header "
            "cannot be read) and running (true) with node, the slot that records it, mark a recording that "
            "runs now (absent otherwise); get: the files as Base64 by extension; delete: whether each file "
            "was removed")},
        {QStringLiteral("path"), tr("The base name asked for")},
        {QStringLiteral("failed"), tr("Listing: the starts that failed after their answer since the program "
                                      "started, newest last (at most 16): [{\"path\", \"node\", \"error\"}]")},
    });
}
