/*
 * Serves an EDF file's samples, channel names and annotations through an EDFReader, and can
 * replace what it serves with a filtered copy. applyFilters stores the cutoffs and gain and has
 * writeFilteredCopy write a gain-scaled, filtered copy beside the source, read through a second
 * reader; reads go to that copy while filtering is set and the copy exists. saveChanges renames
 * the copy over the source or to a new path and starts a fresh reader on the result. closeFile and
 * reopenFile share m_sourceClosed, which tells reopenFile when it needs a fresh reader.
 */
#include "edfdataprovider.h"

#include "butterworthfilter.h"
#include "edfreader.h"
#include "edfwriter.h"
#include "globalconsole.h"
#include "notchfilter.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// An onset of 25,000,000 gives 2.5 s in getMarkers and, divided by 10000, 2500 ms in
// writeFilteredCopy.
constexpr double kOnsetUnitsPerSecond = 10000000.0; // annotation onsets count 100 ns

// Pushes a finished file to the disk before it replaces anything.
bool syncToDisk(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened counts as not synced, so saveChanges does not rename it.
    if (!file.open(QIODevice::ReadOnly))
        return false;
#ifdef Q_OS_UNIX
    // The file is opened only to get a handle for fsync; on other platforms the function returns
    // true without that step.
    return ::fsync(file.handle()) == 0;
#else
    return true;
#endif
}

// Replaces `to` by `from` in one step (an existing target is overwritten
// atomically), so the target is never missing or half written.
bool replaceFile(const QString& from, const QString& to)
{
    std::error_code error;
    // The error_code overload reports failure instead of throwing; saveChanges uses this function
    // only when the target is the source path.
    std::filesystem::rename(std::filesystem::path(from.toStdString()), std::filesystem::path(to.toStdString()), error);
    return !error;
}

void console(const QString& text)
{
    GlobalConsole::writeLine(QStringLiteral("EDFDataProvider: ") + text);
}

} // namespace

EDFDataProvider::EDFDataProvider(QString path, QObject* parent)
    : GeneralDataProvider(parent)
{
    auto* reader = new EDFReader(path, nullptr);
    // The reader is kept only when open succeeds. Otherwise it is closed and deleted and m_reader
    // is not set, so the getters below answer empty or zero.
    if (reader->open()) {
        m_reader = reader;
        m_valid = true;
        m_path = path;
        return;
    }
    qDebug() << "INVALID FILE" << path;
    reader->close();
    delete reader;
}

EDFDataProvider::~EDFDataProvider()
{
    if (m_reader) {
        m_reader->close();
        delete m_reader;
    }
    if (m_filteredReader) {
        m_filteredReader->close();
        delete m_filteredReader;
    }
    // The filtered copy is a temporary file and is removed here, but never when its path is the
    // source's.
    if (!m_filteredPath.isEmpty() && m_filteredPath != m_path)
        QFile::remove(m_filteredPath);
}

float EDFDataProvider::getSamplingRate()
{
    return m_reader ? m_reader->samplingRate() : 0.0f;
}

float EDFDataProvider::getDurationSeconds()
{
    return m_reader ? float(m_reader->getSeconds()) : 0.0f;
}

int EDFDataProvider::getDurationSamples()
{
    // Clamped to INT_MAX so that a very long file does not turn into a negative count.
    return m_reader ? int(qMin<unsigned>(m_reader->lengthSamples(), unsigned(std::numeric_limits<int>::max()))) : 0;
}

int EDFDataProvider::getChannelCount()
{
    return m_reader ? m_reader->channelAmount() : 0;
}

QList<QString> EDFDataProvider::getChannelNames()
{
    QList<QString> names;
    if (!m_valid || !m_reader)
        return names;
    for (int channel = 0; channel < m_reader->channelAmount(); ++channel)
        names.append(m_reader->getChannelName(channel));
    return names;
}

QList<QString> EDFDataProvider::getChannelTypes()
{
    if (!m_valid || !m_reader)
        return {};
    qDebug() << "EDFDataReader: getChannelTypes() NOT IMPLEMENTED";
    // Each channel is reported as "EEG"; the reader is asked only for the number of channels.
    return QList<QString>(m_reader->channelAmount(), QStringLiteral("EEG"));
}

QMap<double, QString> EDFDataProvider::getMarkers()
{
    QMap<double, QString> markers;
    if (!m_reader)
        return markers;
    QList<EdfFileLibrary::edf_annotation_struct> annotations;
    m_reader->getAnnotationList(annotations);
    for (const auto& annotation : annotations) {
        // The annotation field need not be zero-terminated, so the text is bounded by the field's
        // size.
        const QByteArray raw(annotation.annotation, qstrnlen(annotation.annotation, sizeof annotation.annotation));
        qDebug() << "ANN" << raw;
        // Keyed by onset in seconds; a later annotation at the same onset replaces the earlier one
        // in the map.
        markers.insert(double(annotation.onset) / kOnsetUnitsPerSecond, QString::fromUtf8(raw).trimmed());
    }
    return markers;
}

