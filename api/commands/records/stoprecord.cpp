#include "stoprecord.h"

#include "recordfiles.h"

#include "applicationcontext.h"
#include "confinedfolder.h"
#include "dudedecore.h"
#include "jsontext.h"
#include "replydraft.h"

#include <QDebug>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace {

// The recording's name: its file's name without the folder and the ending.
QString baseNameOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (name.endsWith(QLatin1String(".raw.bdf"), Qt::CaseInsensitive))
        return name.chopped(8);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Appends one sentence to what the answer's "error" says.
void say(QString& error, const QString& sentence)
{
    if (!error.isEmpty() && !error.endsWith(u' '))
        error += QStringLiteral(". ");
    error += sentence + QStringLiteral(". ");
}

} // namespace

bool StopRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    qDebug() << "STOP ON WEB COMMAND";
    QString recordError;
    QString startFailure;
    QStringList cancelledStarts;
    std::shared_ptr<const ConfinedFolder> recordingFolder;
    const QStringList paths = core->stopRecord(&recordError, &startFailure, &cancelledStarts, &recordingFolder);
    // Starts answered before this stop that the core had not run yet: they never will.
    QStringList told;
    for (const QString& name : std::as_const(cancelledStarts))
        told.append(name.isEmpty()
                        ? QStringLiteral("The recording was stopped before it started: no file was written")
                        : QStringLiteral("Recording '%1' was stopped before it started: no file was written").arg(name));
    if (!startFailure.isEmpty())
        told.prepend(startFailure);
    if (paths.isEmpty() && recordError.isEmpty()) {
        result.insert(QStringLiteral("error"),
                      told.isEmpty() ? QStringLiteral("Record has not been started") : told.join(QStringLiteral(". ")));
        return false;
    }

    // A start that failed while this recording ran left it running, and one
    // this stop cancelled never began: told first.
    QString error = told.isEmpty() ? QString() : told.join(QStringLiteral(". ")) + QStringLiteral(". ");
    if (recordError == DudedeCore::NoSignalWritten)
        error += recordError;
    else if (!recordError.isEmpty())
        error += QStringLiteral("The recording ended early: ") + recordError + QStringLiteral(". ");
    // A recording that ended before its first whole second has no signal file
    // (only its event log and table): that is no success.
    bool signalWritten = false;
    for (const QString& path : paths)
        signalWritten = signalWritten || path.endsWith(QLatin1String(".edf"), Qt::CaseInsensitive);
    // The files are opened through the folder the recording held open from its start (no link on
    // their way followed: their names may come from a client), which reaches them wherever the
    // data folder went since.
    const std::shared_ptr<const ConfinedFolder> folder =
        recordingFolder ? recordingFolder : std::make_shared<const ConfinedFolder>(context()->dataFolder());
    const ConfinedFolder::Place place = recordingFolder ? folder->place() : ConfinedFolder::Place::AtItsPath;
    if (place == ConfinedFolder::Place::Moved)
        say(error, QStringLiteral("The data folder was moved while the recording ran: the recording ended and its "
                                  "files were closed whole where they now lie, outside the data folder"));
    else if (place == ConfinedFolder::Place::Removed)
        say(error, QStringLiteral("The data folder was removed (or moved to another disk) while the recording "
                                  "ran: the recording ended, and its files went with the folder"));
    // Opened now, read when the reply is written (off the main thread).
    QList<RecordFiles::OpenFile> files;
    QString written;
    qint64 budget = RecordFiles::MaxReplyFileBytes;
    qsizetype size = 2;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString type = info.suffix().toLower();
        RecordFiles::OpenFile file;
        QString name = folder->nameOf(path);
        // Not inside the recording's folder (none is known): through its own.
        std::unique_ptr<ConfinedFolder> ownFolder;
        if (name.isEmpty()) {
            ownFolder = std::make_unique<ConfinedFolder>(info.absolutePath());
            name = info.fileName();
        }
        const ConfinedFolder& from = ownFolder ? *ownFolder : *folder;
        if (type == QLatin1String("edf") && written.isEmpty()) {
            // What the file holds, as its header counts it: records end at a record's edge, so
            // whatever came after the last whole record is not in it.
            const std::optional<RecordFiles::SignalFile> signal = RecordFiles::signalFile(from, name);
            if (const std::optional<double> seconds = signal ? signal->seconds() : std::nullopt) {
                const QString record = RecordFiles::secondsText(signal->recordSeconds());
                written = QStringLiteral("%1 s of signal went into %2, in records of %3 s; the samples after "
                                         "the last whole record (less than %3 s) were not written")
                              .arg(RecordFiles::secondsText(*seconds), info.fileName(), record);
                result.insert(QStringLiteral("signalSeconds"), *seconds);
            }
        }
        QString why;
        switch (RecordFiles::openWithinBudget(from, name, &budget, &file, &why)) {
        case RecordFiles::ReadResult::Read:
            file.key = type;
            size += RecordFiles::base64StringSize(file) + type.size() + 24;
            files.append(std::move(file));
            break;
        case RecordFiles::ReadResult::CannotOpen:
            qDebug().noquote() << "Failed to open " + type + " file!";
            // Gone with a removed folder: said once above.
            if (place != ConfinedFolder::Place::Removed)
                say(error, type + QStringLiteral(" could not be read: ") + why);
            break;
        case RecordFiles::ReadResult::TooLarge:
            say(error, type + QStringLiteral(" left out: the reply would pass ") + RecordFiles::maxReplySizeText()
                           + QStringLiteral(" of file data"));
            break;
        }
    }
    if (!error.isEmpty())
        result.insert(QStringLiteral("error"), error);
    if (!written.isEmpty())
        result.insert(QStringLiteral("written"), written);
    // Named whether or not its files can be returned.
    result.insert(QStringLiteral("baseName"), paths.isEmpty() ? QString() : baseNameOf(paths.first()));
    // The stop ended a recording with signal, and its files are there (returned, or as "error" says
    // why not); false when it was shorter than a second, or its files went with a removed folder.
    const bool stopped = signalWritten && place != ConfinedFolder::Place::Removed;
    // [{"data": Base64, "type": extension}, ...], keys in the object model's order.
    insertBuiltLater(
        result, QStringLiteral("files"),
        [files = std::move(files)](QByteArray& out) {
            out.append('[');
            for (qsizetype i = 0; i < files.size(); ++i) {
                out.append(i ? R"(,{"data":)" : R"({"data":)");
                RecordFiles::appendBase64String(out, files.at(i));
                out.append(R"(,"type":)").append(JsonText::value(files.at(i).key)).append('}');
            }
            out.append(']');
        },
        size);
    return stopped;
}

