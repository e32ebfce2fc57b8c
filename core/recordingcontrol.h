#pragma once

#include "annotationplacement.h"
#include "eventlog.h"
#include "recordingjournal.h"
#include "recordingnames.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

class ConfinedFolder;
class DudedeCore;
class EDFWriter;
class QTimer;

// A start whose answer had gone before it failed.
struct FailedRecordStart
{
    QString name; // as clients name the recording: relative to the data folder
    QString error;
    qint64 timeMs = 0;
};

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

    // At most this many failed starts are kept for the listing.
    static constexpr int MaxFailedStarts = 16;

    // A start posted to the core's thread after its answer went: it runs
    // there unless a stop came first and cancelled it. Guarded by dataMutex.
    struct PostedStart
    {
        RecordingName name; // given back when the start is cancelled
        bool extras = true;
    };
    void addPostedStart_locked(std::shared_ptr<PostedStart> start) { postedStarts.append(std::move(start)); }
    // False when a stop has cancelled it, or something sent after it has run
    // it already: it must not run.
    bool takePostedStart_locked(const std::shared_ptr<PostedStart>& start) { return postedStarts.removeOne(start); }
    // Runs a posted start its caller has taken out of the list; false when it failed.
    bool runTakenStart_locked(PostedStart& start);
    // Cancels every posted start that has not run and gives its name back; the
    // names as clients gave them (empty for a time-stamped one).
    QStringList cancelPostedStarts_locked();
    // Runs now the posted starts the core's thread has not come to, oldest
    // first (each stops the recording the one before it began, as there);
    // whether the last one started, nothing when none was waiting. The facade
    // calls it at the entry of every call on the recording but the stop.
    std::optional<bool> runPostedStartsNow_locked();

    // Starts under `name` when the caller holds one, else under `path` (a
    // time-stamped name when empty), checked and held here. Nothing of a
    // running recording changes unless the new one's files are open. A
    // failure goes to the console and the event log; with `error` the caller
    // answers it, without it is kept for the node's next answers.
    bool startRecord_locked(const QString& path, RecordingName name, bool extras, QString* error);
    bool pauseRecord_locked();
    bool continueRecord_locked(const QString& reason);
    // *startFailure: a posted start that failed since the last stop, once.
    QStringList stopRecord_locked(QString* error = nullptr, QString* startFailure = nullptr);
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
    // A client's annotation (no posMs: now; durationMs < 0: none), placed in
    // the EDF+ file at posMs, ms of recording time, the time base of
    // recordTimeMs_locked. While the recording is paused one for the pause or
    // later goes to the pause point. A text past the limit is refused and
    // neither logged nor kept. One whose posMs lies before the recording, or
    // beyond its time by more than PosToleranceMs, is refused and logged as
    // "AnnotationRefused" ("POSms TEXT"). One the EDF+ file would not hold (the
    // room its records have for annotations is taken, or its writer's queue
    // is full) is refused and kept in the event log only ("Annotation", then
    // "AnnotationNotInFile"). Without a recording it waits for the next one.
    AnnotationPlacement placeAnnotation_locked(const QString& text, std::optional<qint64> posMs, int durationMs);
    // A client's marker, sent after every start answered before it, once
    // the posted starts have run (`postedStarts`: what
    // runPostedStartsNow_locked said): it is placed in the recording they
    // began (its "pos" counted from that start) and never waits for a later
    // one. When the last of them failed the marker is refused with its reason
    // and logged as refused. A marker `meantFor` a recording (its name as the
    // listing gives it; empty: whichever runs) that no longer runs is refused
    // and neither logged nor kept: its "pos" counts from that recording's
    // start, so it has no place in another one or the next.
    AnnotationPlacement placeClientAnnotation_locked(const QString& text, std::optional<qint64> posMs,
                                                     int durationMs, std::optional<bool> postedStarts,
                                                     const QString& meantFor = {});
    // The same for the core's own annotations (posMs < 0: now): the onset, or -1.
    int addAnnotation_locked(const QString& text, int posMs, int durationMs);
    // Books the room an annotation the core put into the EDF+ file by itself
    // (the filter annotation) takes there.
    void bookAnnotation_locked(qint64 onsetMs, int durationMs, const QString& fileText);
    // How far ahead of the samples a client's position may lie: the page
    // keeps the recording's time from its last look and its key handler, so
    // its clock may run ahead of samples that arrive in blocks, late.
    static constexpr int PosToleranceMs = 1000;
    // The recording's time: the place of the next sample in its signal, in ms
    // (0 when none runs). It stands still while paused.
    qint64 recordTimeMs_locked() const;
    // The open recording's name as the data folder's listing gives it (its path there without
    // the ending), kept from its start: a status reads it without asking the file system.
    const QString& recordingName_locked() const { return shownName; }
    // Log lines a stop gathered while the lock was held; the caller writes
    // them once it has released the lock.
    DeferredLogLines takeDeferredLogLines_locked() { return std::exchange(deferredLog, {}); }
    // `why` says, when set, why no recording takes the file although one ended
    // before: the last start answered true left none (see unmadeRecording).
    bool addFileToRecord_locked(const QString& name, const QByteArray& data, QString* why = nullptr);
    QList<PendingLogItem> pendingLogItems_locked();
    QString recordError_locked() const { return recordErrorText; }
    // "Recording 'NAME' did not start: REASON" after a posted start failed,
    // or "Recording 'NAME' ended early: REASON" after a failed write (or a
    // change of the device) ended the recording, until a start succeeds.
    QString startFailure_locked() const { return startFailureText; }
    QList<FailedRecordStart> failedStarts_locked() const { return failedStarts; }

    // The folder the last recording's files lie in, held open since its start (null before any).
    std::shared_ptr<const ConfinedFolder> recordFolder_locked() const { return recordFolder; }