bool EDFDataProvider::isFiltered() const
{
    // Any positive cutoff or a gain other than 1 counts as filtering; a cutoff of zero or below
    // means that filter is off.
    return m_lowPass > 0.0 || m_highPass > 0.0 || m_bandStop > 0.0 || m_gain != 1.0;
}

QMap<QString, float> EDFDataProvider::getPrefilters()
{
    return m_reader ? m_reader->getFilters() : QMap<QString, float>();
}

EDFReader* EDFDataProvider::readerForData() const
{
    // Falls back to the source when filtering is set but no copy exists, as after a failed
    // applyFilters, so reads then return unfiltered data.
    return (isFiltered() && m_filteredReader) ? m_filteredReader : m_reader;
}

QList<float> EDFDataProvider::getSingleChannelDataSamples(unsigned channel, unsigned startSample, int count)
{
    EDFReader* reader = readerForData();
    if (!reader)
        return {};
    const quint64 length = reader->lengthSamples();
    // A negative count means up to the end, and the end is clamped to the length: with length
    // 1000, start 990 and count 50, 10 samples are read. A start at or past the end gives an empty
    // list. The sum is done in 64 bits.
    const quint64 end = count < 0 ? length : qMin<quint64>(quint64(startSample) + quint64(count), length);
    if (startSample >= end)
        return {};
    return reader->getChannelDataFloat(channel, startSample, unsigned(end - startSample));
}

void EDFDataProvider::dropFilteredCopy()
{
    if (m_filteredReader) {
        m_filteredReader->close();
        delete m_filteredReader;
        m_filteredReader = nullptr;
    }
    if (!m_filteredPath.isEmpty() && m_filteredPath != m_path)
        QFile::remove(m_filteredPath);
    // An empty m_filteredPath is what saveChanges reads as having nothing to save.
    m_filteredPath.clear();
}

bool EDFDataProvider::applyFilters(double highPass, double lowPass, double bandStop, double gain)
{
    if (!m_reader)
        return false;
    if (!std::isfinite(gain)) {
        console(QStringLiteral("a gain that is not a finite number is taken as 1"));
        gain = 1.0;
    }
    // The settings are stored before the copy is tried, so after a failure isFiltered stays true
    // while readerForData falls back to the source.
    m_highPass = highPass;
    m_lowPass = lowPass;
    m_bandStop = bandStop;
    m_gain = gain;
    // Any earlier copy goes first, so each call writes a fresh copy from m_reader.
    dropFilteredCopy();
    // With all filtering off no copy is made: the source is served again and the call succeeds.
    if (!isFiltered())
        return true;
    if (writeFilteredCopy())
        return true;
    // Removes the partial file and the copy's reader, if writeFilteredCopy opened one.
    dropFilteredCopy();
    return false;
}

