// Writing: a file opened for writing, its signal settings (checked), and its records, each written
// whole with the header's record count kept current (several at once when the caller holds some back).

#include "edflibwriteinternal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <strings.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace EdfFileLibrary {

using namespace detail;

namespace {

bool patchRecordCount(WriteHandle& h)
{
    if (h.records >= 100000000)
        return true;
    std::string field;
    appendInteger(field, h.records, 8);
    return writeAllAt(h.fd, field.data(), 8, 236);
}

unsigned char* recordBeingBuilt(WriteHandle& h)
{
    return h.record.data() + static_cast<std::size_t>(h.held) * static_cast<std::size_t>(h.recordSize);
}

// Writes the held records in one call and then the header's record count, so that a crash loses at
// most those records and the annotations they carry (still queued). Of a write that fails part-way,
// the records that reached the disk whole are kept and counted.
bool writeHeld(WriteHandle& h)
{
    if (h.held == 0)
        return true;
    const std::size_t bytes = static_cast<std::size_t>(h.held) * static_cast<std::size_t>(h.recordSize);
    const std::int64_t offset = h.headerSize + h.records * h.recordSize;
    std::size_t written = 0;
    const bool complete = writeAllAt(h.fd, h.record.data(), bytes, offset, written);
    const int whole = static_cast<int>(written / static_cast<std::size_t>(h.recordSize));
    std::size_t taken = 0;
    for (int i = 0; i < whole; ++i) {
        const HeldRecord& r = h.heldRecords[static_cast<std::size_t>(i)];
        if (h.annotationBytes - r.used >= MinTalBytes)
            h.room.push({h.records + i, r.used});
        taken += r.taken;
    }
    takePacked(h, taken);
    h.records += whole;
    h.held = 0;
    h.heldTaken = 0;
    if (!complete) {
        failWrite(h);
        // Annotations queued meanwhile went in after those of the records lost: handed back in onset order.
        std::stable_sort(h.pending.begin(), h.pending.end(),
                         [](const PendingAnnotation& a, const PendingAnnotation& b) { return a.onset < b.onset; });
        if (whole > 0)
            (void)patchRecordCount(h);
        return false;
    }
    if (!patchRecordCount(h)) {
        failWrite(h);
        return false;
    }
    return true;
}

// Completes the built record with the queued annotations it can carry. Held back (`hold`) while the
// memory for held records has room; otherwise written at once with those held before it.
bool emitRecord(WriteHandle& h, bool hold)
{
    unsigned char* annotationSignal = recordBeingBuilt(h) + h.signalBytes;
    HeldRecord& built = h.heldRecords[static_cast<std::size_t>(h.held)];
    built.used = packPending(h, h.heldTaken, annotationSignal, buildTimeKeeping(h, h.records + h.held, annotationSignal),
                             built.taken, recordsEndTenthsOfMs(h, h.records + h.held + 1));
    h.heldTaken += built.taken;
    ++h.held;
    if (hold && static_cast<std::size_t>(h.held) == h.heldRecords.size()) {
        // The room for held records is taken once, on the first record held back.
        const std::size_t slots =
            std::max<std::size_t>(1, static_cast<std::size_t>(MaxHeldRecordBytes / h.recordSize));
        if (slots > h.heldRecords.size()) {
            h.record.resize(slots * static_cast<std::size_t>(h.recordSize));
            h.heldRecords.resize(slots);
        }
    }
    if (hold && static_cast<std::size_t>(h.held) < h.heldRecords.size())
        return true;
    return writeHeld(h);
}

WriteSignal* signalOf(int handle, int signal)
{
    WriteHandle* h = writeHandle(handle);
    if (!h || h->headerWritten || h->failed || signal < 0 || signal >= static_cast<int>(h->signals.size()))
        return nullptr;
    return &h->signals[static_cast<std::size_t>(signal)];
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

namespace {

int takeForWriting(int fd, const char* path, int fileType, int numberOfSignals)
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
    if (fd < 0) {
        // A recording never replaces an existing file. Only a character device (such as
        // /dev/full or /dev/null) is opened as it is: writing there cannot destroy a recording.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            struct stat st {};
            if (::stat(path, &st) == 0 && S_ISCHR(st.st_mode))
                fd = ::open(path, O_WRONLY | O_CLOEXEC);
        }
        if (fd < 0)
            return ErrCannotOpen;
    }
    h->fd = fd;
    h->path = key.size() > MaxPathBytes ? key.substr(0, MaxPathBytes) : key;
    h->bdf = fileType == FileBDFPlus;
    h->signals.resize(static_cast<std::size_t>(numberOfSignals));
    slots()[slot].writer = std::move(h);
    ++openCount();
    return slot;
}

} // namespace