private:
    bool failStart_locked(const QString& shown, const QString& why, QString* error);
    // Whether the recording's folder holds the file at `path` (looked up
    // through its descriptor: it finds the file wherever the folder went).
    bool folderHolds_locked(const QString& path) const;
    // As answers name a file: relative to the data folder (RecordingName::shownPath).
    QString shownPath_locked(const QString& path) const;
    // Whether the EDF+ file surely holds an annotation of `bytes` more: every
    // annotation given to it fits into the room of the records it has (at
    // least one: a recording without a whole second leaves no file at all).
    bool annotationFits_locked(qint64 bytes) const;
    // The bytes an annotation takes in the file at most (its TAL, see
    // EdfFileLibrary::writeAnnotation).
    static qint64 annotationBytes(qint64 onsetMs, int durationMs, const QString& fileText);
    // The annotation bytes each record of the EDF+ file surely holds: its
    // annotation signal less the time-keeping TAL and what the packing can
    // leave unused at its end (less than the largest TAL queued).
    static qint64 annotationRoomPerRecord(qint64 annotationSignalBytes, bool fractionalOnsets, qint64 largestTalBytes);
    void logNotInFile_locked(qint64 onsetMs, const QString& text, const QDateTime& time);
    // The writer of a new signal file, or null (nothing left on disk) when it cannot be made.
    std::unique_ptr<EDFWriter> openSignalFile_locked(const std::shared_ptr<const ConfinedFolder>& folder,
                                                     const QString& path, const QStringList& names,
                                                     const QMap<QString, float>& prefilters,
                                                     RecordingJournal& journal, QString* openError) const;
    static void discardSignalFile(const ConfinedFolder& folder, std::unique_ptr<EDFWriter> writer);
    QStringList closeRecording_locked(QString* error);
    void failRecord_locked(const QString& why);
    // "writing NAME failed: REASON" for a writer whose write failed.
    QString writeFailure_locked(const EDFWriter& writer) const;
    void removeEmptyFile_locked(EDFWriter* writer, QStringList& paths, QString* error);
    void scheduleHeldRecords_locked();
    void writeDeferredLogLines_locked();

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
    // While a recording closes its log lines gather here (see takeDeferredLogLines_locked).
    bool deferringLog = false;
    DeferredLogLines deferredLog;
    // The open recording's name, held against every other start.
    RecordingName heldName;
    // ... and as the listing shows it (recordingName_locked).
    QString shownName;
    // The open recording's entry in the journal of its folder (what a crash would leave to settle).
    std::unique_ptr<RecordingJournal> journal;
    QString startFailureText;
    bool startFailureUnreported = false;
    // Why the last start answered true left no recording ("recording 'NAME'
    // was stopped before it started", or did not start) while none ran, until
    // a start succeeds: a file added then belongs to that recording, not
    // beside the last one's files, where it would replace theirs.
    QString unmadeRecording;
    QList<FailedRecordStart> failedStarts;
    QList<std::shared_ptr<PostedStart>> postedStarts;
    // What the annotations given to the open EDF+ file take of its room, and
    // the largest of them.
    qint64 annotationBytesBooked = 0;
    qint64 largestTalBooked = 0;
    // What the open recording's files were made for.
    float recordRate = 0.0f;
    int recordDeviceChannels = 0;
    int recordChannels = 0;
    // Single shot, on the core's thread: held records reach the disk when due even if no block follows.
    QTimer* heldRecordsTimer = nullptr;
};