QString StopRecord::getDescription() const
{
    return tr("Stops the recording and returns its files; false when nothing recorded, when the recording "
              "was shorter than a second, or when its files went with a removed data folder");
}

QMap<QString, QString> StopRecord::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("files"), tr("The recording's files: [{\"type\": extension, \"data\": Base64}]")},
        {QStringLiteral("baseName"), tr("File name of the recording without folder and extension, also "
                                        "when its files cannot be returned")},
        {QStringLiteral("error"), tr("Files that could not be returned and why, why a recording ended early, "
                                     "that the data folder was moved or removed while it recorded (\"The data "
                                     "folder was moved while the recording ran: the recording ended and its files "
                                     "were closed whole where they now lie, outside the data folder\"; the files "
                                     "are still returned), that one shorter than a second has no signal file, a "
                                     "start that "
                                     "failed after its answer (\"Recording 'NAME' did not start: REASON\") and "
                                     "a start this stop came before (\"Recording 'NAME' was stopped before it "
                                     "started: no file was written\")")},
        {QStringLiteral("signalSeconds"), tr("The seconds of signal the EDF+ file holds (whole records times "
                                             "their duration)")},
        {QStringLiteral("written"), tr("What went into the EDF+ file: \"N s of signal went into NAME.edf, in "
                                       "records of D s; the samples after the last whole record (less than D s) "
                                       "were not written\"")},
    });
}