int openForWriting(const char* path, int fileType, int numberOfSignals)
{
    return takeForWriting(-1, path, fileType, numberOfSignals);
}

int openForWritingDescriptor(int fd, const char* path, int fileType, int numberOfSignals)
{
    if (fd < 0)
        return ErrCannotOpen;
    const int handle = takeForWriting(fd, path, fileType, numberOfSignals);
    if (handle < 0)
        ::close(fd);
    return handle;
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

int setRecordDuration(int handle, int seconds)
{
    if (seconds < 1 || seconds > MaxRecordSeconds)
        return ErrGeneric;
    return setRecordDurationUnits(handle, std::int64_t(seconds) * TimeUnitsPerSecond);
}

int setRecordDurationUnits(int handle, std::int64_t units)
{
    WriteHandle* h = writeHandle(handle);
    if (!h || h->headerWritten || h->failed || units < 1 || units > MaxRecordSeconds * TimeUnitsPerSecond)
        return ErrGeneric;
    // The header states it in 8 characters: a duration that needs more would be stated wrongly.
    char text[32];
    if (printDuration(units, text) > 8)
        return ErrGeneric;
    h->recordUnits = units;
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
    s.conversion.toDigital(samples, s.samplesPerRecord, h.bdf ? 3 : 2, recordBeingBuilt(h) + s.byteOffset);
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
        if (!emitRecord(*h, false))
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
    return emitRecord(*h, false) ? 0 : ErrGeneric;
}

int writePhysicalRecordFloat(int handle, const float* samples, bool negate, bool hold)
{
    WriteHandle* h = writeHandle(handle);
    if (!samples || (h && h->nextSignal != 0))
        return ErrGeneric;
    const int code = readyForSamples(h);
    if (code != 0)
        return code;
    unsigned char* record = recordBeingBuilt(*h);
    const int width = h->bdf ? 3 : 2;
    for (const WriteSignal& s : h->signals) {
        s.conversion.toDigital(samples, s.samplesPerRecord, width, record + s.byteOffset, negate);
        samples += s.samplesPerRecord;
    }
    return emitRecord(*h, hold) ? 0 : ErrGeneric;
}

int writeHeldRecords(int handle)
{
    WriteHandle* h = writeHandle(handle);
    if (!h)
        return ErrGeneric;
    if (h->failed)
        return ErrWriteFailed;
    return writeHeld(*h) ? 0 : ErrGeneric;
}

int heldRecords(int handle)
{
    WriteHandle* h = writeHandle(handle);
    return h ? h->held : ErrGeneric;
}

int writeErrorNumber(int handle)
{
    WriteHandle* h = writeHandle(handle);
    return h && h->failed ? h->writeError : 0;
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
        if (!writeHeld(h))
            h.failed = true;
        // Never a record of invented samples for annotations: what finds no room is handed back.
        if (!h.failed)
            placePendingInWrittenRecords(h);
        if (!h.failed && !patchRecordCount(h))
            failWrite(h);
    }
    if (h.failed) {
        // Cut a partly written record away so that the file holds whole records only.
        if (h.headerWritten) {
            beforeFileChange();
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

} // namespace EdfFileLibrary
