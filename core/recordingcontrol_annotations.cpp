// RecordingControl: where an annotation goes (the EDF+ file at its place, or the event log alone)
// and the room the file's records keep for them.

#include "recordingcontrol.h"

#include "dudedecore.h"
#include "edffilelibrary.h"
#include "edfwriter.h"
#include "texthelper.h"

#include <QFileInfo>

AnnotationPlacement RecordingControl::placeClientAnnotation_locked(const QString& text, std::optional<qint64> posMs,
                                                                  int durationMs, std::optional<bool> postedStarts,
                                                                  const QString& meantFor)
{
    const QString running = core.recording ? shownName : QString();
    if (!postedStarts || *postedStarts) {
        if (!meantFor.isEmpty() && meantFor != running) {
            AnnotationPlacement placement;
            placement.recording = running;
            placement.error = running.isEmpty()
                ? QStringLiteral("The recording '%1' the annotation is meant for no longer runs, and none runs in its "
                                 "place: the annotation is not placed")
                      .arg(meantFor)
                : QStringLiteral("The recording '%1' the annotation is meant for no longer runs ('%2' runs in its "
                                 "place): the annotation is not placed")
                      .arg(meantFor, running);
            return placement;
        }
        AnnotationPlacement placement = placeAnnotation_locked(text, posMs, durationMs);
        placement.recording = running;
        return placement;
    }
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

int RecordingControl::addAnnotation_locked(const QString& text, int posMs, int durationMs)
{
    const AnnotationPlacement placement =
        placeAnnotation_locked(text, posMs < 0 ? std::nullopt : std::optional<qint64>(posMs), durationMs);
    return placement.inFile ? placement.posMs : -1;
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
        placement.error = QStringLiteral("Record has not been started: the annotation is kept for a recording started within %1 s")
                              .arg(EventLog::PendingItemKeepMs / 1000);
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
