// The facade's record functions: each takes dataMutex and hands the work to
// RecordingControl.
#include "dudedecore.h"

const QString DudedeCore::NoSignalWritten = QStringLiteral("shorter than one second: no signal was written");

// A public call that acts on or reads the recording, holding dataMutex for
// its run. The starts posted before it run first, oldest first, whether or
// not the core's thread has come to them: their answers went before this call
// came, so it finds the recording they began (or, when the last one failed,
// none, and its failure). The log lines a recording those starts (or the call
// itself) stopped left behind are written once the lock is free.
class DudedeCore::RecordingCall
{
public:
    explicit RecordingCall(DudedeCore& core)
        : control(core.recordControl)
        , lock(core.dataMutex)
        , postedStarts(control.runPostedStartsNow_locked())
    {
    }
    ~RecordingCall()
    {
        const DeferredLogLines lines = control.takeDeferredLogLines_locked();
        lock.unlock();
        lines.write();
    }
    RecordingCall(const RecordingCall&) = delete;
    RecordingCall& operator=(const RecordingCall&) = delete;

    RecordingControl& control;
    QMutexLocker<SpinWaitMutex> lock;
    // Nothing when no start was waiting, else whether the last one started.
    const std::optional<bool> postedStarts;
};

bool DudedeCore::isRecording()
{
    RecordingCall call(*this);
    return recording;
}

bool DudedeCore::isRecordPaused()
{
    RecordingCall call(*this);
    return m_recordPaused;
}

bool DudedeCore::isRecordPausedForReconnect()
{
    RecordingCall call(*this);
    return pausedForReconnect;
}

QString DudedeCore::lastRecordFileName()
{
    RecordingCall call(*this);
    return recordBasePath;
}

bool DudedeCore::startRecord(const QString& path, bool extras)
{
    // After the starts posted before it: this one is the last, and stays.
    RecordingCall call(*this);
    return recordControl.startRecord_locked(path, {}, extras, nullptr);
}

bool DudedeCore::startRecord(const RecordingName& name, bool extras, QString* error)
{
    RecordingCall call(*this);
    return recordControl.startRecord_locked(QString(), name, extras, error);
}

void DudedeCore::postStartRecord(const RecordingName& name, bool extras)
{
    auto start = std::make_shared<RecordingControl::PostedStart>();
    start->name = name;
    start->extras = extras;
    // Owned by the list of posted starts alone, which changes under the lock: the start is
    // given up (run, or cancelled by a stop) and destroyed only by whoever takes it out.
    const std::weak_ptr<RecordingControl::PostedStart> posted = start;
    {
        QMutexLocker lock(dataMutex);
        recordControl.addPostedStart_locked(std::move(start));
    }
    QMetaObject::invokeMethod(
        this,
        [this, posted] {
            QMutexLocker lock(dataMutex);
            const std::shared_ptr<RecordingControl::PostedStart> start = posted.lock();
            // Cancelled by a stop (or the shutdown's), or run by a call sent after it, first.
            if (!start || !recordControl.takePostedStart_locked(start) || shutDown)
                return;
            recordControl.runTakenStart_locked(*start);
            // The lines of the recording the start stopped.
            const DeferredLogLines lines = recordControl.takeDeferredLogLines_locked();
            lock.unlock();
            lines.write();
        },
        Qt::QueuedConnection);
}

bool DudedeCore::pauseRecord()
{
    RecordingCall call(*this);
    return recordControl.pauseRecord_locked();
}

bool DudedeCore::continueRecord(const QString& reason)
{
    RecordingCall call(*this);
    return recordControl.continueRecord_locked(reason);
}

QStringList DudedeCore::stopRecord(QString* error, QString* startFailure, QStringList* cancelledStarts,
                                   std::shared_ptr<const ConfinedFolder>* folder)
{
    QMutexLocker lock(dataMutex);
    // Under the same lock as a posted start's run: either it ran before and is
    // stopped now, or it is cancelled and never runs.
    const QStringList cancelled = recordControl.cancelPostedStarts_locked();
    if (cancelledStarts)
        *cancelledStarts = cancelled;
    QStringList paths = recordControl.stopRecord_locked(error, startFailure);
    if (folder)
        *folder = recordControl.recordFolder_locked();
    // Thousands of annotations handed back to the log must not hold the pipeline and the readers.
    const DeferredLogLines lines = recordControl.takeDeferredLogLines_locked();
    lock.unlock();
    lines.write();
    return paths;
}

QString DudedeCore::startFailure()
{
    RecordingCall call(*this);
    return recordControl.startFailure_locked();
}

QList<FailedRecordStart> DudedeCore::failedStarts()
{
    RecordingCall call(*this);
    return recordControl.failedStarts_locked();
}

bool DudedeCore::addLogItem(const QVariant& value, const QString& type, const QDateTime& time)
{
    RecordingCall call(*this);
    return recordControl.addLogItem_locked(value, type, time);
}

float DudedeCore::currentRecordDuration()
{
    RecordingCall call(*this);
    return float(double(recordControl.recordTimeMs_locked()) / 1000.0);
}

DudedeCore::RecordingSnapshot DudedeCore::recordingSnapshot()
{
    RecordingCall call(*this);
    RecordingSnapshot snapshot;
    snapshot.recording = recording;
    if (!recording)
        return snapshot;
    snapshot.paused = m_recordPaused;
    snapshot.positionMs = recordControl.recordTimeMs_locked();
    snapshot.name = recordControl.recordingName_locked();
    return snapshot;
}

AnnotationPlacement DudedeCore::placeClientAnnotation(const QString& text, std::optional<qint64> posMs,
                                                      int durationMs, const QString& meantFor)
{
    RecordingCall call(*this);
    return recordControl.placeClientAnnotation_locked(text, posMs, durationMs, call.postedStarts, meantFor);
}

int DudedeCore::addAnnotation(const QString& text, int posMs, int durationMs)
{
    const AnnotationPlacement placed =
        placeClientAnnotation(text, posMs < 0 ? std::nullopt : std::optional<qint64>(posMs), durationMs);
    return placed.inFile ? placed.posMs : -1;
}

AnnotationPlacement DudedeCore::placeAnnotation(const QString& text, int posMs, int durationMs,
                                                const QString& meantFor)
{
    return placeClientAnnotation(text, posMs < 0 ? std::nullopt : std::optional<qint64>(posMs), durationMs, meantFor);
}

AnnotationPlacement DudedeCore::placeAnnotationAt(const QString& text, qint64 posMs, int durationMs,
                                                  const QString& meantFor)
{
    return placeClientAnnotation(text, posMs, durationMs, meantFor);
}

QString DudedeCore::recordError()
{
    RecordingCall call(*this);
    return recordControl.recordError_locked();
}

QList<PendingLogItem> DudedeCore::pendingLogItems()
{
    RecordingCall call(*this);
    return recordControl.pendingLogItems_locked();
}

bool DudedeCore::addFileToRecord(const QString& name, const QByteArray& data, QString* why)
{
    RecordingCall call(*this);
    return recordControl.addFileToRecord_locked(name, data, why);
}
