#pragma once

#include "montage.h"
#include "patientinfo.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class ConfinedFolder;
class RecordingJournal;

// Turns blocks of per-channel samples into one EDF+ (".edf") or BDF+ (".bdf") file of
// one-second records or, when the rate is not a whole number, of the longest records under a
// second that hold a whole number of samples in a duration the header states exactly
// (1000/7 Hz: 142 samples in 0.994 s; 12.5 Hz: 12 samples in 0.96 s), so that the file keeps
// the true rate. A rate with no such record is refused (rateRefusal). Every sample is stored
// negated; the reader negates it back. Calls on one writer never overlap (the owner
// serialises them).
//
// A recording survives a crash up to its last whole record (a second at most): the header goes
// out when the file is created, each record goes out with the header's record count, and
// annotations travel in the records as they are written (several per record). Only records that come in a
// burst, beyond DirectRecordsPerInterval within HoldIntervalMs, are held back in memory and go
// out together with one count: with the next record once the interval is over, when the memory
// for them is full, at writeHeldRecords (the owner calls it by msUntilHeldWrite) and at close.
// A crash then loses at most the held interval's records. An annotation's onset is
// its place in the written signal. One whose onset lies past the last whole second at close
// (given in the unfinished second, or ahead of the samples) is placed at the last sample, so
// readers keep it; close hands those back with their true onsets (annotationsMovedToEnd).
// Annotations that find no room in the file are handed back at close (unstoredAnnotations) for
// the event log; no record is ever added for them.
// A failed write stops the writing for good: writeData and close then return false.
class EDFWriter : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // milliseconds since the epoch

    struct UnstoredAnnotation {
        qint64 onsetMs = 0;
        qint64 durationMs = -1; // -1: none
        QString text;
    };

    // Physical range given to channels of the 24-bit ".bdf" files when none is set:
    // wide enough for the headsets' full scale, so unfiltered samples are never clipped.
    static constexpr double BdfDefaultPhysicalRange = 400000.0;
    // Two write calls per record cost more than converting its samples: in a burst faster than
    // this, records go out together (see above). In real time every record goes out at once.
    static constexpr int HoldIntervalMs = 250;
    static constexpr int DirectRecordsPerInterval = 8;

    // A device's rate is taken as the fraction it stands for, samples over whole seconds, with at
    // most this many seconds (250.01 Hz: 25001 samples in 100 s). Its float is as near as a float
    // gets to that fraction; a longer period would let the float pass for a fraction it is not.
    static constexpr int MaxRatePeriodSeconds = 100;

    // The records of a rate: `samples` samples per signal in `durationUnits` (100-ns units,
    // EdfFileLibrary::TimeUnitsPerSecond to a second, whole microseconds) with samples over
    // duration exactly the rate: the longest such record of at most one second. Not valid when
    // the rate is no such fraction, or none of its records up to a second has a duration in
    // whole microseconds (what the header's 8 characters state exactly: "0.999999").
    struct RecordLayout {
        int samples = 0;
        qint64 durationUnits = 0;
        bool isValid() const { return samples > 0; }
        double seconds() const { return double(durationUnits) / 10000000.0; }
    };
    static RecordLayout recordLayoutFor(double sampleRate);
    // Why a file of this rate cannot be written, in short English; empty when it can.
    static QString rateRefusal(double sampleRate);

    EDFWriter();
    EDFWriter(const QString& path, QList<QString> labels, double sampleRate, QMap<QString, float> prefilters,
              QList<double> ranges);
    EDFWriter(const QString& path, int channelCount, double sampleRate, QMap<QString, float> prefilters,
              QList<double> ranges);
    // The file `path` inside `folder`, created through the folder's descriptor: no link on its way
    // is followed (see ConfinedFolder).
    // With a `journal` (which outlives the open), the file is created under a temporary name, noted
    // there with its identity, and only then given its name: a file at the name is always noted.
    EDFWriter(std::shared_ptr<const ConfinedFolder> folder, const QString& path, QList<QString> labels,
              double sampleRate, QMap<QString, float> prefilters, QList<double> ranges,
              RecordingJournal* journal = nullptr);

    bool open();
    bool prepareWriter(const QString& path, QSharedPointer<Montage> montage, double sampleRate);
    void initCurrentFile(int channels);

    bool writeData(const QList<QList<float>>& block);
    bool writeData(const QList<float>& samples);
    bool writeData(int samplesPerChannel, const float* data);

    // The onset in ms (onsetMs < 0: the place of the next sample in the signal), or -1 when the
    // annotation could not be queued.
    int addAnnotation(QString text, int onsetMs, int durationMs);
    // True when the file cannot queue another annotation: more wait for room in records than it keeps.
    bool annotationQueueFull() const;
    // Where the next sample will sit in the signal, in ms: the written records and the samples
    // buffered for the next one. The onset of an annotation placed now.
    qint64 positionMs() const { return positionTenthsOfMs() / 10; }
    std::pair<bool, qint64> addAnnotationR(QString text);

    void pauseRecord();
    void continueRecord();
    void takeStartTime(qint64 msSinceEpoch);
    void resetStartTime();
    void clearShift();

    // Writes the records held back; false once writing has failed.
    bool writeHeldRecords();
    // When the records held back are due on the disk: ms from now (0: overdue), -1 when none is held.
    qint64 msUntilHeldWrite() const;

    bool close();
    // After close: the annotations the file had no room for, in onset order.
    QList<UnstoredAnnotation> unstoredAnnotations() const { return unstored; }
    // After close: the annotations placed at the last sample instead of their onsets past the end,
    // with those onsets.
    QList<UnstoredAnnotation> annotationsMovedToEnd() const { return movedToEnd; }
    // The signal written (on disk or held back): whole records times their duration.
    float getDurationSeconds() const { return float(double(recordsWritten) * double(recordUnits) / 10000000.0); }
    // How long one record lasts.
    double recordDurationSeconds() const { return double(recordUnits) / 10000000.0; }
    // The records written (on disk or held back).
    int recordCount() const { return recordsWritten; }
    // The bytes of each record's annotation signal: the time-keeping TAL and the annotations it carries.
    qint64 annotationBytesPerRecord() const;
    // Whether records start at fractions of a second (their onsets carry decimals).
    bool recordsLastAFraction() const { return recordUnits % 10000000 != 0; }
    // The samples per channel taken but not yet in a record: at close, what is not written.
    int bufferedSamples() const { return fill; }
    // Why open() failed, in short English; empty after a good open.
    QString openError() const { return openErrorText; }
    bool isFileOpen() const { return fileOpen; }
    bool hasFailed() const { return failed; }
    // Why writing failed, in the system's words ("No space left on device"); empty while it has not.
    QString failureReason() const { return failureText; }
    QString getPatientName() const { return patientName; }
    QString path() const { return filePath; }
    void setPath(const QString& path);

    void setChannelPhysicalDimensions(const QList<double>& ranges);
    void setChannelPhysicalDimensions(const QList<std::pair<double, double>>& ranges);
    // A record of one second of `samplesPerRecord` samples per channel.
    void setInternalBuffSize(int samplesPerRecord, unsigned channels);
    // Records of the rate's layout (recordLayoutFor); an invalid one makes open() refuse.
    void setRate(double sampleRate, unsigned channels);
    void setPatientInfo(PatientInfo& info);

    void setClock(Clock clock) { this->clock = std::move(clock); }