bool EDFDataProvider::writeFilteredCopy()
{
    const int channels = m_reader->channelAmount();
    const float rate = m_reader->samplingRate();
    const quint64 length = m_reader->lengthSamples();
    // The copy is written in one-second records of a whole number of samples;
    // any other rate would come back at a different speed.
    if (channels < 1 || !(rate >= 1.0f) || !std::isfinite(rate) || std::trunc(rate) != rate) {
        console(QStringLiteral("no filtered copy of %1: its sampling rate %2 Hz is not a whole number")
                    .arg(m_path)
                    .arg(rate));
        return false;
    }
    // 256 Hz, for example, gives records of 256 samples; a rate such as 250.5 Hz is refused above.
    const int block = int(rate);

    QMap<QString, float> prefilters = m_reader->getFilters();
    prefilters.remove(QString()); // the "0" of a file without prefilters
    // The new cutoffs are added as LP2, HP2 and BS2 next to the source's own entries.
    if (m_lowPass > 0.0)
        prefilters.insert(QStringLiteral("LP2"), float(m_lowPass));
    if (m_highPass > 0.0)
        prefilters.insert(QStringLiteral("HP2"), float(m_highPass));
    if (m_bandStop > 0.0)
        prefilters.insert(QStringLiteral("BS2"), float(m_bandStop));

    const QFileInfo source(m_path);
    // "rec.edf" becomes "rec.edf.temp.edf", so the copy keeps the source's suffix at the end.
    m_filteredPath = m_path + QStringLiteral(".temp.") + source.suffix();
    // A copy left by an earlier run that ended without cleaning up; the writer
    // never replaces a file, so it has to go first.
    if (QFileInfo::exists(m_filteredPath))
        QFile::remove(m_filteredPath);

    QList<QString> names = m_reader->getChannelNames();
    auto writer = std::make_unique<EDFWriter>(m_filteredPath, names, block, prefilters, QList<double>());
    if (!writer->isFileOpen()) {
        console(QStringLiteral("cannot create the filtered copy %1").arg(m_filteredPath));
        return false;
    }
    // The writer dates a file by its first block, which spans one second here:
    // so the copy keeps the source's start time.
    const QDateTime start = m_reader->startDate();
    if (start.isValid()) {
        const qint64 startMs = start.toMSecsSinceEpoch();
        writer->setClock([startMs] { return startMs + 1000; });
    }

    // One chain per channel, each used on every block of its own channel only, in the order
    // high-pass, low-pass, band-stop.
    std::vector<std::vector<std::unique_ptr<AbstractFilter>>> chains(channels);
    // A cutoff of zero or below is left out silently. A positive cutoff that the filter code
    // rejects for this rate is left out with a console line, and the copy is still written.
    auto usable = [&](double f, const char* what) {
        if (f <= 0.0)
            return false;
        if (AbstractFilter::isFrequencyUsable(rate, f))
            return true;
        console(QStringLiteral("%1 filter at %2 Hz left out: not below half the sampling rate %3 Hz")
                    .arg(QLatin1String(what))
                    .arg(f)
                    .arg(rate));
        return false;
    };
    const bool withHighPass = usable(m_highPass, "high-pass");
    const bool withLowPass = usable(m_lowPass, "low-pass");
    const bool withBandStop = usable(m_bandStop, "band-stop");
    for (auto& chain : chains) {
        if (withHighPass)
            chain.push_back(std::make_unique<ButterworthFilter>(AbstractFilter::HighPass, 4, rate, float(m_highPass),
                                                                float(m_highPass)));
        if (withLowPass)
            chain.push_back(std::make_unique<ButterworthFilter>(AbstractFilter::LowPass, 4, rate, float(m_lowPass),
                                                                float(m_lowPass)));
        if (withBandStop)
            chain.push_back(std::make_unique<NotchFilter>(rate, float(m_bandStop), 1.0f));
    }

    // The copy replaces the source on save, so it carries the source's events. Each one is given
    // to the writer with the second it falls in, so the records take them as they go out.
    QList<EdfFileLibrary::edf_annotation_struct> annotations;
    m_reader->getAnnotationList(annotations);
    std::stable_sort(annotations.begin(), annotations.end(),
                     [](const auto& a, const auto& b) { return a.onset < b.onset; });
    // A cursor into the sorted list, kept across calls so that each annotation is handed over
    // once.
    qsizetype nextAnnotation = 0;
    auto addAnnotationsBefore = [&](qint64 endMs) {
        bool added = true;
        for (; nextAnnotation < annotations.size(); ++nextAnnotation) {
            const auto& annotation = annotations.at(nextAnnotation);
            const qint64 onsetMs = annotation.onset / 10000;
            if (onsetMs >= endMs)
                break;
            // Onsets below 0 or beyond int range are skipped but still consumed by the cursor.
            if (onsetMs < 0 || onsetMs > std::numeric_limits<int>::max())
                continue;
            const QByteArray text(annotation.annotation, qstrnlen(annotation.annotation, sizeof annotation.annotation));
            // The duration text is in seconds; text that is not a number reads as 0, and the value
            // in ms is clamped to 0..INT_MAX.
            const double durationSeconds =
                QByteArray(annotation.duration, qstrnlen(annotation.duration, sizeof annotation.duration)).toDouble();
            const int durationMs = int(qBound(0.0, durationSeconds * 1000.0, double(std::numeric_limits<int>::max())));
            // Keeps going after a refused annotation but returns false, which stops the block
            // loop.
            added = writer->addAnnotation(QString::fromUtf8(text), int(onsetMs), durationMs) >= 0 && added;
        }
        return added;
    };

    QList<QList<float>> blockData(channels);
    QList<float> stageOut;
    bool ok = true;
    for (quint64 start = 0; ok && start < length; start += quint64(block)) {
        // A record's annotations are handed over before it is written. With 256-sample blocks, the
        // block at sample 512 is second 2 and takes the onsets below 3000 ms.
        ok = addAnnotationsBefore(qint64(start / quint64(block) + 1) * 1000);
        for (int channel = 0; channel < channels; ++channel) {
            // Samples are read as double, scaled by the gain and converted to float before
            // filtering.
            const QList<double> samples = m_reader->getChannelData(unsigned(channel), unsigned(start), unsigned(block));
            QList<float>& out = blockData[channel];
            out.resize(samples.size());
            for (qsizetype i = 0; i < samples.size(); ++i)
                out[i] = float(samples.at(i) * m_gain);
            for (const auto& filter : chains[channel]) {
                stageOut.resize(out.size());
                // Each stage writes into stageOut, and the swap makes that output the next stage's
                // input; both lists are reused across channels and blocks.
                filter->Process(&out, &stageOut, int(out.size()));
                out.swap(stageOut);
            }
        }
        ok = ok && writer->writeData(blockData);
    }
    if (ok)
        ok = addAnnotationsBefore(std::numeric_limits<qint64>::max());

    // close runs even after a failure, and its result joins ok.
    ok = writer->close() && ok;
    // A copy that lost events must not replace the source.
    if (ok && !writer->unstoredAnnotations().isEmpty()) {
        console(QStringLiteral("the filtered copy %1 has no room for %2 of the source's annotations")
                    .arg(m_filteredPath)
                    .arg(writer->unstoredAnnotations().size()));
        return false;
    }
    if (!ok) {
        console(QStringLiteral("writing the filtered copy %1 failed").arg(m_filteredPath));
        return false;
    }
    // If the open fails, the reader stays in m_filteredReader, and the cleanup in applyFilters
    // closes and deletes it.
    m_filteredReader = new EDFReader(m_filteredPath, nullptr);
    if (!m_filteredReader->open()) {
        console(QStringLiteral("the filtered copy %1 cannot be read back").arg(m_filteredPath));
        return false;
    }
    return true;
}

