#include "edflibinternal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace EdfFileLibrary {

namespace detail {

std::mutex& tableMutex()
{
    static std::mutex mutex;
    return mutex;
}

Slot* slots()
{
    static Slot table[MaxOpenFiles];
    return table;
}

int& openCount()
{
    static int count = 0;
    return count;
}

int freeSlotLocked()
{
    for (int i = 0; i < MaxOpenFiles; ++i) {
        if (!slots()[i].used())
            return i;
    }
    return -1;
}

bool pathOpenLocked(const std::string& path)
{
    for (int i = 0; i < MaxOpenFiles; ++i) {
        const Slot& s = slots()[i];
        if ((s.writer && s.writer->path == path) || (s.reader && s.reader->path == path))
            return true;
    }
    return false;
}

WriteHandle* writeHandle(int handle)
{
    if (handle < 0 || handle >= MaxOpenFiles)
        return nullptr;
    return slots()[handle].writer.get();
}

ReadHandle* readHandle(int handle)
{
    if (handle < 0 || handle >= MaxOpenFiles)
        return nullptr;
    return slots()[handle].reader.get();
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAllAt(int fd, const void* data, std::size_t size, std::int64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAllAt(int fd, void* data, std::size_t size, std::int64_t offset)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace detail

using namespace detail;

namespace {

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

void appendField(std::string& out, const char* text, std::size_t width)
{
    const std::size_t n = std::min(std::strlen(text), width);
    out.append(text, n);
    out.append(width - n, ' ');
}

void appendInteger(std::string& out, long long value, std::size_t width)
{
    char text[24];
    printInteger(value, text);
    appendField(out, text, width);
}

void appendReal(std::string& out, double value)
{
    char text[9];
    formatReal(value, text);
    out.append(text, 8);
}

// A header subfield: mapped to ASCII, spaces optionally turned into "_".
void appendSubfield(std::string& out, const char* text, int count, bool underscores)
{
    std::string part(text, static_cast<std::size_t>(count));
    latin1ToAscii(part.data(), count);
    if (underscores) {
        for (char& c : part) {
            if (c == ' ')
                c = '_';
        }
    }
    out += part;
}

std::string patientField(const WriteHandle& h)
{
    std::string out;
    int budget = h.birthdate[0] ? 62 : 72;
    if (h.patientCode[0]) {
        const int length = static_cast<int>(std::strlen(h.patientCode));
        appendSubfield(out, h.patientCode, std::min(length, budget), true);
        out += ' ';
        budget = std::max(0, budget - length);
    } else {
        out += "X ";
    }
    out += h.gender ? h.gender : 'X';
    out += ' ';
    if (h.birthdate[0]) {
        const int day = std::atoi(h.birthdate);
        const int month = std::atoi(h.birthdate + 3);
        const int year = std::atoi(h.birthdate + 6);
        char text[24];
        std::snprintf(text, sizeof text, "%02d-%s-%04d ", day, kMonths[(month - 1) % 12], year);
        out += text;
    } else {
        out += "X ";
    }
    if (h.patientName[0] && budget > 0) {
        const int length = static_cast<int>(std::strlen(h.patientName));
        appendSubfield(out, h.patientName, std::min(length, budget), true);
        budget = std::max(0, budget - length);
    } else {
        out += 'X';
    }
    if (budget > 0) {
        out += ' ';
        --budget;
    }
    if (h.patientAdditional[0] && budget > 0) {
        const int length = static_cast<int>(std::strlen(h.patientAdditional));
        appendSubfield(out, h.patientAdditional, std::min(length, budget), false);
    }
    out.resize(80, ' ');
    return out;
}

std::string recordingField(const WriteHandle& h)
{
    std::string out;
    char text[40];
    std::snprintf(text, sizeof text, "Startdate %02d-%s-%04d ", h.startDay, kMonths[(h.startMonth - 1) % 12],
                  h.startYear);
    out += text;
    int budget = 41; // the administration code is never set: "X "
    out += "X ";
    const char* subfields[2] = {"", h.equipment}; // technician is never set
    for (const char* field : subfields) {
        if (field[0] && budget > 0) {
            const int length = static_cast<int>(std::strlen(field));
            appendSubfield(out, field, std::min(length, budget), true);
            budget = std::max(0, budget - length);
        } else {
            out += 'X';
        }
        if (budget > 0) {
            out += ' ';
            --budget;
        }
    }
    out.resize(80, ' ');
    return out;
}

// Checks the signal settings and fixes the record layout (and a start time, when none was set).
int fixLayout(WriteHandle& h)
{
    const int n = static_cast<int>(h.signals.size());
    if (n < 0)
        return ErrHeaderNegativeSignals;
    if (n > MaxSignals)
        return ErrHeaderTooManySignals;
    const int width = h.bdf ? 3 : 2;
    std::int64_t recordSize = AnnotationBytesPerRecord;
    for (WriteSignal& s : h.signals) {
        if (s.samplesPerRecord < 1)
            return ErrHeaderSamplesPerRecord;
        if (s.digMax == s.digMin)
            return ErrHeaderDigitalEqual;
        if (s.digMax < s.digMin)
            return ErrHeaderDigitalReversed;
        if (s.physMax == s.physMin)
            return ErrHeaderPhysicalEqual;
        recordSize += static_cast<std::int64_t>(s.samplesPerRecord) * width;
    }
    if (recordSize > (h.bdf ? 15728640 : 10485760))
        return ErrHeaderRecordTooLarge;

    int byteOffset = 0;
    for (WriteSignal& s : h.signals) {
        s.bitValue = (s.physMax - s.physMin) / (static_cast<double>(s.digMax) - s.digMin);
        s.offset = s.physMax / s.bitValue - s.digMax;
        s.conversion = SampleConversion(s.bitValue, s.offset, s.digMin, s.digMax);
        s.byteOffset = byteOffset;
        byteOffset += s.samplesPerRecord * width;
    }
    h.signalBytes = byteOffset;
    h.recordSize = static_cast<int>(recordSize);
    h.headerSize = (n + 2) * 256;

    if (h.startYear == 0) {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        h.startYear = local.tm_year + 1900;
        h.startMonth = local.tm_mon + 1;
        h.startDay = local.tm_mday;
        h.startHour = local.tm_hour;
        h.startMinute = local.tm_min;
        h.startSecond = local.tm_sec % 60;
    }
    return 0;
}

std::string headerBytes(const WriteHandle& h)
{
    const int n = static_cast<int>(h.signals.size());
    const int width = h.bdf ? 3 : 2;
    std::string header;
    header.reserve(static_cast<std::size_t>(h.headerSize));
    if (h.bdf) {
        header += '\xFF';
        header += "BIOSEMI";
    } else {
        header += "0       ";
    }
    header += patientField(h);
    header += recordingField(h);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d%02d.%02d.%02d", h.startDay, h.startMonth, h.startYear % 100,
                  h.startHour, h.startMinute, h.startSecond);
    header += text;
    appendInteger(header, h.headerSize, 8);
    appendField(header, h.bdf ? "BDF+C" : "EDF+C", 44);
    appendInteger(header, h.records, 8); // kept current after every record
    appendField(header, "1", 8);
    appendInteger(header, n + 1, 4);

    const char* annotationLabel = h.bdf ? "BDF Annotations " : "EDF Annotations ";
    for (const WriteSignal& s : h.signals) {
        char label[17];
        std::memcpy(label, s.label, sizeof label);
        latin1ToAscii(label, static_cast<int>(std::strlen(label)));
        appendField(header, label, 16);
    }
    header += annotationLabel;
    header.append(80 * static_cast<std::size_t>(n + 1), ' ');
    for (const WriteSignal& s : h.signals) {
        char dim[9];
        std::memcpy(dim, s.dimension, sizeof dim);
        latin1ToAscii(dim, static_cast<int>(std::strlen(dim)));
        appendField(header, dim, 8);
    }
    header.append(8, ' ');
    for (const WriteSignal& s : h.signals)
        appendReal(header, s.physMin);
    appendField(header, "-1", 8);
    for (const WriteSignal& s : h.signals)
        appendReal(header, s.physMax);
    appendField(header, "1", 8);
    for (const WriteSignal& s : h.signals)
        appendInteger(header, s.digMin, 8);
    appendInteger(header, h.bdf ? -8388608 : -32768, 8);
    for (const WriteSignal& s : h.signals)
        appendInteger(header, s.digMax, 8);
    appendInteger(header, h.bdf ? 8388607 : 32767, 8);
    for (const WriteSignal& s : h.signals) {
        char prefilter[81];
        std::memcpy(prefilter, s.prefilter, sizeof prefilter);
        latin1ToAscii(prefilter, static_cast<int>(std::strlen(prefilter)));
        appendField(header, prefilter, 80);
    }
    header.append(80, ' ');
    for (const WriteSignal& s : h.signals)
        appendInteger(header, s.samplesPerRecord, 8);
    appendInteger(header, AnnotationBytesPerRecord / width, 8);
    header.append(32 * static_cast<std::size_t>(n + 1), ' ');
    return header;
}

int writeHeader(WriteHandle& h)
{
    const int code = fixLayout(h);
    if (code != 0)
        return code;
    const std::string header = headerBytes(h);
    if (!writeAllAt(h.fd, header.data(), header.size(), 0)) {
        h.failed = true;
        return ErrGeneric;
    }
    h.headerWritten = true;
    h.record.assign(static_cast<std::size_t>(h.recordSize), 0);
    return 0;
}

// A field of the header changed after the header went out: it is written again at once (same size,
// record count current), so that the file on disk always carries it.
int headerChanged(WriteHandle& h)
{
    if (!h.headerWritten)
        return 0;
    const std::string header = headerBytes(h);
    if (!writeAllAt(h.fd, header.data(), header.size(), 0)) {
        h.failed = true;
        return ErrGeneric;
    }
    return 0;
}

// "+seconds" with ".dddd" when the 0.1-ms value is not a whole second.
int printSeconds(std::int64_t tenthsOfMs, char* out, bool withSign)
{
    int len = 0;
    const bool negative = tenthsOfMs < 0;
    const std::int64_t magnitude = negative ? -tenthsOfMs : tenthsOfMs;
    if (withSign)
        out[len++] = negative ? '-' : '+';
    len += printInteger(magnitude / 10000, out + len);
    const std::int64_t rest = magnitude % 10000;
    if (rest != 0)
        len += std::snprintf(out + len, 8, ".%04d", static_cast<int>(rest));
    return len;
}

// The time-keeping TAL of record `index` at the start of `out` (AnnotationBytesPerRecord bytes, the
// rest zeroed); its length.
int buildTimeKeeping(std::int64_t index, unsigned char* out)
{
    char* p = reinterpret_cast<char*>(out);
    std::memset(out, 0, AnnotationBytesPerRecord);
    int len = 0;
    p[len++] = '+';
    len += printInteger(index, p + len);
    p[len++] = 0x14;
    p[len++] = 0x14;
    p[len++] = 0;
    return len;
}

// The longest TAL: onset and duration of up to 8 digits with ".dddd", the longest text, separators.
constexpr int MaxTalBytes = 14 + 14 + 1 + AnnotationTextBytes + 2;
// The shortest TAL ("+0" 0x14 one character 0x14 0x00): a record with less room left takes none.
constexpr int MinTalBytes = 6;

// The TAL of one annotation in `out` (at least MaxTalBytes + 16); its length.
int formatTal(const PendingAnnotation& a, char* out)
{
    int len = printSeconds(a.onset, out, true);
    if (a.duration >= 0) {
        out[len++] = 0x15;
        len += printSeconds(a.duration, out + len, false);
    }
    out[len++] = 0x14;
    const int textLength = static_cast<int>(std::strlen(a.text));
    std::memcpy(out + len, a.text, static_cast<std::size_t>(textLength));
    len += textLength;
    out[len++] = 0x14;
    out[len++] = 0;
    return len;
}

// Copies queued annotations, in onset order, into `signal` after its first `used` bytes for as long as
// they fit (a TAL list holds many); the bytes used then, and in `taken` how many were copied. The order
// is kept: the first one that does not fit stops the packing. They leave the queue only once their
// record is on disk (takePacked), so a failed write hands them back at close.
int packPending(const WriteHandle& h, unsigned char* signal, int used, std::size_t& taken)
{
    char tal[MaxTalBytes + 16];
    taken = 0;
    for (const PendingAnnotation& a : h.pending) {
        const int length = formatTal(a, tal);
        if (used + length > AnnotationBytesPerRecord)
            break;
        std::memcpy(signal + used, tal, static_cast<std::size_t>(length));
        used += length;
        ++taken;
    }
    return used;
}

void takePacked(WriteHandle& h, std::size_t taken)
{
    h.pending.erase(h.pending.begin(), h.pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

bool patchRecordCount(WriteHandle& h)
{
    if (h.records >= 100000000)
        return true;
    std::string field;
    appendInteger(field, h.records, 8);
    return writeAllAt(h.fd, field.data(), 8, 236);
}

// Appends the built record with the queued annotations it can carry and keeps the header count
// current, so that a crash loses at most the record being written and the annotations not yet in one.
bool emitRecord(WriteHandle& h)
{
    unsigned char* annotationSignal = h.record.data() + h.signalBytes;
    std::size_t taken = 0;
    const int used = packPending(h, annotationSignal, buildTimeKeeping(h.records, annotationSignal), taken);
    const std::int64_t offset = h.headerSize + h.records * h.recordSize;
    if (!writeAllAt(h.fd, h.record.data(), h.record.size(), offset)) {
        h.failed = true;
        return false;
    }
    takePacked(h, taken);
    if (AnnotationBytesPerRecord - used >= MinTalBytes) {
        h.room.push({h.records, used});
    }
    ++h.records;
    if (!patchRecordCount(h)) {
        h.failed = true;
        return false;
    }
    return true;
}

WriteSignal* signalOf(int handle, int signal)
{
    WriteHandle* h = writeHandle(handle);
    if (!h || h->headerWritten || h->failed || signal < 0 || signal >= static_cast<int>(h->signals.size()))
        return nullptr;
    return &h->signals[static_cast<std::size_t>(signal)];
}

// Identification fields stay settable after the header went out (it is written again).
WriteHandle* settableHandle(int handle)
{
    WriteHandle* h = writeHandle(handle);
    if (!h || h->failed)
        return nullptr;
    return h;
}

void copyTrimmed(char* target, std::size_t width, const char* text)
{
    std::memset(target, 0, width + 1);
    if (!text)
        return;
    std::strncpy(target, text, width);
    trimSpaces(target);
}

bool isAnnotationLabel(const char* label)
{
    char text[17];
    copyTrimmed(text, 16, label);
    return strcasecmp(text, "EDF Annotations") == 0 || strcasecmp(text, "BDF Annotations") == 0;
}

bool physicalValueFits(double value)
{
    return std::isfinite(value) && value < 1e8 && value > -1e7;
}

} // namespace

int openForWriting(const char* path, int fileType, int numberOfSignals)
{
    if (fileType != FileEDFPlus && fileType != FileBDFPlus)
        return ErrFileType;
    if (!path || !path[0])
        return ErrCannotOpen;
    std::lock_guard<std::mutex> lock(tableMutex());
    if (openCount() >= MaxOpenFiles)
        return ErrTooManyFiles;
    const std::string key(path);
    if (pathOpenLocked(key))
        return ErrAlreadyOpen;
    if (numberOfSignals < 0 || numberOfSignals > MaxSignals)
        return ErrSignalCount;
    const int slot = freeSlotLocked();
    if (slot < 0)
        return ErrTooManyFiles;
    auto h = std::make_unique<WriteHandle>();
    // A recording never replaces an existing file. Only a character device (such as
    // /dev/full or /dev/null) is opened as it is: writing there cannot destroy a recording.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        struct stat st {};
        if (::stat(path, &st) == 0 && S_ISCHR(st.st_mode))
            fd = ::open(path, O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0)
        return ErrCannotOpen;
    h->fd = fd;
    h->path = key.size() > MaxPathBytes ? key.substr(0, MaxPathBytes) : key;
    h->bdf = fileType == FileBDFPlus;
    h->signals.resize(static_cast<std::size_t>(numberOfSignals));
    slots()[slot].writer = std::move(h);
    ++openCount();
    return slot;
}

int setSignalLabel(int handle, int signal, const char* label)
{
    WriteSignal* s = signalOf(handle, signal);
    if (!s || (label && isAnnotationLabel(label)))
        return ErrGeneric;
    copyTrimmed(s->label, 16, label);
    return 0;
}

int setPhysicalDimension(int handle, int signal, const char* dimension)
{
    WriteSignal* s = signalOf(handle, signal);
    if (!s)
        return ErrGeneric;
    copyTrimmed(s->dimension, 8, dimension);
    return 0;
}

int setPhysicalMaximum(int handle, int signal, double value)
{
    WriteSignal* s = signalOf(handle, signal);
    if (!s || !physicalValueFits(value))
        return ErrGeneric;
    s->physMax = value;
    return 0;
}

int setPhysicalMinimum(int handle, int signal, double value)
{
    WriteSignal* s = signalOf(handle, signal);
    if (!s || !physicalValueFits(value))
        return ErrGeneric;
    s->physMin = value;
    return 0;
}

int setDigitalMaximum(int handle, int signal, int value)
{
    WriteSignal* s = signalOf(handle, signal);
    if (!s || value > (writeHandle(handle)->bdf ? 8388607 : 32767))
        return ErrGeneric;
    s->digMax = value;
    return 0;
}

int setDigitalMinimum(int handle, int signal, int value)
{
    WriteSignal* s = signalOf(handle, signal);
    if (!s || value < (writeHandle(handle)->bdf ? -8388608 : -32768))
        return ErrGeneric;
    s->digMin = value;
    return 0;
}

int setSamplesPerRecord(int handle, int signal, int samples)
{
    WriteSignal* s = signalOf(handle, signal);
    if (!s || samples < 1)
        return ErrGeneric;
    s->samplesPerRecord = samples;
    return 0;
}

int setPrefilter(int handle, int signal, const char* prefilter)
{
    WriteSignal* s = signalOf(handle, signal);
    if (!s)
        return ErrGeneric;
    copyTrimmed(s->prefilter, 80, prefilter);
    return 0;
}

int setPatientName(int handle, const char* text)
{
    WriteHandle* h = settableHandle(handle);
    if (!h)
        return ErrGeneric;
    copyTrimmed(h->patientName, 80, text);
    return headerChanged(*h);
}

int setPatientCode(int handle, const char* text)
{
    WriteHandle* h = settableHandle(handle);
    if (!h)
        return ErrGeneric;
    copyTrimmed(h->patientCode, 80, text);
    return headerChanged(*h);
}

int setPatientAdditional(int handle, const char* text)
{
    WriteHandle* h = settableHandle(handle);
    if (!h)
        return ErrGeneric;
    copyTrimmed(h->patientAdditional, 80, text);
    return headerChanged(*h);
}

int setEquipment(int handle, const char* text)
{
    WriteHandle* h = settableHandle(handle);
    if (!h)
        return ErrGeneric;
    copyTrimmed(h->equipment, 80, text);
    return headerChanged(*h);
}

int setGender(int handle, int gender)
{
    WriteHandle* h = settableHandle(handle);
    if (!h || (gender != 0 && gender != 1))
        return ErrGeneric;
    h->gender = gender == 1 ? 'M' : 'F';
    return headerChanged(*h);
}

int setBirthdate(int handle, int year, int month, int day)
{
    WriteHandle* h = settableHandle(handle);
    if (!h || year < 1800 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31)
        return ErrGeneric;
    std::snprintf(h->birthdate, sizeof h->birthdate, "%02i.%02i.%02i%02i", day, month, year / 100, year % 100);
    return headerChanged(*h);
}

int setStartDateTime(int handle, int year, int month, int day, int hour, int minute, int second)
{
    WriteHandle* h = settableHandle(handle);
    // The header's two-digit year reads back as 1985..2084. Once a record is written, its time is fixed.
    if (!h || h->records > 0 || year < 1985 || year > 2084 || month < 1 || month > 12 || day < 1 || day > 31
        || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return ErrGeneric;
    h->startYear = year;
    h->startMonth = month;
    h->startDay = day;
    h->startHour = hour;
    h->startMinute = minute;
    h->startSecond = second;
    return headerChanged(*h);
}

namespace {

// A writing handle ready for samples (header out, no earlier failure), or the code to return.
int readyForSamples(WriteHandle* h)
{
    if (!h || h->signals.empty())
        return ErrGeneric;
    if (h->failed)
        return ErrWriteFailed;
    return h->headerWritten ? 0 : writeHeader(*h);
}

void convertSignal(WriteHandle& h, const WriteSignal& s, const double* samples)
{
    s.conversion.toDigital(samples, s.samplesPerRecord, h.bdf ? 3 : 2, h.record.data() + s.byteOffset);
}

} // namespace

int writePhysicalSamples(int handle, const double* samples)
{
    WriteHandle* h = writeHandle(handle);
    if (!samples)
        return ErrGeneric;
    const int code = readyForSamples(h);
    if (code != 0)
        return code;
    convertSignal(*h, h->signals[static_cast<std::size_t>(h->nextSignal)], samples);
    if (++h->nextSignal == static_cast<int>(h->signals.size())) {
        h->nextSignal = 0;
        if (!emitRecord(*h))
            return ErrGeneric;
    }
    return 0;
}

int writePhysicalRecord(int handle, const double* samples)
{
    WriteHandle* h = writeHandle(handle);
    if (!samples || (h && h->nextSignal != 0))
        return ErrGeneric;
    const int code = readyForSamples(h);
    if (code != 0)
        return code;
    for (const WriteSignal& s : h->signals) {
        convertSignal(*h, s, samples);
        samples += s.samplesPerRecord;
    }
    return emitRecord(*h) ? 0 : ErrGeneric;
}

int writeAnnotation(int handle, std::int64_t onset, std::int64_t duration, const char* text)
{
    // Onsets and durations below 10^8 s keep every TAL within MaxTalBytes.
    constexpr std::int64_t limit = 1000000000000LL;
    WriteHandle* h = writeHandle(handle);
    if (!h || onset < 0 || onset >= limit || duration >= limit || !text
        || h->pending.size() >= static_cast<std::size_t>(MaxPendingAnnotations))
        return ErrGeneric;
    PendingAnnotation a;
    a.onset = onset;
    a.duration = duration < 0 ? -1 : duration;
    const int length = utf8CutLength(text, AnnotationTextBytes);
    std::memcpy(a.text, text, static_cast<std::size_t>(length));
    a.text[length] = 0;
    for (int i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(a.text[i]) < 0x20)
            a.text[i] = '.';
    }
    // Usually the latest onset: the search from the end is short.
    auto at = h->pending.end();
    while (at != h->pending.begin() && std::prev(at)->onset > onset)
        --at;
    h->pending.insert(at, a);
    return 0;
}

int writeHeaderNow(int handle)
{
    WriteHandle* h = writeHandle(handle);
    if (!h)
        return ErrGeneric;
    if (h->failed)
        return ErrWriteFailed;
    return h->headerWritten ? 0 : writeHeader(*h);
}

std::int64_t recordsWritten(int handle)
{
    WriteHandle* h = writeHandle(handle);
    return h ? h->records : ErrGeneric;
}

namespace detail {

// Places the annotations still queued in the room left in records already written, oldest records
// first, so that the file holds them in onset order and an interrupted copy keeps as many as it can.
void placePendingInWrittenRecords(WriteHandle& h)
{
    unsigned char signal[AnnotationBytesPerRecord];
    for (std::size_t i = 0; i < h.room.size(); ++i) {
        const RecordRoom& r = h.room.at(i);
        if (h.pending.empty() || h.failed)
            return;
        std::size_t taken = 0;
        const int used = packPending(h, signal, r.used, taken);
        if (used == r.used)
            continue;
        const std::int64_t offset = h.headerSize + r.record * h.recordSize + h.signalBytes + r.used;
        if (!writeAllAt(h.fd, signal + r.used, static_cast<std::size_t>(used - r.used), offset))
            h.failed = true;
        else
            takePacked(h, taken);
    }
}

int closeWriteHandle(WriteHandle& h, std::vector<edf_write_annotation_struct>* unstored)
{
    int result = 0;
    if (!h.failed) {
        if (!h.headerWritten) {
            const int code = writeHeader(h);
            if (code != 0 && !h.failed) {
                ::close(h.fd);
                if (unstored)
                    unstored->assign(h.pending.begin(), h.pending.end());
                return code;
            }
        }
        // Never a record of invented samples for annotations: what finds no room is handed back.
        if (!h.failed)
            placePendingInWrittenRecords(h);
        if (!h.failed && !patchRecordCount(h))
            h.failed = true;
    }
    if (h.failed) {
        // Cut a partly written record away so that the file holds whole records only.
        if (h.headerWritten) {
            (void)::ftruncate(h.fd, static_cast<off_t>(h.headerSize + h.records * h.recordSize));
            (void)patchRecordCount(h);
        }
        result = ErrWriteFailed;
    }
    if (unstored)
        unstored->assign(h.pending.begin(), h.pending.end());
    if (::close(h.fd) != 0 && result == 0)
        result = ErrWriteFailed;
    return result;
}

} // namespace detail

int closeFile(int handle, std::vector<edf_write_annotation_struct>* unstored)
{
    if (handle < 0 || handle >= MaxOpenFiles)
        return ErrGeneric;
    std::unique_ptr<WriteHandle> writer;
    std::unique_ptr<ReadHandle> reader;
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        Slot& slot = slots()[handle];
        if (!slot.used())
            return ErrGeneric;
        writer = std::move(slot.writer);
        reader = std::move(slot.reader);
        --openCount();
    }
    if (unstored)
        unstored->clear();
    if (writer)
        return closeWriteHandle(*writer, unstored);
    closeReadHandle(*reader);
    return 0;
}

int openFileCount()
{
    std::lock_guard<std::mutex> lock(tableMutex());
    return openCount();
}

} // namespace EdfFileLibrary