signals:
    void recordStarted(QString path);
    void recordDurationChanged(double seconds);
    void recordStopped(QString path);

protected:
    static bool isFilenameBDF(const QString& path);
    void setChannelLabels(const QList<QString>& labels);
    void setChannelLabels(QSharedPointer<Montage> montage);
    void setEquipmentInfo(const QString& text);
    void setPatientName(const QString& text);
    void setPatientCode(const QString& text);
    void setPatientAdditional(const QString& text);
    void setPatientData(int year, int month, int day);
    void setPatientGender(int sex);
    void writeRemainderToFile();

private:
    // channelSamples(c): the n samples of channel c.
    template <typename ChannelSamples>
    bool writeSamples(int n, ChannelSamples channelSamples);
    bool flushRecord();
    void takeFirstSample(int samplesPerChannel);
    qint64 positionTenthsOfMs() const;
    void reportFailure(const QString& what);
    void writeFailed(const QString& what);
    // The system's reason for the failed write, or `otherwise` when there is none.
    void noteFailureReason(const QString& otherwise);
    QByteArray labelBytes(int channel) const;

    bool fileOpen = false;
    QString filePath;
    std::shared_ptr<const ConfinedFolder> folder; // when set, the file is created through it
    RecordingJournal* journal = nullptr;           // when set, notes the file before it has its name
    QString patientName;
    QString patientCode;
    QString patientAdditional;
    QList<QString> labels;
    int handle = -1;
    int samplesPerRecord = 0;
    qint64 recordUnits = 10000000; // a record's duration in 100-ns units
    QString rateRefused; // why setRate found no record layout
    QString openErrorText;
    int fill = 0;
    int channelCount = 0;
    int recordsWritten = 0; // delivered: on disk or held back
    qint64 intervalStartMs = 0;
    int directInInterval = 0;
    bool intervalRunning = false;
    qint64 segmentStart = 0;
    qint64 lastAutoOnset = 0;
    QList<float> buffer; // one record, channel after channel, as given (negated when written)
    QMap<QString, float> prefilters;
    bool bdf = false;
    QList<std::pair<double, double>> physicalRanges;
    bool failed = false;
    QString failureText;
    bool firstSampleTaken = false;
    QList<UnstoredAnnotation> unstored;
    QList<UnstoredAnnotation> movedToEnd;
    Clock clock;
};