bool EDFDataProvider::saveChanges(QString path)
{
    // There is nothing to save without a written copy. An explicit path that already exists is
    // refused, so saving under a new name never overwrites a file.
    if (!m_reader || m_filteredPath.isEmpty() || !QFileInfo::exists(m_filteredPath))
        return false;
    const QString target = path.isEmpty() ? m_path : path;
    if (!path.isEmpty() && QFileInfo::exists(path))
        return false;

    // Both readers are closed before the rename. m_sourceClosed records that m_reader cannot
    // simply be opened again.
    m_reader->close();
    m_sourceClosed = true;
    if (m_filteredReader) {
        m_filteredReader->close();
        delete m_filteredReader;
        m_filteredReader = nullptr;
    }

    // The source is replaced in one rename, once the copy is on the disk: at
    // every moment either the whole source or the whole copy is there.
    bool moved = syncToDisk(m_filteredPath);
    if (moved)
        moved = path.isEmpty() ? replaceFile(m_filteredPath, target) : QFile::rename(m_filteredPath, target);
    if (!moved) {
        console(QStringLiteral("cannot save the filtered copy as %1").arg(target));
        reopenAfterFailedSave();
        return false;
    }

    m_filteredPath.clear();
    m_path = target;
    // The saved file already carries the filtering, so the settings go back to none and reads come
    // from m_reader.
    m_lowPass = m_highPass = m_bandStop = 0.0;
    m_gain = 1.0;
    // Reads go on from the saved file.
    delete m_reader;
    m_reader = new EDFReader(m_path, nullptr);
    m_sourceClosed = false;
    // m_valid shows whether the saved file opens; the method reports success for the rename either
    // way.
    m_valid = m_reader->open();
    return true;
}

void EDFDataProvider::reopenAfterFailedSave()
{
    // A closed reader does not open again; fresh readers keep the provider usable.
    delete m_reader;
    m_reader = new EDFReader(m_path, nullptr);
    m_sourceClosed = false;
    m_valid = m_reader->open();
    // After a failed rename the copy is still on disk, so it is opened again. If that fails,
    // m_filteredReader is null and reads fall back to the source.
    m_filteredReader = new EDFReader(m_filteredPath, nullptr);
    if (!m_filteredReader->open()) {
        delete m_filteredReader;
        m_filteredReader = nullptr;
    }
}

void EDFDataProvider::closeFile()
{
    if (!m_reader)
        return;
    // m_valid goes false only when close succeeds; m_sourceClosed, once set, stays set until a
    // fresh reader is made.
    const bool closed = m_reader->close();
    m_sourceClosed = m_sourceClosed || closed;
    m_valid = !closed;
}

void EDFDataProvider::reopenFile()
{
    if (!m_reader)
        return;
    if (m_sourceClosed) {
        // A closed reader keeps answering "open" without a file behind it, so a
        // real reopen needs a fresh one.
        delete m_reader;
        m_reader = new EDFReader(m_path, nullptr);
        m_sourceClosed = false;
    }
    // A reader that was never closed is simply asked to open again.
    m_valid = m_reader->open();
}
