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

bool StopRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    qDebug() << "STOP ON WEB COMMAND";
    QString recordError;
    QString startFailure;
    QStringList cancelledStarts;
    const QStringList paths = core->stopRecord(&recordError, &startFailure, &cancelledStarts);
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
    // Opened now, read when the reply is written (off the main thread).
    QList<RecordFiles::OpenFile> files;
    QString written;
    QString baseName;
    qint64 budget = RecordFiles::MaxReplyFileBytes;
    qsizetype size = 2;
    // The recording's names may come from a client: its files are opened
    // through the data folder's descriptor, no link on their way followed.
    const ConfinedFolder dataFolder(context()->dataFolder());
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString type = info.suffix().toLower();
        RecordFiles::OpenFile file;
        QString name = dataFolder.nameOf(path);
        // A recording of an earlier data folder: its file through its own folder.
        std::unique_ptr<ConfinedFolder> ownFolder;
        if (name.isEmpty()) {
            ownFolder = std::make_unique<ConfinedFolder>(info.absolutePath());
            name = info.fileName();
        }
        const ConfinedFolder& folder = ownFolder ? *ownFolder : dataFolder;
        if (type == QLatin1String("edf") && written.isEmpty()) {
            // What the file holds, as its header counts it: records end at a record's edge, so
            // whatever came after the last whole record is not in it.
            const std::optional<RecordFiles::SignalFile> signal = RecordFiles::signalFile(folder, name);
            if (const std::optional<double> seconds = signal ? signal->seconds() : std::nullopt) {
                const QString record = RecordFiles::secondsText(signal->recordSeconds());
                written = QStringLiteral("%1 s of signal went into %2, in records of %3 s; the samples after "
                                         "the last whole record (less than %3 s) were not written")
                              .arg(RecordFiles::secondsText(*seconds), info.fileName(), record);
                result.insert(QStringLiteral("signalSeconds"), *seconds);
            }
        }
        switch (RecordFiles::openWithinBudget(folder, name, &budget, &file)) {
        case RecordFiles::ReadResult::Read:
            file.key = type;
            size += RecordFiles::base64StringSize(file) + type.size() + 24;
            files.append(std::move(file));
            if (baseName.isEmpty()) {
                const QString name = info.fileName();
                baseName = type.isEmpty() ? name : name.left(name.size() - type.size() - 1);
            }
            break;
        case RecordFiles::ReadResult::CannotOpen:
            qDebug().noquote() << "Failed to open " + type + " file!";
            error += (error.isEmpty() || error.endsWith(u' ') ? QString() : QStringLiteral(". ")) + type
                     + QStringLiteral(" could not be read. ");
            break;
        case RecordFiles::ReadResult::TooLarge:
            error += (error.isEmpty() || error.endsWith(u' ') ? QString() : QStringLiteral(". ")) + type
                     + QStringLiteral(" left out: the reply would pass ") + RecordFiles::maxReplySizeText()
                     + QStringLiteral(" of file data. ");
            break;
        }
    }
    if (!error.isEmpty())
        result.insert(QStringLiteral("error"), error);
    if (!written.isEmpty())
        result.insert(QStringLiteral("written"), written);
    result.insert(QStringLiteral("baseName"), baseName);
    const bool any = !files.isEmpty() && signalWritten;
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
    return any;
}

QString StopRecord::getDescription() const
{
    return tr("Stops the recording and returns its files");
}

QMap<QString, QString> StopRecord::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("files"), tr("The recording's files: [{\"type\": extension, \"data\": Base64}]")},
        {QStringLiteral("baseName"), tr("File name of the recording without folder and extension")},
        {QStringLiteral("error"), tr("Files that could not be returned, why a recording ended early, "
                                     "that one shorter than a second has no signal file, a start that "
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
