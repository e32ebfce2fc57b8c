/*
 * EDFReader keeps one library read handle for a file and turns it into the application's values.
 * open() runs internalOpen once per success. internalOpen opens the file, refuses it if its
 * channels differ in samples per record, then copies the start time, duration, patient fields, the
 * first channel's filters and rate into members. It also fills the montage with one channel per
 * signal and takes every annotation. The read methods seek and read through the stored handle and
 * size their results from the per-channel sample counts in `header`. close() and the destructor
 * release the handle.
 */
#include "edfreader.h"

#include "globalconsole.h"
#include "texthelper.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>

#include <algorithm>
#include <climits>

using namespace EdfFileLibrary;

EDFReader::EDFReader()
    : EDFReader(QString(), nullptr)
{
}

// montage and header are allocated here, so the other methods dereference them without checks even
// before open().
EDFReader::EDFReader(QString path_, QObject* parent)
    : QObject(parent), montage(new Montage), header(new edf_file_info_struct()), path(std::move(path_))
{
}

EDFReader::~EDFReader()
{
    montage->clearChannel();
    // handle stays -1 until internalOpen succeeds and is set back to -1 by close(), so only a
    // still-open file is closed here.
    if (handle >= 0)
        closeFile(handle);
}

bool EDFReader::open()
{
    // A failed open can be retried, since opened stays false; a successful one is not repeated.
    if (opened)
        return true;
    opened = internalOpen();
    return opened;
}

QString EDFReader::openFailureText(int code)
{
    // Any code not listed here gets the generic header text.
    switch (code) {
    case ErrCannotOpen:
        return QStringLiteral("it cannot be opened as a file");
    case ErrShortHeader:
        return QStringLiteral("it is too short for an EDF/BDF header");
    case ErrFormat:
        return QStringLiteral("its header or its size breaks the format");
    case ErrDiscontinuous:
        return QStringLiteral("it is a discontinuous recording (EDF+D or BDF+D)");
    case ErrAlreadyOpen:
        return QStringLiteral("it is open already");
    case ErrTooManyFiles:
        return QStringLiteral("too many files are open");
    default:
        return QStringLiteral("its header breaks the format");
    }
}

// Records the code and the text and logs them with the path; every caller returns false right
// after.
void EDFReader::fail(int code, const QString& text)
{
    openResult = code;
    error = text;
    GlobalConsole::writeLine(QStringLiteral("EDFReader: %1: %2").arg(text, path));
}

