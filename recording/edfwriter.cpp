#include "edfwriter.h"

#include "confinedfolder.h"
#include "edffilelibrary.h"
#include "globalconsole.h"
#include "monotonicclock.h"
#include "recordingjournal.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

using namespace EdfFileLibrary;

namespace {

qint64 systemClock() { return QDateTime::currentMSecsSinceEpoch(); }

// The label the annotation signal carries must never name an ordinary signal.
bool readsAsAnnotationLabel(const QByteArray& label)
{
    const QByteArray t = label.trimmed().toLower();
    return t == "edf annotations" || t == "bdf annotations";
}

} // namespace

EDFWriter::RecordLayout EDFWriter::recordLayoutFor(double rate)
{
    if (!std::isfinite(rate) || rate < 1.0 || rate > double(std::numeric_limits<int>::max()))
        return {};
    // A device reports its rate as a float worked out from its own figures (the EDF player: a
    // file's samples per record over the record's duration), so the true fraction lies within
    // about one unit in the last place of that float. Any wider and a rate such as 333.33 Hz would
    // pass for a nearby fraction of a shorter period (32333 samples in 97 s).
    const float asFloat = float(rate);
    const double tolerance =
        1.5 * (double(std::nextafter(asFloat, std::numeric_limits<float>::infinity())) - double(asFloat));
    qint64 p = 0; // the rate is p samples in q seconds, in lowest terms (the shortest period matches first)
    qint64 q = 0;
    for (int seconds = 1; seconds <= MaxRatePeriodSeconds && q == 0; ++seconds) {
        const double samples = std::round(rate * seconds);
        if (std::abs(rate - samples / seconds) <= tolerance) {
            p = qint64(samples);
            q = seconds;
        }
    }
    if (q == 0)
        return {};
    // N samples last N q / p seconds: whole microseconds when p divides N q 10^6, that is when N
    // is a multiple of m = p / gcd(p, q 10^6). The longest record of at most a second: the most
    // multiples of m that N q <= p allows. A whole rate gets one second (m divides p).
    constexpr qint64 MicrosecondsPerSecond = 1000000;
    const qint64 m = p / std::gcd(p, q * MicrosecondsPerSecond);
    const qint64 samples = p / (q * m) * m;
    if (samples < 1 || samples > std::numeric_limits<int>::max())
        return {};
    return {int(samples), samples * q * MicrosecondsPerSecond / p * 10};
}

QString EDFWriter::rateRefusal(double rate)
{
    if (recordLayoutFor(rate).isValid())
        return {};
    // As the device gave it: the shortest text of its float (1.1, not 1.10000002).
    QString shown;
    char text[40];
    const float asFloat = float(rate);
    const auto end = double(asFloat) == rate ? std::to_chars(text, text + sizeof text, asFloat).ptr
                                             : std::to_chars(text, text + sizeof text, rate).ptr;
    shown = QString::fromLatin1(text, end - text);
    if (!std::isfinite(rate) || rate <= 0.0)
        return QStringLiteral("a sampling rate of %1 Hz cannot be recorded").arg(shown);
    if (rate < 1.0)
        return QStringLiteral("a sampling rate of %1 Hz cannot be recorded: a record of at most one second "
                              "holds no sample of it")
            .arg(shown);
    return QStringLiteral("a sampling rate of %1 Hz cannot be recorded: no record of at most one second holds "
                          "a whole number of its samples in a duration of whole microseconds, which a file "
                          "must state exactly to keep the rate")
        .arg(shown);
}

EDFWriter::EDFWriter()
    : clock(systemClock)
{
}

EDFWriter::EDFWriter(const QString& path, QList<QString> labels_, double sampleRate,
                     QMap<QString, float> prefilters_, QList<double> ranges)
    : filePath(path), labels(std::move(labels_)), channelCount(int(labels.size())), bdf(isFilenameBDF(path)),
      clock(systemClock)
{
    prefilters = std::move(prefilters_);
    setRate(sampleRate, unsigned(channelCount));
    setChannelPhysicalDimensions(ranges);
    open();
}

EDFWriter::EDFWriter(std::shared_ptr<const ConfinedFolder> folder_, const QString& path, QList<QString> labels_,
                     double sampleRate, QMap<QString, float> prefilters_, QList<double> ranges,
                     RecordingJournal* journal_)
    : filePath(path), folder(std::move(folder_)), journal(journal_), labels(std::move(labels_)),
      channelCount(int(labels.size())), bdf(isFilenameBDF(path)), clock(systemClock)
{
    prefilters = std::move(prefilters_);
    setRate(sampleRate, unsigned(channelCount));
    setChannelPhysicalDimensions(ranges);
    open();
}

