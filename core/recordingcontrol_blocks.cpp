// RecordingControl: a block's way into the recording's files, the records held back from a burst,
// and the pauses of the user and of a lost device.

#include "recordingcontrol.h"

#include "abstractdevice.h"
#include "dudedecore.h"
#include "edfwriter.h"
#include "generatorvirtualdevice.h"
#include "recordingcontrolinternal.h"

#include <QThread>
#include <QTimer>
#include <utility>

using namespace RecordingControlText;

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

qint64 RecordingControl::recordTimeMs_locked() const
{
    return core.recording && core.edfWriter ? core.edfWriter->positionMs() : 0;
}