bool EDFReader::internalOpen()
{
    error.clear();
    if (!QFileInfo::exists(path)) {
        fail(ErrCannotOpen, QStringLiteral("file does not exist"));
        return false;
    }
    edf_file_info_struct& h = *header;
    const QByteArray encoded = QFile::encodeName(path);
    const int result = openForReading(encoded.constData(), &h, 2);
    // On failure the library's error code is read from h.filetype, so openResult is 0 on success
    // and that code otherwise.
    openResult = result == 0 ? 0 : h.filetype;
    if (result != 0) {
        fail(openResult, QStringLiteral("not a readable EDF/BDF file: %1 (code %2)").arg(openFailureText(openResult)).arg(openResult));
        return false;
    }
    // The whole application plays and processes a file at one rate; a file whose
    // channels differ would be played at a wrong rate, so it is refused here.
    for (int k = 1; k < h.edfsignals; ++k) {
        // Every channel is compared with channel 0; with one channel or none the loop does not
        // run. The file is closed here because handle is not yet stored, so neither close() nor
        // the destructor would close it.
        if (h.signalparam[k].smp_in_datarecord != h.signalparam[0].smp_in_datarecord) {
            closeFile(h.handle);
            fail(ErrMixedSamplingRates, QStringLiteral("channels with different sampling rates are not supported"));
            return false;
        }
    }

    const QDate date(h.startdate_year, h.startdate_month, h.startdate_day);
    const QTime time(h.starttime_hour, h.starttime_minute, h.starttime_second,
                     static_cast<int>(h.starttime_subsecond / 10000));
    start = QDateTime(date, time);
    handle = h.handle;
    channels = h.edfsignals;
    // Records may last a fraction of a second: 10 records of 0.994 s are 9.94 s, not 9.
    lengthSeconds = static_cast<double>(h.file_duration) / static_cast<double>(TimeUnitsPerSecond);
    // Channel 0 stands for all channels, since the loop above made their samples per record equal.
    samplesPerRecord = channels > 0 ? h.signalparam[0].smp_in_datarecord : 0;
    patientName = QString::fromLatin1(h.patient);
    patientData = QString::fromLatin1(h.birthdate);
    patientGender = QString::fromLatin1(h.gender);
    equipment = QString::fromLatin1(h.equipment);

    filters.clear();
    if (channels > 0) {
        // Each space-separated part loses its last two characters and splits at ':'. For example,
        // "HP:0.1Hz" becomes "HP:0.1", giving key "HP" with value 0.1. A part without a colon or
        // with an unreadable number gets 0, and a repeated key keeps the last value.
        const QStringList parts = QString::fromLatin1(h.signalparam[0].prefilter).split(QLatin1Char(' '));
        for (QString part : parts) {
            if (part.isEmpty())
                continue;
            part.chop(2);
            const QStringList pieces = part.split(QLatin1Char(':'));
            bool ok = false;
            const float value = pieces.size() > 1 ? pieces.at(1).toFloat(&ok) : 0.0f;
            filters.insert(pieces.at(0), ok ? value : 0.0f);
        }
    }

    montage->clearChannel();
    annotations.clear();
    if (channels > 0) {
        physicalDimension = QString::fromLatin1(h.signalparam[0].physdimension).trimmed();
        // samples is unsigned, so a larger count is clamped to UINT_MAX.
        samples = static_cast<unsigned>(std::min<qint64>(h.signalparam[0].smp_in_file, UINT_MAX));
        // In double, rounded once: the float nearest the file's rate (142 in 0.994 s gives the
        // float of 1000/7 Hz, which a recording of the played file then finds again).
        rate = static_cast<float>(static_cast<double>(samplesPerRecord) * static_cast<double>(TimeUnitsPerSecond)
                                  / static_cast<double>(h.datarecord_duration));
        montage->setCurrentSampleFreq(rate);
        for (int k = 0; k < channels; ++k) {
            // Every signal becomes an EEG channel numbered by its index; only the label comes from
            // the file.
            auto* channel = new AmplifierChannel(static_cast<unsigned>(k), 0.0f, ChannelType::EEG);
            channel->setChannelName(QString::fromLatin1(h.signalparam[k].label));
            montage->push_back(channel);
        }
        // Channels take the rate only when present: without this their filters would run at 100 Hz.
        montage->setCurrentSampleFreq(rate);
        takeCurrentAnnotations();
    }
    return true;
}

bool EDFReader::takeCurrentAnnotations()
{
    edf_annotation_struct a;
    int n = 0;
    // Annotations are fetched by index from 0 until the library reports none at that index; the
    // result only says whether any were found.
    while (annotationAt(handle, n, &a) == 0) {
        annotations.append(a);
        ++n;
    }
    return n > 0;
}

bool EDFReader::close()
{
    montage->clearChannel();
    // The montage is emptied even when nothing is open; opened stays true after a close.
    if (!opened || handle < 0)
        return false;
    const int result = closeFile(handle);
    handle = -1;
    return result == 0;
}

QString EDFReader::getChannelName(int index) const
{
    // A null channel from the montage gives an empty name.
    const AmplifierChannel* channel = (*montage)[index];
    return channel ? channel->getName() : QString();
}

QList<QString> EDFReader::getChannelNames() const
{
    QList<QString> names;
    for (int i = 0; i < channels; ++i)
        names << getChannelName(i).trimmed();
    return names;
}