EDFWriter::EDFWriter(const QString& path, int channels, double sampleRate, QMap<QString, float> prefilters_,
                     QList<double> ranges)
    : filePath(path), channelCount(std::max(0, channels)), bdf(isFilenameBDF(path)), clock(systemClock)
{
    for (int i = 1; i <= channelCount; ++i)
        labels << QString::number(i);
    prefilters = std::move(prefilters_);
    setRate(sampleRate, unsigned(channelCount));
    setChannelPhysicalDimensions(ranges);
    open();
}

bool EDFWriter::isFilenameBDF(const QString& path)
{
    return path.endsWith(QLatin1String(".bdf"), Qt::CaseInsensitive);
}

void EDFWriter::setPath(const QString& path)
{
    filePath = path;
    bdf = isFilenameBDF(path);
}

void EDFWriter::reportFailure(const QString& what)
{
    GlobalConsole::writeLine(QStringLiteral("EDFWriter: %1 %2").arg(what, filePath));
}

void EDFWriter::setRate(double sampleRate, unsigned channels)
{
    const RecordLayout layout = recordLayoutFor(sampleRate);
    setInternalBuffSize(layout.samples, channels);
    recordUnits = layout.isValid() ? layout.durationUnits : TimeUnitsPerSecond;
    rateRefused = rateRefusal(sampleRate);
}

bool EDFWriter::open()
{
    if (fileOpen)
        return true;
    failed = false;
    failureText.clear();
    firstSampleTaken = false;
    recordsWritten = 0;
    fill = 0;
    intervalRunning = false;
    unstored.clear();
    movedToEnd.clear();
    openErrorText.clear();
    auto refuse = [this](const QString& why) {
        openErrorText = why;
        reportFailure(why + u':');
        return false;
    };
    // Without a sample in a record there is nothing to fill and the writing loop would never end.
    if (!rateRefused.isEmpty())
        return refuse(rateRefused);
    if (samplesPerRecord < 1)
        return refuse(QStringLiteral("no samples per record"));
    const QByteArray encoded = QFile::encodeName(filePath);
    const int type = bdf ? FileBDFPlus : FileEDFPlus;
    if (folder) {
        const QString name = folder->nameOf(filePath);
        if (name.isEmpty())
            return refuse(QStringLiteral("the file lies outside its folder"));
        QString why;
        const qsizetype slash = name.lastIndexOf(u'/');
        if (slash > 0 && !folder->makeFolders(name.left(slash), &why))
            return refuse(QStringLiteral("cannot create the folder: ") + why);
        // A recording's file is made under a name of its own first: once it has its name, the
        // journal knows it for the recording's (RecordingJournal).
        const int fd = journal ? journal->createFile(name, &why)
                               : folder->openDescriptor(name, ConfinedFolder::Mode::CreateNew, &why);
        if (fd < 0)
            return refuse(QStringLiteral("cannot create a new file: ") + why);
        segmentStart = clock();
        handle = openForWritingDescriptor(fd, encoded.constData(), type, channelCount);
    } else {
        if (!QDir().mkpath(QFileInfo(filePath).absolutePath()))
            return refuse(QStringLiteral("cannot create the folder"));
        segmentStart = clock();
        handle = openForWriting(encoded.constData(), type, channelCount);
    }
    // Used for the creation alone: it need not outlive it.
    journal = nullptr;
    if (handle < 0) {
        // Never an existing file: two recordings must not overwrite each other.
        return refuse(QStringLiteral("cannot create a new file (code %1)").arg(handle));
    }
    fileOpen = true;
    initCurrentFile(channelCount);
    setRecordDurationUnits(handle, recordUnits);
    // The header goes out now: from its first moment the file is a valid recording (of no records
    // yet), whatever happens to this process. Settings the header refuses stop the file here.
    const int code = writeHeaderNow(handle);
    if (code != 0) {
        failed = true;
        noteFailureReason(QStringLiteral("the header was refused (code %1)").arg(code));
        reportFailure(
            QStringLiteral("the header cannot be written (code %1), nothing will be recorded:").arg(code));
    }
    emit recordStarted(filePath);
    return true;
}

QByteArray EDFWriter::labelBytes(int channel) const
{
    const QByteArray utf8 = channel < labels.size() ? labels.at(channel).toUtf8() : QByteArray();
    QByteArray label = utf8.left(utf8CutLength(utf8.constData(), 15));
    if (readsAsAnnotationLabel(label))
        label.replace(' ', '_');
    return label;
}

