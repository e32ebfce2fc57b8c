// Recordings, their event log and the files added beside them.
#include "dudedecore.h"

#include "abstractdevice.h"
#include "custombcialgorithm.h"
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
#include <QSaveFile>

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

const QString DudedeCore::NoSignalWritten = QStringLiteral("shorter than one second: no signal was written");

bool DudedeCore::startRecord(const QString& path, bool extras)
{
    QMutexLocker lock(dataMutex);
    return startRecord_locked(path, extras);
}

bool DudedeCore::startRecord_locked(const QString& path, bool extras)
{
    qDebug() << "STOP ON START";
    stopRecord_locked();
    m_recordPaused = false;
    userPaused = false;
    pausedForReconnect = false;
    recordErrorText.clear();
    if (!(frequency > 0.0f))
        return false;

    QString base;
    if (path.isEmpty()) {
        base = dataFolder + TextHelper::DateTimeFileString(QDateTime::fromMSecsSinceEpoch(nowMs()), true);
    } else {
        // The name comes from clients: it must stay inside the data folder.
        FileUtilities::createIfNotExists(dataFolder);
        QString error;
        base = FileUtilities::resolveInside(dataFolder, path, &error);
        if (base.isEmpty()) {
            consoleLine(QStringLiteral("%1 recording refused: %2").arg(coreName, error));
            return false;
        }
        FileUtilities::createIfNotExists(QFileInfo(base).absolutePath());
    }
    if (base.endsWith(QStringLiteral(".edf"), Qt::CaseInsensitive))
        base.chop(4);
    // A file of the recording that is a link could lead anywhere: refused, nothing written.
    const QString link = FileUtilities::linkAmong(base, recordingFileSuffixes());
    if (!link.isEmpty()) {
        consoleLine(QStringLiteral("%1 recording refused: %2 is a symbolic link").arg(coreName, link));
        return false;
    }

    const QStringList names = currentMontageChannelNames_locked();
    QMap<QString, float> prefilters;
    if (hpf > 0.0f)
        prefilters.insert(QStringLiteral("HP"), hpf);
    if (lpf > 0.0f)
        prefilters.insert(QStringLiteral("LP"), lpf);
    if (bsf > 0.0f)
        prefilters.insert(QStringLiteral("BS"), bsf);
    if (bsf2 > 0.0f)
        prefilters.insert(QStringLiteral("BS2"), bsf2);

    auto* edf = new EDFWriter(base + QStringLiteral(".edf"), names, int(frequency), prefilters, {});
    if (!edf->isFileOpen()) {
        consoleLine(QStringLiteral("%1 recording not started: cannot create %2").arg(coreName, edf->path()));
        delete edf;
        return false;
    }
    EDFWriter* raw = nullptr;
    if (recordRawEDF && extras) {
        raw = new EDFWriter(base + QStringLiteral(".raw.bdf"), names, int(frequency), {}, {});
        if (!raw->isFileOpen()) {
            consoleLine(QStringLiteral("%1 recording not started: cannot create %2").arg(coreName, raw->path()));
            edf->close();
            delete edf;
            delete raw;
            return false;
        }
    }
    recordBasePath = base;
    addedFiles.clear();
    edfWriter = edf;
    edfWriter->takeStartTime(nowMs());
    rawWriter = raw;
    if (recordKVD && extras) {
        kvdWriter = new KVDWriter(nullptr);
        QStringList extra;
        for (CustomBCIAlgorithm* algo : std::as_const(customAlgorithms))
            extra.append(algo->name());
        if (!kvdWriter->open(base + QStringLiteral(".kvd"), names, extra, true)) {
            // The table is an extra: the recording goes on without it, said aloud.
            consoleLine(QStringLiteral("%1 derived-values table not written: cannot create %2.kvd")
                            .arg(coreName, base));
            delete kvdWriter;
            kvdWriter = nullptr;
        }
    }
    recordDurationSeconds = 0;
    recordRate = frequency;
    recordDeviceChannels = channelCount;
    recordChannels = int(names.size());
    setIsRecording(true);

    const qint64 t = nowMs();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(t);
    if (device)
        addLogItem_locked(device->name(), QStringLiteral("Device"), now);
    addLogItem_locked(now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")), QStringLiteral("Date"), now);
    addLogItem_locked(QString::number(t), QStringLiteral("Timestamp"), now);
    addLogItem_locked(shortest(frequency), QStringLiteral("Frequency"), now);
    addLogItem_locked(names.join(QLatin1Char(',')), QStringLiteral("Channels"), now);
    addLogItem_locked(QString::number(names.size()), QStringLiteral("ChannelCount"), now);
    addLogItem_locked(shortest(hpf), QStringLiteral("HPF"), now);
    addLogItem_locked(shortest(lpf), QStringLiteral("LPF"), now);
    addLogItem_locked(shortest(bsf), QStringLiteral("BSF"), now);
    addLogItem_locked(shortest(bsf2), QStringLiteral("BSF2"), now);

    for (const PendingLogItem& item : eventLog.takePending()) {
        if (std::abs(item.timeMs - t) >= 5000)
            continue;
        addLogItem_locked(item.value, item.type, now);
        if (item.annotation && edfWriter)
            edfWriter->addAnnotation(item.value, 0, item.durationMs);
    }

    emit recordStarted(edfWriter->path());
    return true;
}

bool DudedeCore::pauseRecord()
{
    QMutexLocker lock(dataMutex);
    return pauseRecord_locked();
}

bool DudedeCore::pauseRecord_locked()
{
    if (!recording || userPaused)
        return false;
    userPaused = true;
    // Already paused for a lost device: the gap goes on, now the user's too.
    if (!m_recordPaused)
        pauseWriters_locked();
    return true;
}

void DudedeCore::pauseWriters_locked()
{
    if (edfWriter)
        edfWriter->pauseRecord();
    if (rawWriter)
        rawWriter->pauseRecord();
    pauseStartMs = nowMs();
    addLogItem_locked(QString(), QStringLiteral("RECORD_PAUSE"), QDateTime::fromMSecsSinceEpoch(pauseStartMs));
    m_recordPaused = true;
    emit recordPaused();
}

bool DudedeCore::continueRecord(const QString& reason)
{
    QMutexLocker lock(dataMutex);
    return continueRecord_locked(reason);
}

bool DudedeCore::continueRecord_locked(const QString& reason)
{
    if (!recording || !m_recordPaused)
        return false;
    if (pausedForReconnect) {
        // Nothing arrives before the device is back: continuing now would leave
        // the rest of the gap unmarked. The recording goes on with the device,
        // and the user's own pause, if any, is lifted.
        consoleLine(QStringLiteral("%1 recording waits for its device to reconnect").arg(coreName));
        return std::exchange(userPaused, false);
    }
    userPaused = false;
    resumeWriters_locked(reason);
    return true;
}

void DudedeCore::resumeWriters_locked(const QString& reason)
{
    m_recordPaused = false;
    const qint64 now = nowMs();
    const QString length = QString::number(double(now - pauseStartMs) / 1000.0, 'f', 1) + u's';
    const QString why = reason.isEmpty() ? QStringLiteral("PAUSED") : reason;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(now);
    addLogItem_locked(length, why, time);
    addLogItem_locked(QString(), QStringLiteral("RECORD_CONTINUE"), time);
    if (edfWriter)
        edfWriter->continueRecord();
    if (rawWriter)
        rawWriter->continueRecord();
    addAnnotation_locked(why + u' ' + length, -1, -1);
    emit recordContinued();
}

QStringList DudedeCore::stopRecord(QString* error)
{
    QMutexLocker lock(dataMutex);
    return stopRecord_locked(error);
}

QString DudedeCore::recordError()
{
    QMutexLocker lock(dataMutex);
    return recordErrorText;
}

QStringList DudedeCore::stopRecord_locked(QString* error)
{
    if (error)
        error->clear();
    recordDurationSeconds = 0;
    if (!recording) {
        // A recording that ended on a failed write hands its files and the
        // reason to the first stop after it.
        if (failedRecordFiles.isEmpty())
            return {};
        if (error)
            *error = recordErrorText;
        return std::exchange(failedRecordFiles, {});
    }
    addLogItem_locked(QString(), QStringLiteral("StopRecord"), QDateTime::fromMSecsSinceEpoch(nowMs()));
    QString closeError;
    const QStringList paths = closeRecording_locked(&closeError);
    if (!closeError.isEmpty()) {
        recordErrorText = closeError;
        if (error)
            *error = closeError;
    }
    return paths;
}

void DudedeCore::failRecord_locked(const QString& why)
{
    consoleLine(QStringLiteral("%1 recording stopped: %2").arg(coreName, why));
    recordErrorText = why;
    // The log is another file and may still take the reason.
    addLogItem_locked(why, QStringLiteral("RECORD_ERROR"), QDateTime::fromMSecsSinceEpoch(nowMs()));
    addLogItem_locked(QString(), QStringLiteral("StopRecord"), QDateTime::fromMSecsSinceEpoch(nowMs()));
    emit recordFailed(why);
    QString closeError;
    failedRecordFiles = closeRecording_locked(&closeError);
    // A failure inside the first second leaves no signal at all.
    if (closeError == NoSignalWritten)
        recordErrorText += QStringLiteral("; ") + closeError;
}

bool DudedeCore::recordingMatchesDevice_locked()
{
    // A virtual device knows the rate it delivers; a headset runs at the rate
    // the core started it with.
    float deliveredRate = frequency;
    if (device && (device == generator || device == edfPlayer)
        && device->samplingRate() > 0.0f)
        deliveredRate = device->samplingRate();
    if (deliveredRate == recordRate && frequency == recordRate && channelCount == recordDeviceChannels
        && montage.size() == recordChannels)
        return true;
    failRecord_locked(QStringLiteral("the device now delivers %1 Hz x %2 channels, the recording was made for "
                                     "%3 Hz x %4 channels")
                          .arg(shortest(deliveredRate))
                          .arg(montage.size())
                          .arg(shortest(recordRate))
                          .arg(recordChannels));
    return false;
}

void DudedeCore::removeEmptyFile_locked(EDFWriter* writer, QStringList& paths, QString* error)
{
    // A file without a single record is refused by EDF readers: it goes, and
    // the event log keeps what happened.
    if (writer->getDurationSeconds() > 0.0f || !QFile::exists(writer->path())) {
        paths.append(writer->path());
        return;
    }
    if (!QFile::remove(writer->path())) {
        paths.append(writer->path());
        consoleLine(QStringLiteral("%1 cannot remove the empty file %2").arg(coreName, writer->path()));
    }
    if (error->isEmpty() || *error == NoSignalWritten)
        *error = NoSignalWritten;
    else if (!error->contains(NoSignalWritten))
        *error += QStringLiteral("; ") + NoSignalWritten;
}

QStringList DudedeCore::closeRecording_locked(QString* error)
{
    recordDurationSeconds = 0;
    QStringList paths;
    float duration = 0.0f;
    // Annotations a file had no room for are kept in the event log, marked as such.
    auto logUnstored = [this](const EDFWriter* writer) {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs());
        for (const EDFWriter::UnstoredAnnotation& a : writer->unstoredAnnotations())
            addLogItem_locked(QFileInfo(writer->path()).fileName() + u' ' + QString::number(a.onsetMs)
                                  + QStringLiteral("ms ") + a.text,
                              QStringLiteral("AnnotationNotInFile"), now);
    };
    // A writer that failed has already cut its file back to whole seconds;
    // only a close that fails on its own is news.
    if (edfWriter) {
        const bool failedBefore = edfWriter->hasFailed();
        if (!edfWriter->close() && !failedBefore)
            *error = QStringLiteral("closing %1 failed").arg(edfWriter->path());
        logUnstored(edfWriter);
        duration = edfWriter->getDurationSeconds();
        removeEmptyFile_locked(edfWriter, paths, error);
        delete edfWriter;
        edfWriter = nullptr;
    }
    if (rawWriter) {
        const bool failedBefore = rawWriter->hasFailed();
        if (!rawWriter->close() && !failedBefore && error->isEmpty())
            *error = QStringLiteral("closing %1 failed").arg(rawWriter->path());
        logUnstored(rawWriter);
        removeEmptyFile_locked(rawWriter, paths, error);
        delete rawWriter;
        rawWriter = nullptr;
    }
    if (error->contains(NoSignalWritten))
        addLogItem_locked(NoSignalWritten, QStringLiteral("RECORD_ERROR"), QDateTime::fromMSecsSinceEpoch(nowMs()));
    if (!error->isEmpty())
        consoleLine(QStringLiteral("%1 %2").arg(coreName, *error));
    const QString logPath = recordBasePath + QStringLiteral(".log");
    if (QFileInfo::exists(logPath))
        paths.append(logPath);
    setIsRecording(false);
    if (kvdWriter) {
        kvdWriter->close();
        paths.append(kvdWriter->path());
        kvdWriter->deleteLater();
        kvdWriter = nullptr;
    }
    paths.append(addedFiles);
    pausedForReconnect = false;
    userPaused = false;
    emit recordStopped(paths, duration);
    m_recordPaused = false;
    return paths;
}

