#pragma once

#include "eventlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class ConfinedFolder;
class DudedeCore;
class EDFWriter;
class QTimer;

// What happens to a recording: its start (EDF+, raw BDF+, the derived-values
// table, the event log's header), a block's way into its files, the pauses of
// the user and of a lost device, a failed write that ends it at its last
// whole second, its stop and the files added beside it.
//
// Owned by its DudedeCore; every function here runs with dataMutex held by
// the caller (the facade's record functions take it), on whichever thread
// called the facade, and the block's write on the core's thread inside the
// block pipeline. Its state is guarded by dataMutex.
class RecordingControl
{
public:
    explicit RecordingControl(DudedeCore& core)
        : core(core)
    {
    }

    bool startRecord_locked(const QString& path, bool extras);
    bool pauseRecord_locked();
    bool continueRecord_locked(const QString& reason);
    QStringList stopRecord_locked(QString* error = nullptr);
    // Writes a block (the filtered channels, and the montage's raw channels
    // when a raw file is open) unless the recording is paused.
    void writeBlock_locked(const QList<QList<float>>& filtered, const QList<QList<float>>& raw);
    void pauseWriters_locked();
    // Writes the records the EDF writers hold back from a burst; a failure ends the recording.
    void writeHeldRecords_locked();
    void resumeWriters_locked(const QString& reason);
    // False, with the recording ended, when the device no longer delivers the
    // rate and channels the recording's files were made for.
    bool recordingMatchesDevice_locked();
    bool addLogItem_locked(const QVariant& value, const QString& type, const QDateTime& time);
    int addAnnotation_locked(const QString& text, int posMs, int durationMs);
    bool addFileToRecord_locked(const QString& name, const QByteArray& data);
    QList<PendingLogItem> pendingLogItems_locked();
    QString recordError_locked() const { return recordErrorText; }

private:
    QStringList closeRecording_locked(QString* error);
    void failRecord_locked(const QString& why);
    void removeEmptyFile_locked(EDFWriter* writer, QStringList& paths, QString* error);
    void scheduleHeldRecords_locked();

    DudedeCore& core;
    EventLog eventLog;
    QStringList addedFiles;
    // The data folder, held open from a start on: the recording's files (its
    // signal files, table, event log and added files) are created, appended
    // and removed through it, never through a link on their way.
    std::shared_ptr<const ConfinedFolder> recordFolder;
    // On the monotonic clock: a pause's length survives a wall-clock correction.
    qint64 pauseStartMs = 0;
    // Why the last recording ended on its own, and its files for the next stop.
    QString recordErrorText;
    QStringList failedRecordFiles;
    // What the open recording's files were made for.
    float recordRate = 0.0f;
    int recordDeviceChannels = 0;
    int recordChannels = 0;
    // Single shot, on the core's thread: held records reach the disk when due even if no block follows.
    QTimer* heldRecordsTimer = nullptr;
};