void EDFWriter::initCurrentFile(int channels)
{
    QByteArray prefilterText;
    if (prefilters.isEmpty()) {
        prefilterText = "0";
    } else {
        QString text;
        for (auto it = prefilters.constBegin(); it != prefilters.constEnd(); ++it)
            text += it.key() + QLatin1Char(':') + QString::number(double(it.value()), 'f', 1) + QLatin1String("Hz ");
        prefilterText = text.toLatin1();
    }
    const double defaultRange = bdf ? BdfDefaultPhysicalRange : 0.0;
    for (int i = 0; i < channels; ++i) {
        setSignalLabel(handle, i, labelBytes(i).constData());
        setPrefilter(handle, i, prefilterText.constData());
        setPhysicalDimension(handle, i, "uV");
        double physMax = bdf ? defaultRange : 32767.0;
        double physMin = bdf ? -defaultRange : -32768.0;
        if (i < physicalRanges.size()) {
            physMax = std::max(physicalRanges.at(i).first, physicalRanges.at(i).second);
            physMin = std::min(physicalRanges.at(i).first, physicalRanges.at(i).second);
        }
        setPhysicalMaximum(handle, i, physMax);
        setPhysicalMinimum(handle, i, physMin);
        setDigitalMaximum(handle, i, bdf ? 8388607 : 32767);
        setDigitalMinimum(handle, i, bdf ? -8388608 : -32768);
        setSamplesPerRecord(handle, i, samplesPerRecord);
    }
}

bool EDFWriter::prepareWriter(const QString& path, QSharedPointer<Montage> montage, double sampleRate)
{
    setPath(path);
    handle = 0;
    fill = 0;
    channelCount = montage ? montage->size() : 0;
    setChannelLabels(montage);
    setRate(sampleRate, unsigned(channelCount));
    return open();
}

void EDFWriter::setChannelLabels(const QList<QString>& list)
{
    labels = list;
}

void EDFWriter::setChannelLabels(QSharedPointer<Montage> montage)
{
    labels.clear();
    if (!montage)
        return;
    for (int i = 0; i < montage->size(); ++i) {
        const AmplifierChannel* channel = (*montage)[i];
        labels << (channel ? channel->getName() : QString());
    }
}

void EDFWriter::setChannelPhysicalDimensions(const QList<double>& ranges)
{
    physicalRanges.clear();
    for (double r : ranges)
        physicalRanges.append({-r, r});
}

void EDFWriter::setChannelPhysicalDimensions(const QList<std::pair<double, double>>& ranges)
{
    physicalRanges = ranges;
}

void EDFWriter::setInternalBuffSize(int spr, unsigned channels)
{
    samplesPerRecord = spr;
    recordUnits = TimeUnitsPerSecond;
    rateRefused.clear();
    channelCount = int(channels);
    const qsizetype size = spr > 0 ? qsizetype(spr) * qsizetype(channels) : 0;
    buffer.resize(size);
}

