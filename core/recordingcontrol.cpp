// RecordingControl: a recording's start (its name, folder, journal entry and files) and the starts
// posted to the core's thread.

#include "recordingcontrol.h"

#include "abstractdevice.h"
#include "confinedfolder.h"
#include "custombcialgorithm.h"
#include "dudedecore.h"
#include "edfwriter.h"
#include "fileutilities.h"
#include "kvdwriter.h"
#include "recordingcontrolinternal.h"
#include "recordingfiles.h"
#include "texthelper.h"

#include <QDebug>
#include <QFileInfo>
#include <utility>

using namespace RecordingControlText;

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
    std::unique_ptr<EDFWriter> edf;
    std::unique_ptr<EDFWriter> raw;
    // A start that cannot make one of its files leaves none of them behind.
    auto cannotCreate = [&](const QString& suffix) {
        if (edf)
            discardSignalFile(*folder, std::move(edf));
        if (raw)
            discardSignalFile(*folder, std::move(raw));
        newJournal->finish();
        return failStart_locked(shown,
                                QStringLiteral("cannot create %1: %2")
                                    .arg(shownPath_locked(base + suffix),
                                         RecordingName::withoutDataFolder(openError, core.dataFolder)),
                                error);
    };
    if (!newJournal->begin(folder, folder->nameOf(base + QStringLiteral(".log")), &openError))
        return cannotCreate(QStringLiteral(".edf"));
    edf = openSignalFile_locked(folder, base + QStringLiteral(".edf"), names, prefilters, *newJournal, &openError);
    if (!edf)
        return cannotCreate(QStringLiteral(".edf"));
    if (core.recordRawEDF && extras) {
        raw = openSignalFile_locked(folder, base + QStringLiteral(".raw.bdf"), names, {}, *newJournal, &openError);
        if (!raw)
            return cannotCreate(QStringLiteral(".raw.bdf"));
    }
    // The event log is made as the signal files were, noted in the journal: after a crash its lines
    // go only into the log this recording made, never into a file put at its name since. Made after
    // them, so a crash never leaves a log of the program's own without its signal files.
    if (!newJournal->createLog(&openError))
        return cannotCreate(QStringLiteral(".log"));

    // The new files are open: only now does the running recording end.
    stopRecord_locked();
    core.m_recordPaused = false;
    core.userPaused = false;
    core.pausedForReconnect = false;
    recordErrorText.clear();
    startFailureText.clear();
    startFailureUnreported = false;
    unmadeRecording.clear();
    heldName = std::move(name);
    journal = std::move(newJournal);
    core.recordBasePath = base;
    shownName = shownPath_locked(base);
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
        if (std::abs(item.timeMs - t) >= EventLog::PendingItemKeepMs)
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
    if (!core.recording)
        unmadeRecording = QStringLiteral("recording '%1' did not start: %2").arg(shown, why);
    failedStarts.append({shown, why, now});
    if (failedStarts.size() > MaxFailedStarts)
        failedStarts.removeFirst();
    return false;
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
    // The calls still queued on the core's thread find their starts gone and do nothing.
    while (!postedStarts.isEmpty()) {
        const std::shared_ptr<PostedStart> start = postedStarts.takeFirst();
        started = runTakenStart_locked(*start);
    }
    return started;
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
        unmadeRecording = names.last().isEmpty()
                              ? QStringLiteral("the recording was stopped before it started")
                              : QStringLiteral("recording '%1' was stopped before it started").arg(names.last());
    }
    postedStarts.clear();
    return names;
}