bool DudedeCore::addLogItem(const QVariant& value, const QString& type, const QDateTime& time)
{
    QMutexLocker lock(dataMutex);
    return addLogItem_locked(value, type, time);
}

bool DudedeCore::addLogItem_locked(const QVariant& value, const QString& type, const QDateTime& time)
{
    if (recording && !recordBasePath.isEmpty()) {
        const QByteArray line = EventLog::formatLine(time.toMSecsSinceEpoch(), type, value.toString());
        consoleLine(QString::fromUtf8(line));
        if (!EventLog::appendLine(recordBasePath + QStringLiteral(".log"), line)) {
            qDebug().noquote() << "Unable to put log: REC -" << bool(recording) << ", FILE:" << recordBasePath;
            return false;
        }
        return true;
    }
    PendingLogItem item;
    item.timeMs = nowMs();
    item.value = value.toString();
    item.type = type;
    item.annotation = type == QStringLiteral("Annotation");
    eventLog.queue(item);
    qDebug().noquote() << "Unable to put log: REC -" << bool(recording) << ", FILE:" << recordBasePath;
    return false;
}

QList<PendingLogItem> DudedeCore::pendingLogItems()
{
    QMutexLocker lock(dataMutex);
    return eventLog.pending();
}

bool DudedeCore::addFileToRecord(const QString& name, const QByteArray& data)
{
    QMutexLocker lock(dataMutex);
    if (recordBasePath.isEmpty())
        return false;
    // The name becomes the end of a file name beside the recording: it may not
    // name another folder nor one of the recording's own files.
    static const QStringList ownFiles = {QStringLiteral("edf"), QStringLiteral("raw.bdf"),
                                         QStringLiteral("kvd"), QStringLiteral("log")};
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\')
        || ownFiles.contains(name, Qt::CaseInsensitive)) {
        consoleLine(QStringLiteral("%1 added file refused: %2").arg(coreName, name));
        return false;
    }
    if (data.size() > MaxAddedFileBytes) {
        consoleLine(QStringLiteral("%1 added file refused: %2 bytes").arg(coreName).arg(data.size()));
        return false;
    }
    const QFileInfo base(recordBasePath);
    QString error;
    const QString path =
        FileUtilities::resolveInside(base.absolutePath(), base.fileName() + u'.' + name, &error);
    if (path.isEmpty()) {
        consoleLine(QStringLiteral("%1 added file refused: %2").arg(coreName, error));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        consoleLine(QStringLiteral("%1 cannot write %2").arg(coreName, path));
        return false;
    }
    if (!addedFiles.contains(path))
        addedFiles.append(path);
    return true;
}

float DudedeCore::currentRecordDuration()
{
    QMutexLocker lock(dataMutex);
    return float(recordDurationSeconds);
}
