// The facade's record functions: each takes dataMutex and hands the work to
// RecordingControl.
#include "dudedecore.h"

const QString DudedeCore::NoSignalWritten = QStringLiteral("shorter than one second: no signal was written");

bool DudedeCore::startRecord(const QString& path, bool extras)
{
    QMutexLocker lock(dataMutex);
    const bool started = recordControl.startRecord_locked(path, {}, extras, nullptr);
    // The lines of the recording the start stopped.
    const DeferredLogLines lines = recordControl.takeDeferredLogLines_locked();
    lock.unlock();
    lines.write();
    return started;
}

bool DudedeCore::startRecord(const RecordingName& name, bool extras, QString* error)
{
    QMutexLocker lock(dataMutex);
    const bool started = recordControl.startRecord_locked(QString(), name, extras, error);
    // The lines of the recording the start stopped.
    const DeferredLogLines lines = recordControl.takeDeferredLogLines_locked();
    lock.unlock();
    lines.write();
    return started;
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
            // Cancelled by a stop (or the shutdown's), or run by a marker sent after it, first.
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
    QMutexLocker lock(dataMutex);
    return recordControl.pauseRecord_locked();
}

bool DudedeCore::continueRecord(const QString& reason)
{
    QMutexLocker lock(dataMutex);
    return recordControl.continueRecord_locked(reason);
}

QStringList DudedeCore::stopRecord(QString* error, QString* startFailure, QStringList* cancelledStarts)
{
    QMutexLocker lock(dataMutex);
    // Under the same lock as a posted start's run: either it ran before and is
    // stopped now, or it is cancelled and never runs.
    const QStringList cancelled = recordControl.cancelPostedStarts_locked();
    if (cancelledStarts)
        *cancelledStarts = cancelled;
    QStringList paths = recordControl.stopRecord_locked(error, startFailure);
    // Thousands of annotations handed back to the log must not hold the pipeline and the readers.
    const DeferredLogLines lines = recordControl.takeDeferredLogLines_locked();
    lock.unlock();
    lines.write();
    return paths;
}

QString DudedeCore::startFailure()
{
    QMutexLocker lock(dataMutex);
    return recordControl.startFailure_locked();
}

QList<FailedRecordStart> DudedeCore::failedStarts()
{
    QMutexLocker lock(dataMutex);
    return recordControl.failedStarts_locked();
}

bool DudedeCore::addLogItem(const QVariant& value, const QString& type, const QDateTime& time)
{
    QMutexLocker lock(dataMutex);
    return recordControl.addLogItem_locked(value, type, time);
}

float DudedeCore::currentRecordDuration()
{
    QMutexLocker lock(dataMutex);
    return float(double(recordControl.recordTimeMs_locked()) / 1000.0);
}

AnnotationPlacement DudedeCore::placeClientAnnotation(const QString& text, std::optional<qint64> posMs,
                                                      int durationMs)
{
    QMutexLocker lock(dataMutex);
    const AnnotationPlacement placed = recordControl.placeClientAnnotation_locked(text, posMs, durationMs);
    // The lines of a recording a posted start run here stopped.
    const DeferredLogLines lines = recordControl.takeDeferredLogLines_locked();
    lock.unlock();
    lines.write();
    return placed;
}

int DudedeCore::addAnnotation(const QString& text, int posMs, int durationMs)
{
    const AnnotationPlacement placed =
        placeClientAnnotation(text, posMs < 0 ? std::nullopt : std::optional<qint64>(posMs), durationMs);
    return placed.inFile ? placed.posMs : -1;
}

AnnotationPlacement DudedeCore::placeAnnotation(const QString& text, int posMs, int durationMs)
{
    return placeClientAnnotation(text, posMs < 0 ? std::nullopt : std::optional<qint64>(posMs), durationMs);
}

AnnotationPlacement DudedeCore::placeAnnotationAt(const QString& text, qint64 posMs, int durationMs)
{
    return placeClientAnnotation(text, posMs, durationMs);
}

QString DudedeCore::recordError()
{
    QMutexLocker lock(dataMutex);
    return recordControl.recordError_locked();
}

QList<PendingLogItem> DudedeCore::pendingLogItems()
{
    QMutexLocker lock(dataMutex);
    return recordControl.pendingLogItems_locked();
}

bool DudedeCore::addFileToRecord(const QString& name, const QByteArray& data)
{
    QMutexLocker lock(dataMutex);
    return recordControl.addFileToRecord_locked(name, data);
}
