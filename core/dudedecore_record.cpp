// The facade's record functions: each takes dataMutex and hands the work to
// RecordingControl.
#include "dudedecore.h"

const QString DudedeCore::NoSignalWritten = QStringLiteral("shorter than one second: no signal was written");

bool DudedeCore::startRecord(const QString& path, bool extras)
{
    QMutexLocker lock(dataMutex);
    return recordControl.startRecord_locked(path, {}, extras, nullptr);
}

bool DudedeCore::startRecord(const RecordingName& name, bool extras, QString* error)
{
    QMutexLocker lock(dataMutex);
    return recordControl.startRecord_locked(QString(), name, extras, error);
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

QStringList DudedeCore::stopRecord(QString* error, QString* startFailure)
{
    QMutexLocker lock(dataMutex);
    return recordControl.stopRecord_locked(error, startFailure);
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
    return float(recordDurationSeconds);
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
