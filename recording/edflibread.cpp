#include "edflibreadinternal.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reading: a file opened (its header and annotations checked on the way in), the samples of a
// signal, and the annotations held.

namespace EdfFileLibrary {

using namespace detail;

int openForReading(const char* path, edf_file_info_struct* out, int annotationMode)
{
    if (!out)
        return ErrGeneric;
    if (annotationMode < 0 || annotationMode > 2) {
        out->filetype = ErrAnnotationMode;
        return ErrGeneric;
    }
    std::memset(out, 0, sizeof *out);
    auto fail = [out](int code) {
        out->filetype = code;
        return ErrGeneric;
    };
    if (!path)
        return fail(ErrCannotOpen);
    const std::string key(path);
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        if (openCount() >= MaxOpenFiles)
            return fail(ErrTooManyFiles);
        if (pathOpenLocked(key))
            return fail(ErrAlreadyOpen);
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(ErrCannotOpen);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(ErrCannotOpen);
    }
    HeaderResult r;
    int code = checkHeader(fd, static_cast<std::int64_t>(st.st_size), r);
    if (code == 0 && r.discontinuous)
        code = ErrDiscontinuous;
    std::int64_t subsecond = 0;
    if (code == 0 && r.handle->plus)
        code = readAnnotationRecords(*r.handle, annotationMode, &subsecond);
    std::int64_t duration = 0;
    if (code == 0 && __builtin_mul_overflow(r.handle->records, r.handle->recordDuration, &duration))
        code = ErrFormat;
    if (code != 0) {
        ::close(fd);
        return fail(code);
    }
    ReadHandle& h = *r.handle;
    h.path = key.size() > MaxPathBytes ? key.substr(0, MaxPathBytes) : key;
    for (int i = 0; i < static_cast<int>(h.signals.size()); ++i) {
        if (!h.signals[static_cast<std::size_t>(i)].annotation)
            h.ordinary.push_back(i);
    }
    h.position.assign(h.ordinary.size(), 0);

    out->filetype = h.bdf ? (h.plus ? FileBDFPlus : FileBDF) : (h.plus ? FileEDFPlus : FileEDF);
    out->edfsignals = static_cast<int>(h.ordinary.size());
    out->file_duration = duration;
    out->startdate_day = r.day;
    out->startdate_month = r.month;
    out->startdate_year = r.year;
    out->starttime_hour = r.hour;
    out->starttime_minute = r.minute;
    out->starttime_second = r.second;
    out->starttime_subsecond = subsecond;
    out->datarecord_duration = h.recordDuration;
    out->datarecords_in_file = h.records;
    out->annotations_in_file = static_cast<std::int64_t>(h.annotations.size());
    if (h.plus) {
        decodePlusFields(r, out);
    } else {
        copyField(out->patient, r.patient.data(), 80);
        copyField(out->recording, r.recording.data(), 80);
    }
    for (std::size_t k = 0; k < h.ordinary.size(); ++k) {
        const ReadSignal& s = h.signals[static_cast<std::size_t>(h.ordinary[k])];
        edf_signal_info_struct& o = out->signalparam[k];
        std::memcpy(o.label, s.label, sizeof o.label);
        o.smp_in_file = static_cast<std::int64_t>(s.samplesPerRecord) * h.records;
        o.phys_max = s.physMax;
        o.phys_min = s.physMin;
        o.dig_max = s.digMax;
        o.dig_min = s.digMin;
        o.smp_in_datarecord = s.samplesPerRecord;
        std::memcpy(o.physdimension, s.dimension, sizeof o.physdimension);
        std::memcpy(o.prefilter, s.prefilter, sizeof o.prefilter);
        std::memcpy(o.transducer, s.transducer, sizeof o.transducer);
    }

    std::lock_guard<std::mutex> lock(tableMutex());
    const int slot = freeSlotLocked();
    if (slot < 0 || openCount() >= MaxOpenFiles || pathOpenLocked(h.path)) {
        ::close(fd);
        std::memset(out, 0, sizeof *out);
        return fail(slot < 0 || openCount() >= MaxOpenFiles ? ErrTooManyFiles : ErrAlreadyOpen);
    }
    out->handle = slot;
    slots()[slot].reader = std::move(r.handle);
    ++openCount();
    return 0;
}

