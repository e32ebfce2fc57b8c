#include "recordingcontrol.h"

#include "abstractdevice.h"
#include "confinedfolder.h"
#include "custombcialgorithm.h"
#include "dudedecore.h"
#include "edffilelibrary.h"
#include "edfwriter.h"
#include "fileutilities.h"
#include "generatorvirtualdevice.h"
#include "globalconsole.h"
#include "kvdwriter.h"
#include "recordingfiles.h"
#include "texthelper.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <charconv>
#include <utility>

namespace {

// The shortest text that reads back as the same float: 125, 0.3, 2.
QString shortest(float value)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

void consoleLine(const QString& text)
{
    GlobalConsole::writeLine(text, QDateTime::currentDateTime());
}

} // namespace

bool RecordingControl::startRecord_locked(const QString& path, RecordingName name, bool extras, QString* error)
{
    qDebug() << "STOP ON START";
    // Everything that can fail comes before the running recording is stopped:
    // a start that fails leaves it recording.
    QString base = name.base();
    if (!name.isValid()) {
        if (path.isEmpty()) {
            base = core.dataFolder + TextHelper::DateTimeFileString(QDateTime::fromMSecsSinceEpoch(core.nowMs()), true);
        } else {
            // The name comes from clients: it must stay inside the data folder.
            FileUtilities::createIfNotExists(core.dataFolder);
            QString why;
            base = FileUtilities::resolveInside(core.dataFolder, path, &why);
            if (base.isEmpty())
                return failStart_locked(path, QStringLiteral("the name must stay inside the data folder: ") + why,
                                        error);
        }
        if (base.endsWith(QStringLiteral(".edf"), Qt::CaseInsensitive))
            base.chop(4);
    }
    const QString shown = shownPath_locked(base);
    if (!(core.frequency > 0.0f))
        return failStart_locked(shown, QStringLiteral("no device is started"), error);
    // A record of the EDF+ file lasts one second: below 1 Hz it holds no sample.
    if (core.frequency < 1.0f)
        return failStart_locked(shown,
                                QStringLiteral("the device delivers %1 Hz; a recording needs at least 1 Hz")
                                    .arg(shortest(core.frequency)),
                                error);
    QString why;
    if (!name.isValid() && !RecordingName::fitsFileSystem(base, &why))
        return failStart_locked(shown, why, error);
    if (!RecordingName::prepareFolder(QFileInfo(base).absolutePath(), core.dataFolder, &why))
        return failStart_locked(shown, why, error);
    if (!name.isValid()) {
        // A file of the recording that is a link could lead anywhere: refused, nothing written.
        const QString link = FileUtilities::linkAmong(base, recordingFileSuffixes());
        if (!link.isEmpty())
            return failStart_locked(shown, QStringLiteral("%1 is a symbolic link").arg(shownPath_locked(link)), error);
        name = path.isEmpty() ? RecordingName::reserveFree(base) : RecordingName::reserve(base, &why);
        if (!name.isValid())
            return failStart_locked(shown, why, error);
        base = name.base();
    }

    const QStringList names = core.currentMontageChannelNames_locked();
    QMap<QString, float> prefilters;
    if (core.hpf > 0.0f)
        prefilters.insert(QStringLiteral("HP"), core.hpf);
    if (core.lpf > 0.0f)
        prefilters.insert(QStringLiteral("LP"), core.lpf);
    if (core.bsf > 0.0f)
        prefilters.insert(QStringLiteral("BS"), core.bsf);
    if (core.bsf2 > 0.0f)
        prefilters.insert(QStringLiteral("BS2"), core.bsf2);

    // Every file of the recording is created through the data folder's descriptor. The folder
    // itself is configuration: created when missing, as the writers did before.
    const QString folderPath = core.dataFolder.isEmpty() ? QFileInfo(base).absolutePath() : core.dataFolder;
    FileUtilities::createIfNotExists(folderPath);
    auto folder = std::make_shared<const ConfinedFolder>(folderPath);
    // Noted before any signal file exists: after a crash, the files the journal names (and only
    // those) are the program's to repair or remove.
    auto newJournal = std::make_unique<RecordingJournal>();
    QString openError;
    if (!newJournal->begin(folder, folder->nameOf(base + QStringLiteral(".log")), &openError))
        return failStart_locked(shown,
                                QStringLiteral("cannot create %1: %2")
                                    .arg(shownPath_locked(base + QStringLiteral(".edf")),
                                         RecordingName::withoutDataFolder(openError, core.dataFolder)),
                                error);
    std::unique_ptr<EDFWriter> edf =
        openSignalFile_locked(folder, base + QStringLiteral(".edf"), names, prefilters, *newJournal, &openError);
    if (!edf) {
        newJournal->finish();
        return failStart_locked(shown,
                                QStringLiteral("cannot create %1: %2")
                                    .arg(shownPath_locked(base + QStringLiteral(".edf")),
                                         RecordingName::withoutDataFolder(openError, core.dataFolder)),
                                error);
    }
    std::unique_ptr<EDFWriter> raw;
    if (core.recordRawEDF && extras) {
        raw = openSignalFile_locked(folder, base + QStringLiteral(".raw.bdf"), names, {}, *newJournal, &openError);
        if (!raw) {
            // No half-made recording stays behind.
            discardSignalFile(*folder, std::move(edf));
            newJournal->finish();
            return failStart_locked(shown,
                                    QStringLiteral("cannot create %1: %2")
                                        .arg(shownPath_locked(base + QStringLiteral(".raw.bdf")),
                                             RecordingName::withoutDataFolder(openError, core.dataFolder)),
                                    error);
        }
    }

    // The new files are open: only now does the running recording end.
    stopRecord_locked();
    core.m_recordPaused = false;
    core.userPaused = false;
    core.pausedForReconnect = false;
    recordErrorText.clear();
    startFailureText.clear();
    startFailureUnreported = false;
    heldName = std::move(name);
    journal = std::move(newJournal);
    core.recordBasePath = base;
    recordFolder = folder;
    addedFiles.clear();
    core.edfWriter = edf.release();
    core.edfWriter->takeStartTime(core.nowMs());
    core.rawWriter = raw.release();
    if (core.recordKVD && extras) {
        core.kvdWriter = new KVDWriter(nullptr);
        QStringList extra;
        for (CustomBCIAlgorithm* algo : std::as_const(core.customAlgorithms))
            extra.append(algo->name());
        if (!core.kvdWriter->open(*folder, base + QStringLiteral(".kvd"), names, extra, true)) {
            // The table is an extra: the recording goes on without it, said aloud.
            consoleLine(
                QStringLiteral("%1 derived-values table not written: cannot create %2.kvd").arg(core.coreName, base));
            delete core.kvdWriter;
            core.kvdWriter = nullptr;
        }
    }
    core.recordDurationSeconds = 0;
    annotationBytesBooked = 0;
    largestTalBooked = 0;
    recordRate = core.frequency;
    recordDeviceChannels = core.channelCount;
    recordChannels = int(names.size());
    core.setIsRecording(true);

    const qint64 t = core.nowMs();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(t);
    if (core.device)
        addLogItem_locked(core.device->name(), QStringLiteral("Device"), now);
    addLogItem_locked(now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")), QStringLiteral("Date"), now);
    addLogItem_locked(QString::number(t), QStringLiteral("Timestamp"), now);
    addLogItem_locked(shortest(core.frequency), QStringLiteral("Frequency"), now);
    addLogItem_locked(names.join(QLatin1Char(',')), QStringLiteral("Channels"), now);
    addLogItem_locked(QString::number(names.size()), QStringLiteral("ChannelCount"), now);
    addLogItem_locked(shortest(core.hpf), QStringLiteral("HPF"), now);
    addLogItem_locked(shortest(core.lpf), QStringLiteral("LPF"), now);
    addLogItem_locked(shortest(core.bsf), QStringLiteral("BSF"), now);
    addLogItem_locked(shortest(core.bsf2), QStringLiteral("BSF2"), now);

    for (const PendingLogItem& item : eventLog.takePending()) {
        if (std::abs(item.timeMs - t) >= 5000)
            continue;
        addLogItem_locked(item.value, item.type, now);
        if (!item.annotation || !core.edfWriter)
            continue;
        // What the first second's room cannot hold stays in the event log.
        const qint64 bytes = annotationBytes(0, item.durationMs, item.value);
        if (annotationFits_locked(bytes) && core.edfWriter->addAnnotation(item.value, 0, item.durationMs) >= 0)
            bookAnnotation_locked(0, item.durationMs, item.value);
        else
            logNotInFile_locked(0, item.value, now);
    }

    emit core.recordStarted(core.edfWriter->path());
    return true;
}

std::unique_ptr<EDFWriter> RecordingControl::openSignalFile_locked(
    const std::shared_ptr<const ConfinedFolder>& folder, const QString& path, const QStringList& names,
    const QMap<QString, float>& prefilters, RecordingJournal& journal, QString* openError) const
{
    // At the device's true rate: a rate that is not a whole number gets longer records.
    auto writer = std::make_unique<EDFWriter>(folder, path, names, double(core.frequency), prefilters,
                                              QList<double>{}, &journal);
    if (writer->isFileOpen() && !writer->hasFailed())
        return writer;
    *openError = writer->openError();
    // The system's reason ("No space left on device"), as a failed write later in the recording says it.
    if (openError->isEmpty())
        *openError = writer->failureReason().isEmpty()
            ? QStringLiteral("its header could not be written")
            : QStringLiteral("its header could not be written: ") + writer->failureReason();
    // Open with a header that failed: the file is this start's own.
    if (writer->isFileOpen())
        discardSignalFile(*folder, std::move(writer));
    return nullptr;
}

void RecordingControl::discardSignalFile(const ConfinedFolder& folder, std::unique_ptr<EDFWriter> writer)
{
    const QString path = writer->path();
    writer->close();
    writer.reset();
    folder.remove(folder.nameOf(path));
}

QString RecordingControl::shownPath_locked(const QString& path) const
{
    return RecordingName::shownPath(path, core.dataFolder);
}

bool RecordingControl::failStart_locked(const QString& shown, const QString& why, QString* error)
{
    consoleLine(QStringLiteral("%1 recording '%2' not started: %3").arg(core.coreName, shown, why));
    // Into the running recording's log, or kept for the next one.
    const qint64 now = core.nowMs();
    addLogItem_locked(shown + QStringLiteral(": ") + why, QStringLiteral("RECORD_START_FAILED"),
                      QDateTime::fromMSecsSinceEpoch(now));
    if (error) {
        // The caller answers it.
        *error = why;
        return false;
    }
    // Posted: its answer has gone, the node's next answers say it.
    startFailureText = QStringLiteral("Recording '%1' did not start: %2").arg(shown, why);
    startFailureUnreported = true;
    failedStarts.append({shown, why, now});
    if (failedStarts.size() > MaxFailedStarts)
        failedStarts.removeFirst();
    return false;
}

void RecordingControl::writeBlock_locked(const QList<QList<float>>& filtered, const QList<QList<float>>& raw)
{
    if (core.m_recordPaused)
        return;
    // A block of another rate or channel count never enters the files.
    if ((core.edfWriter || core.rawWriter) && !recordingMatchesDevice_locked())
        return;
    const EDFWriter* failedFile = nullptr;
    if (core.edfWriter) {
        if (!core.edfWriter->writeData(filtered) && core.edfWriter->hasFailed())
            failedFile = core.edfWriter;
        // Records may last a fraction of a second (an odd rate): the signal's length as it is.
        const float seconds = core.edfWriter->getDurationSeconds();
        core.recordDurationSeconds = int(seconds);
        emit core.recordDurationChanged(seconds);
    }
    if (core.rawWriter && !core.rawWriter->writeData(raw) && core.rawWriter->hasFailed() && !failedFile)
        failedFile = core.rawWriter;
    if (failedFile) {
        failRecord_locked(writeFailure_locked(*failedFile));
        return;
    }
    scheduleHeldRecords_locked();
}

void RecordingControl::scheduleHeldRecords_locked()
{
    // The timer belongs to the core's thread, where blocks are written.
    if ((heldRecordsTimer && heldRecordsTimer->isActive()) || QThread::currentThread() != core.thread())
        return;
    qint64 due = -1;
    for (const EDFWriter* writer : {core.edfWriter, core.rawWriter}) {
        const qint64 ms = writer ? writer->msUntilHeldWrite() : -1;
        if (ms >= 0 && (due < 0 || ms < due))
            due = ms;
    }
    if (due < 0)
        return;
    if (!heldRecordsTimer) {
        heldRecordsTimer = new QTimer(&core);
        heldRecordsTimer->setSingleShot(true);
        QObject::connect(heldRecordsTimer, &QTimer::timeout, &core, [this] {
            QMutexLocker lock(core.dataMutex);
            writeHeldRecords_locked();
        });
    }
    heldRecordsTimer->start(int(due));
}

void RecordingControl::writeHeldRecords_locked()
{
    const EDFWriter* failedFile = nullptr;
    for (EDFWriter* writer : {core.edfWriter, core.rawWriter}) {
        if (writer && !writer->writeHeldRecords() && !failedFile)
            failedFile = writer;
    }
    if (failedFile)
        failRecord_locked(writeFailure_locked(*failedFile));
}

bool RecordingControl::pauseRecord_locked()
{
    if (!core.recording || core.userPaused)
        return false;
    core.userPaused = true;
    // Already paused for a lost device: the gap goes on, now the user's too.
    if (!core.m_recordPaused)
        pauseWriters_locked();
    return true;
}

void RecordingControl::pauseWriters_locked()
{
    if (core.edfWriter)
        core.edfWriter->pauseRecord();
    if (core.rawWriter)
        core.rawWriter->pauseRecord();
    pauseStartMs = DudedeCore::monotonicMs();
    addLogItem_locked(QString(), QStringLiteral("RECORD_PAUSE"), QDateTime::fromMSecsSinceEpoch(core.nowMs()));
    core.m_recordPaused = true;
    emit core.recordPaused();
    // Nothing may follow for a while: what a burst left held goes to the disk now.
    writeHeldRecords_locked();
}

bool RecordingControl::continueRecord_locked(const QString& reason)
{
    if (!core.recording || !core.m_recordPaused)
        return false;
    if (core.pausedForReconnect) {
        // Nothing arrives before the device is back: continuing now would leave
        // the rest of the gap unmarked. The recording goes on with the device,
        // and the user's own pause, if any, is lifted.
        consoleLine(QStringLiteral("%1 recording waits for its device to reconnect").arg(core.coreName));
        return std::exchange(core.userPaused, false);
    }
    core.userPaused = false;
    resumeWriters_locked(reason);
    return true;
}

void RecordingControl::resumeWriters_locked(const QString& reason)
{
    core.m_recordPaused = false;
    const QString length
        = QString::number(double(DudedeCore::monotonicMs() - pauseStartMs) / 1000.0, 'f', 1) + u's';
    const QString why = reason.isEmpty() ? QStringLiteral("PAUSED") : reason;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(core.nowMs());
    addLogItem_locked(length, why, time);
    addLogItem_locked(QString(), QStringLiteral("RECORD_CONTINUE"), time);
    if (core.edfWriter)
        core.edfWriter->continueRecord();
    if (core.rawWriter)
        core.rawWriter->continueRecord();
    addAnnotation_locked(why + u' ' + length, -1, -1);
    emit core.recordContinued();
}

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

bool RecordingControl::recordingMatchesDevice_locked()
{
    // A virtual device knows the rate it delivers; a headset runs at the rate
    // the core started it with.
    float deliveredRate = core.frequency;
    if (core.device && (core.device == core.generator || core.device == core.edfPlayer)
        && core.device->samplingRate() > 0.0f)
        deliveredRate = core.device->samplingRate();
    if (deliveredRate == recordRate && core.frequency == recordRate && core.channelCount == recordDeviceChannels
        && core.montage.size() == recordChannels)
        return true;
    // Both counts are named: the device's channels can change while the montage keeps its size.
    failRecord_locked(QStringLiteral("the device now delivers %1 Hz x %2 channels (%3 in the montage), the "
                                     "recording was made for %4 Hz x %5 channels (%6 in the montage)")
                          .arg(shortest(deliveredRate))
                          .arg(core.channelCount)
                          .arg(core.montage.size())
                          .arg(shortest(recordRate))
                          .arg(recordDeviceChannels)
                          .arg(recordChannels));
    return false;
}

void RecordingControl::removeEmptyFile_locked(EDFWriter* writer, QStringList& paths, QString* error)
{
    // A file without a single record is refused by EDF readers: it goes, and
    // the event log keeps what happened.
    if (writer->getDurationSeconds() > 0.0f || !QFile::exists(writer->path())) {
        paths.append(writer->path());
        return;
    }
    if (!recordFolder || !recordFolder->remove(recordFolder->nameOf(writer->path()))) {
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
    if (QFileInfo::exists(logPath) || !deferredLog.isEmpty())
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

bool RecordingControl::addLogItem_locked(const QVariant& value, const QString& type, const QDateTime& time)
{
    if (core.recording && !core.recordBasePath.isEmpty()) {
        const QByteArray line = EventLog::formatLine(time.toMSecsSinceEpoch(), type, value.toString());
        consoleLine(QString::fromUtf8(line));
        if (deferringLog) {
            deferredLog.lines += line;
            return true;
        }
        const QString logPath = core.recordBasePath + QStringLiteral(".log");
        if (!recordFolder || !EventLog::appendLine(*recordFolder, logPath, line)) {
            qDebug().noquote() << "Unable to put log: REC -" << bool(core.recording)
                               << ", FILE:" << core.recordBasePath;
            return false;
        }
        return true;
    }
    PendingLogItem item;
    item.timeMs = core.nowMs();
    item.value = value.toString();
    item.type = type;
    item.annotation = type == QStringLiteral("Annotation");
    eventLog.queue(item);
    qDebug().noquote() << "Unable to put log: REC -" << bool(core.recording) << ", FILE:" << core.recordBasePath;
    return false;
}

QList<PendingLogItem> RecordingControl::pendingLogItems_locked()
{
    return eventLog.pending();
}

bool RecordingControl::addFileToRecord_locked(const QString& name, const QByteArray& data)
{
    if (core.recordBasePath.isEmpty())
        return false;
    // The name becomes the end of a file name beside the recording: it may not
    // name another folder nor one of the recording's own files.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\')
        || recordingFileSuffixes().contains(u'.' + name, Qt::CaseInsensitive)) {
        consoleLine(QStringLiteral("%1 added file refused: %2").arg(core.coreName, name));
        return false;
    }
    if (data.size() > DudedeCore::MaxAddedFileBytes) {
        consoleLine(QStringLiteral("%1 added file refused: %2 bytes").arg(core.coreName).arg(data.size()));
        return false;
    }
    const QFileInfo base(core.recordBasePath);
    QString error;
    const QString path = FileUtilities::resolveInside(base.absolutePath(), base.fileName() + u'.' + name, &error);
    if (path.isEmpty()) {
        consoleLine(QStringLiteral("%1 added file refused: %2").arg(core.coreName, error));
        return false;
    }
    // Through the data folder, as the recording's other files: a folder on the
    // way swapped for a link since the check cannot take the file elsewhere.
    if (!recordFolder || !recordFolder->writeAtomically(recordFolder->nameOf(path), data, &error)) {
        consoleLine(QStringLiteral("%1 cannot write %2: %3").arg(core.coreName, path, error));
        return false;
    }
    if (!addedFiles.contains(path))
        addedFiles.append(path);
    return true;
}

void RecordingControl::writeDeferredLogLines_locked()
{
    std::exchange(deferredLog, {}).write();
}

qint64 RecordingControl::recordTimeMs_locked() const
{
    return core.recording && core.edfWriter ? core.edfWriter->positionMs() : 0;
}

int RecordingControl::addAnnotation_locked(const QString& text, int posMs, int durationMs)
{
    const AnnotationPlacement placement =
        placeAnnotation_locked(text, posMs < 0 ? std::nullopt : std::optional<qint64>(posMs), durationMs);
    return placement.inFile ? placement.posMs : -1;
}

bool RecordingControl::runTakenStart_locked(PostedStart& start)
{
    const RecordingName held = std::exchange(start.name, {});
    return startRecord_locked(QString(), held, start.extras, nullptr);
}

std::optional<bool> RecordingControl::runPostedStartsNow_locked()
{
    if (postedStarts.isEmpty() || core.shutDown)
        return std::nullopt;
    bool started = false;
    // Each start stops the recording the one before it began, as on the core's thread; the
    // calls still queued there find their starts gone and do nothing.
    while (!postedStarts.isEmpty()) {
        const std::shared_ptr<PostedStart> start = postedStarts.takeFirst();
        started = runTakenStart_locked(*start);
    }
    return started;
}

AnnotationPlacement RecordingControl::placeClientAnnotation_locked(const QString& text, std::optional<qint64> posMs,
                                                                  int durationMs)
{
    const std::optional<bool> started = runPostedStartsNow_locked();
    if (!started || *started)
        return placeAnnotation_locked(text, posMs, durationMs);
    // The recording it was sent for did not start: neither a recording that still runs nor the
    // next one is its place.
    AnnotationPlacement placement;
    placement.error = EventLog::annotationTooLong(text);
    if (!placement.error.isEmpty())
        return placement;
    placement.error = startFailureText + QStringLiteral("; the annotation is not placed");
    addLogItem_locked((posMs ? QString::number(*posMs) + QStringLiteral("ms ") : QString()) + text,
                      QStringLiteral("AnnotationRefused"), QDateTime::fromMSecsSinceEpoch(core.nowMs()));
    return placement;
}

QStringList RecordingControl::cancelPostedStarts_locked()
{
    QStringList names;
    for (const std::shared_ptr<PostedStart>& start : std::as_const(postedStarts)) {
        names.append(start->name.isValid() ? shownPath_locked(start->name.base()) : QString());
        // The name is free again at once, not when the cancelled call is dropped on the core's thread.
        start->name = {};
        consoleLine(QStringLiteral("%1 recording '%2' cancelled by a stop before it started")
                        .arg(core.coreName, names.last()));
    }
    postedStarts.clear();
    return names;
}

qint64 RecordingControl::annotationRoomPerRecord(qint64 annotationSignalBytes, bool fractionalOnsets,
                                                 qint64 largestTalBytes)
{
    // The time-keeping TAL: "+", the record's onset in seconds (below 10^9 s,
    // with "." and up to seven decimals when records last a fraction of a
    // second), two 0x14 and a NUL.
    const qint64 timeKeepingBytes = 1 + 9 + (fractionalOnsets ? 8 : 0) + 3;
    // The packing of a record stops at the first TAL that does not fit: less
    // than the largest one queued stays unused at its end.
    return annotationSignalBytes - timeKeepingBytes - (largestTalBytes - 1);
}

qint64 RecordingControl::annotationBytes(qint64 onsetMs, int durationMs, const QString& fileText)
{
    // "+seconds.dddd" (the fraction counted always: an onset placed at the
    // signal's end at the stop gets one), 0x15 and the duration (the writer
    // gives none as 0; one moved to the signal's end keeps no more), 0x14,
    // the text as the file keeps it, 0x14 and NUL.
    const auto seconds = [](qint64 ms) { return qint64(QByteArray::number(std::max<qint64>(ms, 0) / 1000).size()); };
    const qint64 duration = durationMs <= 0 ? 1 : seconds(durationMs) + (durationMs % 1000 ? 5 : 0);
    const qint64 text = std::min<qint64>(fileText.toUtf8().size(), EdfFileLibrary::AnnotationTextBytes);
    return 1 + seconds(onsetMs) + 5 + 1 + duration + 1 + text + 2;
}

bool RecordingControl::annotationFits_locked(qint64 bytes) const
{
    if (!core.edfWriter)
        return false;
    const qint64 records = std::max(core.edfWriter->recordCount(), 1);
    return annotationBytesBooked + bytes
        <= records * annotationRoomPerRecord(core.edfWriter->annotationBytesPerRecord(),
                                             core.edfWriter->recordsLastAFraction(), std::max(largestTalBooked, bytes));
}

void RecordingControl::bookAnnotation_locked(qint64 onsetMs, int durationMs, const QString& fileText)
{
    const qint64 bytes = annotationBytes(onsetMs, durationMs, fileText);
    annotationBytesBooked += bytes;
    largestTalBooked = std::max(largestTalBooked, bytes);
}

void RecordingControl::logNotInFile_locked(qint64 onsetMs, const QString& text, const QDateTime& time)
{
    addLogItem_locked(QFileInfo(core.edfWriter->path()).fileName() + u' ' + QString::number(onsetMs)
                          + QStringLiteral("ms ") + text,
                      QStringLiteral("AnnotationNotInFile"), time);
}

AnnotationPlacement RecordingControl::placeAnnotation_locked(const QString& text, std::optional<qint64> posMs,
                                                            int durationMs)
{
    AnnotationPlacement placement;
    placement.error = EventLog::annotationTooLong(text);
    if (!placement.error.isEmpty())
        return placement;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(core.nowMs());
    const bool open = core.recording && core.edfWriter;
    auto refuse = [&](const QString& why) {
        placement.error = why;
        // Kept with the recording it was meant for, marked as refused.
        if (open)
            addLogItem_locked(QString::number(*posMs) + QStringLiteral("ms ") + text,
                              QStringLiteral("AnnotationRefused"), now);
        return placement;
    };
    // A time before the recording's start is no place in it.
    if (posMs && *posMs < 0)
        return refuse(QStringLiteral("'pos' lies before the recording: it counts ms from the recording's start"));
    if (!open) {
        addLogItem_locked(text, QStringLiteral("Annotation"), now);
        placement.error = QStringLiteral("Record has not been started: the annotation waits for the next recording");
        return placement;
    }
    // The recording's time: nothing is written while paused, so it stands at the pause point.
    const qint64 position = core.edfWriter->positionMs();
    qint64 onset = posMs ? *posMs : position;
    if (core.m_recordPaused && onset >= position) {
        onset = position;
        placement.paused = true;
    } else if (onset > position + PosToleranceMs) {
        return refuse(QStringLiteral("'pos' lies beyond the recording: %1 ms asked, %2 ms recorded so far")
                          .arg(*posMs)
                          .arg(position));
    }
    addLogItem_locked(text, QStringLiteral("Annotation"), now);
    const QString fileText = TextHelper::translit(text);
    const qint64 bytes = annotationBytes(onset, durationMs, fileText);
    // Answered now for good: an annotation the file's records could not hold
    // at the stop never gets a true "inFile".
    const bool fits = annotationFits_locked(bytes);
    const int t = fits ? core.edfWriter->addAnnotation(fileText, int(onset), durationMs) : -1;
    if (t < 0) {
        placement.paused = false;
        if (!fits)
            placement.error =
                QStringLiteral("The EDF+ file takes no more annotations now: the room its records have for them "
                               "(%1 bytes in each second of signal) is taken; this one is kept in the event log only")
                    .arg(EdfFileLibrary::AnnotationBytesPerRecord);
        else
            placement.error =
                core.edfWriter->annotationQueueFull()
                    ? QStringLiteral("The EDF+ file takes no more annotations now: %1 wait for room in its records "
                                     "(each second of signal carries a few); this one is kept in the event log only")
                          .arg(EdfFileLibrary::MaxPendingAnnotations)
                    : QStringLiteral("The EDF+ file did not take the annotation; it is kept in the event log only");
        logNotInFile_locked(onset, text, now);
        return placement;
    }
    bookAnnotation_locked(onset, durationMs, fileText);
    placement.posMs = t;
    placement.inFile = true;
    emit core.newAnnotation(text, t);
    return placement;
}