qint64 EDFReader::readNegated(int channel, qint64 from, qint64 count, double* out)
{
    // The seek must land exactly on `from`. A negative `from` gives -1, any other miss gives 0
    // samples and leaves out untouched.
    if (seek(handle, channel, from, 0) != from)
        return from < 0 ? -1 : 0;
    // In pieces that stay in the cache between reading and negating.
    qint64 done = 0;
    while (done < count) {
        // Pieces are at most 65536 samples: count 150000 reads 65536, 65536, then 18928. A short
        // read ends the loop, so the result can be below count.
        const int chunk = static_cast<int>(std::min<qint64>(count - done, 1 << 16));
        double* piece = out + done;
        const int n = readPhysicalSamples(handle, channel, chunk, piece);
        if (n < 0)
            return -1;
        for (int i = 0; i < n; ++i)
            piece[i] = -piece[i];
        done += n;
        if (n < chunk)
            break;
    }
    return done;
}

QList<double> EDFReader::getChannelData(unsigned channel, unsigned from, unsigned count)
{
    // The result never grows beyond the file's real length, whatever the caller asks.
    const bool known = channel < static_cast<unsigned>(channels);
    const bool valid = opened && handle >= 0 && known;
    const qint64 limit = known ? header->signalparam[channel].smp_in_file : qint64(samples);
    // The size is capped by the channel's whole length, not by what remains after `from`. With
    // limit 1000, from 900 and count 500, the list holds 500 values: 100 read and 400 zeros from
    // the initial fill. The read result is not checked, so a failure leaves zeros.
    QList<double> result(std::min<qint64>(count, std::max<qint64>(limit, 0)), 0.0);
    if (!valid || result.isEmpty())
        return result;
    readNegated(static_cast<int>(channel), from, result.size(), result.data());
    return result;
}

namespace {

// A list of n floats left unwritten: the caller writes every one. A recording loaded whole runs to
// hundreds of megabytes; zeroing them first would be one more pass over all of it, and on one
// thread the first touch of every page with it.
QList<float> unwrittenFloats(qsizetype n)
{
    if (n <= 0)
        return {};
    // Storage for n floats is allocated and the list takes size n over it without initialising it;
    // Q_CHECK_PTR checks the data pointer.
    auto allocated = QTypedArrayData<float>::allocate(n);
    Q_CHECK_PTR(allocated.second);
    return QList<float>(QArrayDataPointer<float>(allocated, n));
}

} // namespace

QList<QList<float>> EDFReader::readFloat(const int* list, int n, unsigned from, unsigned count)
{
    // As in getChannelData: never beyond the file's real length, zeros past its end. The samples go
    // straight from the file's records into the lists, every channel in the same pass.
    const qint64 limit = header->signalparam[list[0]].smp_in_file;
    const qsizetype size = std::min<qint64>(count, std::max<qint64>(limit, 0));
    QList<QList<float>> result;
    result.reserve(n);
    // One pointer per list, in the order of `list`, handed to the library as a single array.
    QVarLengthArray<float*, 64> out;
    for (int i = 0; i < n; ++i) {
        result.append(unwrittenFloats(size));
        out.append(result.last().data());
    }
    qint64 read = 0;
    if (opened && handle >= 0 && size > 0)
        read = readPhysicalSamplesFloat(handle, list, n, from, size, out.data(), true);
    // A failed read gives zeros only, and says so: a caller that keeps the samples
    // (the player) must not take silence for the file's signal.
    if (read < 0) {
        error = QStringLiteral("samples could not be read (code %1)").arg(read);
        GlobalConsole::writeLine(QStringLiteral("EDFReader: %1: %2").arg(error, path));
        read = 0;
    }
    // This fill is what writes the elements not read, which unwrittenFloats left uninitialised.
    // With size 500 and read 100, elements 100 to 499 become 0.
    for (float* values : out)
        std::fill(values + read, values + size, 0.0f);
    return result;
}

QList<float> EDFReader::getChannelDataFloat(unsigned channel, unsigned from, unsigned count)
{
    // An unknown channel gives zeros without reading: at most `samples` values.
    if (channel >= static_cast<unsigned>(channels))
        return QList<float>(std::min<qint64>(count, samples));
    const int index = static_cast<int>(channel);
    return std::move(readFloat(&index, 1, from, count).first());
}