int readPhysicalSamples(int handle, int signal, int n, double* out)
{
    ReadHandle* h = readHandle(handle);
    if (!h || signal < 0 || signal >= static_cast<int>(h->ordinary.size()) || n < 0 || (n > 0 && !out))
        return ErrGeneric;
    if (n == 0)
        return 0;
    const ReadSignal& s = h->signals[static_cast<std::size_t>(h->ordinary[static_cast<std::size_t>(signal)])];
    std::int64_t& position = h->position[static_cast<std::size_t>(signal)];
    const std::int64_t total = static_cast<std::int64_t>(s.samplesPerRecord) * h->records;
    std::int64_t count = std::min<std::int64_t>(n, total - position);
    if (count <= 0)
        return 0;
    const int width = h->bdf ? 3 : 2;
    const std::int64_t perRecord = s.samplesPerRecord;
    const std::int64_t partBytes = perRecord * width;
    const std::int64_t runRecords = recordsPerRead(*h, partBytes);
    std::int64_t pos = position;
    std::int64_t done = 0;
    while (done < count) {
        // Records first..last (the first from `within`) in one call: from this signal's first
        // sample wanted to its last, the other signals' parts between them included.
        const std::int64_t first = pos / perRecord;
        const std::int64_t within = pos % perRecord;
        const std::int64_t last = std::min((pos + count - done - 1) / perRecord, first + runRecords - 1);
        const std::int64_t end = std::min((last + 1) * perRecord, pos + count - done);
        const std::int64_t begin = h->headerSize + first * h->recordSize + s.byteOffset + within * width;
        const std::int64_t stop = h->headerSize + last * h->recordSize + s.byteOffset + (end - last * perRecord) * width;
        const auto bytes = static_cast<std::size_t>(stop - begin);
        if (h->scratch.size() < bytes)
            h->scratch.resize(bytes);
        if (!readAllAt(h->fd, h->scratch.data(), bytes, begin))
            return ErrGeneric;
        const unsigned char* part = h->scratch.data();
        for (std::int64_t record = first; record <= last; ++record) {
            const std::int64_t from = record == first ? within : 0;
            const std::int64_t to = record == last ? end - last * perRecord : perRecord;
            s.conversion.toPhysical(part, to - from, width, out + done);
            done += to - from;
            if (record < last)
                part += (to - from) * width + (h->recordSize - partBytes);
        }
        pos = position + done;
    }
    position = pos;
    return static_cast<int>(count);
}

std::int64_t seek(int handle, int signal, std::int64_t offset, int whence)
{
    ReadHandle* h = readHandle(handle);
    if (!h || signal < 0 || signal >= static_cast<int>(h->ordinary.size()))
        return ErrGeneric;
    const ReadSignal& s = h->signals[static_cast<std::size_t>(h->ordinary[static_cast<std::size_t>(signal)])];
    const std::int64_t total = static_cast<std::int64_t>(s.samplesPerRecord) * h->records;
    std::int64_t& position = h->position[static_cast<std::size_t>(signal)];
    std::int64_t target = position;
    if (whence == 0)
        target = offset;
    else if (whence == 1 && __builtin_add_overflow(position, offset, &target))
        target = offset < 0 ? 0 : total;
    else if (whence == 2 && __builtin_add_overflow(total, offset, &target))
        target = offset < 0 ? 0 : total;
    position = std::clamp<std::int64_t>(target, 0, total);
    return position;
}

int annotationAt(int handle, int n, edf_annotation_struct* out)
{
    if (!out)
        return ErrGeneric;
    std::memset(out, 0, sizeof *out);
    ReadHandle* h = readHandle(handle);
    if (!h || n < 0 || n >= static_cast<int>(h->annotations.size()))
        return ErrGeneric;
    const HeldAnnotation& a = h->annotations[static_cast<std::size_t>(n)];
    out->onset = a.onset;
    for (int i = 0; i < 15 && a.duration[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(a.duration[i]);
        out->duration[i] = (c < 0x20 || c > 0x7E) ? '.' : static_cast<char>(c);
    }
    std::memcpy(out->annotation, a.text.data(), std::min<std::size_t>(a.text.size(), 512));
    return 0;
}

namespace detail {

void closeReadHandle(ReadHandle& h)
{
    ::close(h.fd);
}

} // namespace detail

} // namespace EdfFileLibrary
