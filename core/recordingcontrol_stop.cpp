// RecordingControl: a recording's stop, and its end on a failed write or a changed device.

#include "recordingcontrol.h"

#include "confinedfolder.h"
#include "dudedecore.h"
#include "edfwriter.h"
#include "kvdwriter.h"
#include "recordingcontrolinternal.h"

#include <QFile>
#include <QFileInfo>
#include <utility>

using namespace RecordingControlText;

QStringList RecordingControl::stopRecord_locked(QString* error, QString* startFailure)
{
    if (error)
        error->clear();
    if (startFailure) {
        // A posted start that failed is told once, by the stop after it.
        *startFailure = startFailureUnreported ? startFailureText : QString();
        startFailureUnreported = false;
    }
    core.recordDurationSeconds = 0;
    if (!core.recording) {
        // A recording that ended on a failed write hands its files and the
        // reason to the first stop after it.
        if (failedRecordFiles.isEmpty())
            return {};
        if (error)
            *error = recordErrorText;
        return std::exchange(failedRecordFiles, {});
    }
    addLogItem_locked(QString(), QStringLiteral("StopRecord"), QDateTime::fromMSecsSinceEpoch(core.nowMs()));
    QString closeError;
    const QStringList paths = closeRecording_locked(&closeError);
    if (!closeError.isEmpty()) {
        recordErrorText = closeError;
        if (error)
            *error = closeError;
    }
    return paths;
}

QString RecordingControl::writeFailure_locked(const EDFWriter& writer) const
{
    // Named as clients name the recording's files: inside the data folder.
    return QStringLiteral("writing %1 failed: %2")
        .arg(shownPath_locked(writer.path()), RecordingName::withoutDataFolder(writer.failureReason(), core.dataFolder));
}

void RecordingControl::failRecord_locked(const QString& why)
{
    consoleLine(QStringLiteral("%1 recording stopped: %2").arg(core.coreName, why));
    recordErrorText = why;
    // Told at once by the node's status ("recordError"), until a start succeeds; the next stop
    // hands over the files with it.
    startFailureText =
        QStringLiteral("Recording '%1' ended early: %2").arg(shownPath_locked(core.recordBasePath), why);
    // The log is another file and may still take the reason.
    addLogItem_locked(why, QStringLiteral("RECORD_ERROR"), QDateTime::fromMSecsSinceEpoch(core.nowMs()));
    addLogItem_locked(QString(), QStringLiteral("StopRecord"), QDateTime::fromMSecsSinceEpoch(core.nowMs()));
    emit core.recordFailed(why);
    QString closeError;
    failedRecordFiles = closeRecording_locked(&closeError);
    // On the core's thread, inside the pipeline: no caller would write them later.
    writeDeferredLogLines_locked();
    // A failure inside the first second leaves no signal at all.
    if (closeError == DudedeCore::NoSignalWritten)
        recordErrorText += QStringLiteral("; ") + closeError;
}

bool RecordingControl::folderHolds_locked(const QString& path) const
{
    QFile file;
    return recordFolder && recordFolder->open(recordFolder->nameOf(path), ConfinedFolder::Mode::Read, file);
}

void RecordingControl::removeEmptyFile_locked(EDFWriter* writer, QStringList& paths, QString* error)
{
    // A file without a single record is refused by EDF readers: it goes, and
    // the event log keeps what happened. Looked for in the recording's folder,
    // which may have been moved since the start.
    if (writer->getDurationSeconds() > 0.0f) {
        paths.append(writer->path());
        return;
    }
    if (folderHolds_locked(writer->path()) && !recordFolder->remove(recordFolder->nameOf(writer->path()))) {
        paths.append(writer->path());
        consoleLine(QStringLiteral("%1 cannot remove the empty file %2").arg(core.coreName, writer->path()));
    }
    if (error->isEmpty() || *error == DudedeCore::NoSignalWritten)
        *error = DudedeCore::NoSignalWritten;
    else if (!error->contains(DudedeCore::NoSignalWritten))
        *error += QStringLiteral("; ") + DudedeCore::NoSignalWritten;
}

QStringList RecordingControl::closeRecording_locked(QString* error)
{
    core.recordDurationSeconds = 0;
    QStringList paths;
    float duration = 0.0f;
    const QString logPath = core.recordBasePath + QStringLiteral(".log");
    // A stop may hand thousands of annotations back to the log: its lines are
    // gathered here and written in one go, by the facade once the lock is free.
    if (deferredLog.path != logPath)
        writeDeferredLogLines_locked();
    deferredLog.path = logPath;
    deferredLog.folder = recordFolder;
    deferringLog = true;
    // Annotations a file had no room for are kept in the event log, marked as
    // such; those placed at the signal's end keep their true onsets there.
    // The writer has said how many on the console.
    auto logAnnotations = [this](const EDFWriter* writer) {
        const qint64 now = core.nowMs();
        const QString name = QFileInfo(writer->path()).fileName() + u' ';
        auto add = [&](const QList<EDFWriter::UnstoredAnnotation>& list, const QString& type) {
            for (const EDFWriter::UnstoredAnnotation& a : list)
                deferredLog.lines += EventLog::formatLine(
                    now, type, name + QString::number(a.onsetMs) + QStringLiteral("ms ") + a.text);
        };
        add(writer->annotationsMovedToEnd(), QStringLiteral("AnnotationAtSignalEnd"));
        add(writer->unstoredAnnotations(), QStringLiteral("AnnotationNotInFile"));
    };
    // A writer that failed has already cut its file back to whole seconds;
    // only a close that fails on its own is news.
    if (core.edfWriter) {
        const bool failedBefore = core.edfWriter->hasFailed();
        if (!core.edfWriter->close() && !failedBefore)
            *error = QStringLiteral("closing %1 failed").arg(shownPath_locked(core.edfWriter->path()));
        logAnnotations(core.edfWriter);
        duration = core.edfWriter->getDurationSeconds();
        removeEmptyFile_locked(core.edfWriter, paths, error);
        delete core.edfWriter;
        core.edfWriter = nullptr;
    }
    if (core.rawWriter) {
        const bool failedBefore = core.rawWriter->hasFailed();
        if (!core.rawWriter->close() && !failedBefore && error->isEmpty())
            *error = QStringLiteral("closing %1 failed").arg(shownPath_locked(core.rawWriter->path()));
        logAnnotations(core.rawWriter);
        removeEmptyFile_locked(core.rawWriter, paths, error);
        delete core.rawWriter;
        core.rawWriter = nullptr;
    }
    if (error->contains(DudedeCore::NoSignalWritten))
        addLogItem_locked(DudedeCore::NoSignalWritten, QStringLiteral("RECORD_ERROR"),
                          QDateTime::fromMSecsSinceEpoch(core.nowMs()));
    if (!error->isEmpty())
        consoleLine(QStringLiteral("%1 %2").arg(core.coreName, *error));
    deferringLog = false;
    if (!deferredLog.isEmpty() || folderHolds_locked(logPath))
        paths.append(logPath);
    core.setIsRecording(false);
    if (core.kvdWriter) {
        core.kvdWriter->close();
        paths.append(core.kvdWriter->path());
        core.kvdWriter->deleteLater();
        core.kvdWriter = nullptr;
    }
    paths.append(addedFiles);
    // The signal files are closed whole (or removed): nothing of them is left to settle after a crash.
    if (journal) {
        journal->finish();
        journal.reset();
    }
    core.pausedForReconnect = false;
    core.userPaused = false;
    emit core.recordStopped(paths, duration);
    core.m_recordPaused = false;
    heldName = {};
    return paths;
}