QList<QList<float>> EDFReader::getAllChannelsFloat(unsigned from, unsigned count)
{
    QVarLengthArray<int, 64> all;
    for (int c = 0; c < channels; ++c)
        all.append(c);
    // No channels gives an empty list; readFloat would otherwise read list[0].
    return channels > 0 ? readFloat(all.data(), channels, from, count) : QList<QList<float>>();
}

int EDFReader::getChannelBuffData(unsigned channel, unsigned from, unsigned count, double* out)
{
    // -2 for a closed reader, a bad channel or a null out; -1 for a failed read. A short read
    // still gives 0 and leaves the rest of out as it was.
    if (!opened || handle < 0 || channel >= static_cast<unsigned>(channels) || !out)
        return -2;
    return readNegated(static_cast<int>(channel), from, count, out) < 0 ? -1 : 0;
}

int EDFReader::getBuffData(unsigned from, unsigned count, double* out)
{
    if (!opened || handle < 0 || !out)
        return -2;
    for (int c = 0; c < channels; ++c) {
        // Channels follow one another in out, each a block of count doubles: with count 256,
        // channel 2 starts at out + 512. out must hold channels × count values.
        if (readNegated(c, from, count, out + static_cast<qint64>(c) * count) < 0)
            return -1;
    }
    return 0;
}

void EDFReader::getAnnotationList(QList<edf_annotation_struct>& out) const
{
    out = annotations;
}

QMap<qint64, QString> EDFReader::getAnnotations() const
{
    QMap<qint64, QString> map;
    for (const edf_annotation_struct& a : annotations)
        map.insert(a.onset / 10000, QString::fromUtf8(a.annotation));
    return map;
}

bool EDFReader::getPatientInfo(PatientInfo& info) const
{
    if (!opened)
        return false;
    info.name = patientName;
    info.equipment = equipment;
    // Any text not starting with 'M', the empty one included, gives 1.
    info.sex = patientGender.startsWith(QLatin1Char('M')) ? 0 : 1;
    return true;
}

EDFInfo EDFReader::fileInfo(const QString& path)
{
    EDFInfo info;
    info.exists = QFileInfo::exists(path);
    info.path = path;
    if (!info.exists)
        return info;
    // A temporary reader, closed again before it goes out of scope; on a failed open only `exists`
    // and `path` are filled.
    EDFReader reader(path);
    if (reader.open()) {
        info.channelAmount = reader.channelAmount();
        info.samplingRate = reader.samplingRate();
        info.lengthSeconds = static_cast<float>(reader.getSeconds());
        info.startDate = reader.startDate();
        info.dimension = reader.dimension();
        reader.close();
    }
    return info;
}

QString EDFReader::timeToText(double seconds, bool withMs)
{
    return TextHelper::TimeToText(seconds, withMs);
}

QString EDFReader::infoShort() const
{
    // A negative length or rate is shown as 0.
    return timeToText(std::max(lengthSeconds, 0.0), false) + QStringLiteral(", ") + QString::number(channels)
           + QStringLiteral("ch, ") + QString::number(double(std::max(rate, 0.0f)), 'f', 2) + tr("Hz");
}

QString EDFReader::infoFull() const
{
    // QMap orders the lines by translated key, not by insertion. Each value starts one column
    // after the longest key: beside "Sampling rate" (13), "Channels:" (8) is followed by 6 spaces.
    QMap<QString, QString> entries;
    entries.insert(tr("Duration"), timeToText(lengthSeconds, false));
    entries.insert(tr("Channels"), QString::number(channels));
    entries.insert(tr("Sampling rate"), QString::number(double(rate), 'f', 2) + tr("Hz"));
    entries.insert(tr("Subject"), patientName);
    entries.insert(tr("Start time"), start.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
    qsizetype width = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        width = std::max(width, it.key().size());
    QString text;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        text += it.key() + QLatin1Char(':') + QString(width - it.key().size() + 1, QLatin1Char(' ')) + it.value()
                + QStringLiteral("\r\n");
    // Trimming removes the final "\r\n".
    return text.trimmed();
}