void EDFWriter::takeFirstSample(int samplesPerChannel)
{
    // The file starts with the first sample of the first block: that block was taken
    // over its own duration before it arrived.
    firstSampleTaken = true;
    const qint64 first =
        clock() - qint64(std::llround(samplesPerChannel * (double(recordUnits) / 10000.0) / samplesPerRecord));
    if (segmentStart != 0)
        segmentStart = first;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(first);
    const QDate d = local.date();
    const QTime t = local.time();
    setStartDateTime(handle, d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

template <typename ChannelSamples>
bool EDFWriter::writeSamples(int n, ChannelSamples channelSamples)
{
    if (!fileOpen || failed || channelCount <= 0 || samplesPerRecord < 1 || n <= 0)
        return fileOpen && !failed && n == 0;
    if (!firstSampleTaken)
        takeFirstSample(n);
    float* record = buffer.data();
    int taken = 0;
    while (taken < n) {
        const int chunk = std::min(n - taken, samplesPerRecord - fill);
        for (int c = 0; c < channelCount; ++c)
            std::copy_n(channelSamples(c) + taken, chunk, record + qsizetype(c) * samplesPerRecord + fill);
        fill += chunk;
        taken += chunk;
        if (fill == samplesPerRecord) {
            fill = 0;
            if (!flushRecord())
                return false;
        }
    }
    return true;
}

bool EDFWriter::flushRecord()
{
    const qint64 now = MonotonicClock::nowMs();
    if (!intervalRunning || now - intervalStartMs >= HoldIntervalMs) {
        intervalRunning = true;
        intervalStartMs = now;
        directInInterval = 0;
    }
    const bool hold = directInInterval >= DirectRecordsPerInterval;
    if (!hold)
        ++directInInterval;
    // The buffer holds the channels one after another, as a record holds its signals.
    const int code = writePhysicalRecordFloat(handle, buffer.constData(), true, hold);
    if (code != 0) {
        writeFailed(QStringLiteral("writing a record failed (code %1), recording stopped:").arg(code));
        return false;
    }
    ++recordsWritten;
    emit recordDurationChanged(double(getDurationSeconds()));
    return true;
}

void EDFWriter::writeFailed(const QString& what)
{
    // Nothing more goes into this file; its length is what reached the disk.
    failed = true;
    noteFailureReason(QStringLiteral("the file took no more bytes"));
    recordsWritten = int(std::max<std::int64_t>(0, EdfFileLibrary::recordsWritten(handle)));
    reportFailure(what);
}

void EDFWriter::noteFailureReason(const QString& otherwise)
{
    const int error = writeErrorNumber(handle);
    failureText = error != 0 ? qt_error_string(error) : otherwise;
}

qint64 EDFWriter::annotationBytesPerRecord() const
{
    return EdfFileLibrary::annotationSignalBytes(recordUnits);
}

bool EDFWriter::writeHeldRecords()
{
    if (!fileOpen || failed)
        return !failed;
    const int code = EdfFileLibrary::writeHeldRecords(handle);
    if (code != 0) {
        writeFailed(QStringLiteral("writing the records held back failed (code %1), recording stopped:").arg(code));
        return false;
    }
    return true;
}

qint64 EDFWriter::msUntilHeldWrite() const
{
    if (!fileOpen || failed || heldRecords(handle) <= 0)
        return -1;
    return std::max<qint64>(0, intervalStartMs + HoldIntervalMs - MonotonicClock::nowMs());
}

bool EDFWriter::writeData(const QList<QList<float>>& block)
{
    if (block.size() != channelCount) {
        qDebug() << "EDFWriter: Wrong number of channels provided -" << block.size() << ", should be" << channelCount;
        return false;
    }
    if (channelCount == 0)
        return false;
    const qsizetype length = block.first().size();
    for (int c = 0; c < channelCount; ++c) {
        if (block.at(c).size() != length) {
            qDebug() << "EDFWriter: non homogenous data on channel" << c << ", it has length" << block.at(c).size()
                     << ", should be" << length;
            return false;
        }
    }
    return writeSamples(int(length), [&block](int c) { return block.at(c).constData(); });
}

bool EDFWriter::writeData(const QList<float>& samples)
{
    if (channelCount <= 0)
        return false;
    return writeData(int(samples.size() / channelCount), samples.constData());
}

bool EDFWriter::writeData(int n, const float* data)
{
    if (!data && n > 0)
        return false;
    return writeSamples(n, [data, n](int c) { return data + qsizetype(c) * n; });
}

void EDFWriter::writeRemainderToFile()
{
    if (!fileOpen || failed || samplesPerRecord < 1)
        return;
    for (int c = 0; c < channelCount; ++c)
        std::fill(buffer.begin() + qsizetype(c) * samplesPerRecord + fill,
                  buffer.begin() + qsizetype(c + 1) * samplesPerRecord, 0.0f);
    if (writePhysicalRecordFloat(handle, buffer.constData(), true) != 0)
        writeFailed(QStringLiteral("writing the last record failed:"));
}

void EDFWriter::clearShift()
{
    writeRemainderToFile();
    fill = 0;
    recordsWritten = 0;
}

qint64 EDFWriter::positionTenthsOfMs() const
{
    // Where the next sample will sit in the signal: the written records and the samples buffered for
    // the next one, at the file's rate. Samples that arrive late or in bursts, or from a drifting
    // clock, still meet their annotations; a pause writes no samples, so it is taken out as well.
    if (samplesPerRecord < 1)
        return 0;
    const qint64 samples = qint64(recordsWritten) * samplesPerRecord + fill;
    return samples * recordUnits / (qint64(samplesPerRecord) * 1000);
}

int EDFWriter::addAnnotation(QString text, int onsetMs, int durationMs)
{
    const qint64 onset = onsetMs < 0 ? positionTenthsOfMs() : qint64(onsetMs) * 10;
    const QByteArray utf8 = text.toUtf8();
    // A closed writer's handle may already belong to another file. The bytes go with their length:
    // a NUL in the text must not cut it short (the library makes it ".").
    const int code = fileOpen ? writeAnnotation(handle, onset, qint64(std::max(durationMs, 0)) * 10, utf8.constData(),
                                                std::size_t(utf8.size()))
                              : ErrGeneric;
    if (code != 0) {
        reportFailure(QStringLiteral("annotation not stored:"));
        return -1;
    }
    return int(std::min<qint64>(onset / 10, std::numeric_limits<int>::max()));
}

bool EDFWriter::annotationQueueFull() const
{
    return fileOpen && queuedAnnotations(handle) >= MaxPendingAnnotations;
}

std::pair<bool, qint64> EDFWriter::addAnnotationR(QString text)
{
    if (segmentStart == 0)
        return {false, 0};
    const qint64 onset = positionTenthsOfMs();
    lastAutoOnset = onset / 10;
    const QByteArray bytes = text.toLocal8Bit();
    const bool ok = fileOpen && writeAnnotation(handle, onset, 1, bytes.constData(), std::size_t(bytes.size())) == 0;
    if (!ok)
        reportFailure(QStringLiteral("annotation not stored:"));
    return {ok, onset / 10};
}

// Onsets follow the samples written (see positionTenthsOfMs): while paused none are written, so a
// pause needs no bookkeeping of its own and leaves no gap in the onsets.
void EDFWriter::pauseRecord()
{
}

void EDFWriter::continueRecord()
{
}

void EDFWriter::takeStartTime(qint64 msSinceEpoch)
{
    segmentStart = msSinceEpoch;
}

void EDFWriter::resetStartTime()
{
    segmentStart = 0;
}

bool EDFWriter::close()
{
    if (!fileOpen)
        return false;
    // Before the file closes, so that a failure leaves the length on disk.
    writeHeldRecords();
    fileOpen = false;
    std::vector<edf_write_annotation_struct> moved;
    placeLateAnnotationsAtEnd(handle, &moved);
    std::vector<edf_write_annotation_struct> left;
    const int code = closeFile(handle, &left);
    auto annotation = [](const edf_write_annotation_struct& a) {
        return UnstoredAnnotation{a.onset / 10, a.duration < 0 ? -1 : a.duration / 10, QString::fromUtf8(a.text)};
    };
    movedToEnd.clear();
    for (const edf_write_annotation_struct& a : moved)
        movedToEnd.append(annotation(a));
    // Where those moved to the end sit: the last sample, in the library's 0.1-ms steps.
    const qint64 lastSampleMs =
        samplesPerRecord > 0
            ? (qint64(recordsWritten) * recordUnits - (recordUnits + samplesPerRecord - 1) / samplesPerRecord)
                  / 1000 / 10
            : -1;
    unstored.clear();
    for (const edf_write_annotation_struct& a : left) {
        UnstoredAnnotation u = annotation(a);
        // One moved to the end that then found no room is not in the file at all: its true onset counts.
        for (qsizetype i = 0; i < movedToEnd.size(); ++i) {
            if (u.onsetMs == lastSampleMs && movedToEnd.at(i).text == u.text) {
                u = movedToEnd.takeAt(i);
                break;
            }
        }
        unstored.append(u);
    }
    if (!unstored.isEmpty())
        reportFailure(QStringLiteral("%1 annotation(s) found no room in the file, left to the event log:")
                          .arg(unstored.size()));
    emit recordStopped(filePath);
    if (code != 0 || failed) {
        reportFailure(QStringLiteral("closing failed (code %1):").arg(code));
        return false;
    }
    return true;
}

void EDFWriter::setEquipmentInfo(const QString& text)
{
    if (fileOpen)
        EdfFileLibrary::setEquipment(handle, text.toLocal8Bit().constData());
}

void EDFWriter::setPatientName(const QString& text)
{
    patientName = text;
    if (fileOpen)
        EdfFileLibrary::setPatientName(handle, text.toLocal8Bit().constData());
}

void EDFWriter::setPatientCode(const QString& text)
{
    patientCode = text;
    if (fileOpen)
        EdfFileLibrary::setPatientCode(handle, text.toLocal8Bit().constData());
}

void EDFWriter::setPatientAdditional(const QString& text)
{
    patientAdditional = text;
    if (fileOpen)
        EdfFileLibrary::setPatientAdditional(handle, text.toLocal8Bit().constData());
}

void EDFWriter::setPatientData(int year, int month, int day)
{
    if (fileOpen)
        setBirthdate(handle, year, month, day);
}

void EDFWriter::setPatientGender(int sex)
{
    if (fileOpen)
        setGender(handle, sex);
}

void EDFWriter::setPatientInfo(PatientInfo& info)
{
    if (!fileOpen)
        return;
    setPatientName(info.name);
    setPatientGender(info.sex);
    setEquipmentInfo(info.equipment);
    setPatientData(info.birthYear, info.birthMonth, info.birthDay);
    setPatientCode(info.code);
    setPatientAdditional(info.additional);
}
