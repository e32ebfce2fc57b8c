// Writing: a file opened for writing, its signal settings (checked), and its records, each written
// whole with the header's record count kept current.

#include "edflibwriteinternal.h"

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

int writePhysicalRecordFloat(int handle, const float* samples, bool negate)
{
    WriteHandle* h = writeHandle(handle);
    if (!samples || (h && h->nextSignal != 0))
        return ErrGeneric;
    const int code = readyForSamples(h);
    if (code != 0)
        return code;
    for (const WriteSignal& s : h->signals) {
        s.conversion.toDigital(samples, s.samplesPerRecord, h->bdf ? 3 : 2, h->record.data() + s.byteOffset, negate);
        samples += s.samplesPerRecord;
    }
    return emitRecord(*h) ? 0 : ErrGeneric;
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

} // namespace EdfFileLibrary
