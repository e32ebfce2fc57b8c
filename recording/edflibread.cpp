#include "edflibreadinternal.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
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

namespace detail {

unsigned readThreads(std::int64_t bytes)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::int64_t byBytes = std::max<std::int64_t>(1, bytes / MinBytesPerThread);
    return static_cast<unsigned>(std::min<std::int64_t>({byBytes, cores, MaxReadThreads}));
}

bool runParts(unsigned parts, const std::function<bool(unsigned)>& part)
{
    std::atomic<bool> ok {true};
    std::vector<std::thread> helpers;
    helpers.reserve(parts);
    // Every thread started is joined, also when a part on the caller's thread throws.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner()
        {
            for (std::thread& t : threads)
                t.join();
        }
    } joiner {helpers};
    for (unsigned k = 1; k < parts; ++k) {
        try {
            helpers.emplace_back([&part, &ok, k] {
                // An exception must not end the program from a thread of ours: the part fails.
                try {
                    if (!part(k))
                        ok = false;
                } catch (...) {
                    ok = false;
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the caller does that part itself.
            if (!part(k))
                ok = false;
        }
    }
    const bool first = part(0);
    for (std::thread& t : helpers)
        t.join();
    helpers.clear();
    return first && ok;
}

} // namespace detail

namespace {

// Output of a big read is mostly fresh memory: its pages are made in one call instead of one fault
// each as the samples arrive (a hint; kernels without it fault as usual).
void prepareOutput(float* values, std::int64_t n)
{
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t Page = 4096;
    if (n * static_cast<std::int64_t>(sizeof(float)) < (1 << 20))
        return;
    const auto from = (reinterpret_cast<std::uintptr_t>(values) + Page - 1) & ~(Page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(values + n) & ~(Page - 1);
    if (to > from)
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)values;
    (void)n;
#endif
}

// What one pass over the records reads: the signals wanted and the span of a record that holds them.
struct FloatPass {
    const ReadHandle* h = nullptr;
    const int* which = nullptr;
    int count = 0;
    float* const* out = nullptr;
    bool negate = false;
    int width = 2;
    std::int64_t perRecord = 0;
    std::int64_t spanBegin = 0;
    std::int64_t spanBytes = 0;
    std::int64_t runRecords = 1;
    std::int64_t base = 0; // the sample that goes to out[i][0]

    const ReadSignal& signalAt(int i) const
    {
        return h->signals[static_cast<std::size_t>(h->ordinary[static_cast<std::size_t>(which[i])])];
    }

    // Samples [begin, end) of every signal wanted, run of records by run of records.
    bool run(std::int64_t begin, std::int64_t end, std::vector<unsigned char>& scratch) const
    {
        for (int i = 0; i < count; ++i)
            prepareOutput(out[i] + (begin - base), end - begin);
        std::int64_t pos = begin;
        while (pos < end) {
            const std::int64_t first = pos / perRecord;
            const std::int64_t within = pos % perRecord;
            const std::int64_t last = std::min((end - 1) / perRecord, first + runRecords - 1);
            const auto bytes = static_cast<std::size_t>((last - first) * h->recordSize + spanBytes);
            if (scratch.size() < bytes)
                scratch.resize(bytes);
            if (!readAllAt(h->fd, scratch.data(), bytes, h->headerSize + first * h->recordSize + spanBegin))
                return false;
            for (std::int64_t record = first; record <= last; ++record) {
                const std::int64_t from = record == first ? within : 0;
                const std::int64_t to = record == last ? std::min(perRecord, end - last * perRecord) : perRecord;
                const std::int64_t recordAt = (record - first) * h->recordSize - spanBegin + from * width;
                for (int i = 0; i < count; ++i) {
                    const ReadSignal& s = signalAt(i);
                    s.conversion.toPhysical(scratch.data() + recordAt + s.byteOffset, to - from, width,
                                            out[i] + (pos - base), negate);
                }
                pos += to - from;
            }
        }
        return true;
    }
};

} // namespace

std::int64_t readPhysicalSamplesFloat(int handle, const int* which, int count, std::int64_t start, std::int64_t n,
                                      float* const* out, bool negate)
{
    ReadHandle* h = readHandle(handle);
    if (!h || !which || !out || count < 1 || start < 0 || n < 0)
        return ErrGeneric;
    FloatPass pass;
    pass.h = h;
    pass.which = which;
    pass.count = count;
    pass.out = out;
    pass.negate = negate;
    pass.width = h->bdf ? 3 : 2;
    pass.base = start;
    // The bytes of a record from the first signal wanted to the end of the last: a run of records
    // is read as one span, whatever lies between.
    std::int64_t spanBegin = h->recordSize;
    std::int64_t spanEnd = 0;
    for (int i = 0; i < count; ++i) {
        if (which[i] < 0 || which[i] >= static_cast<int>(h->ordinary.size()) || !out[i])
            return ErrGeneric;
        const ReadSignal& s = pass.signalAt(i);
        if (i > 0 && s.samplesPerRecord != pass.perRecord)
            return ErrGeneric;
        pass.perRecord = s.samplesPerRecord;
        spanBegin = std::min(spanBegin, s.byteOffset);
        spanEnd = std::max(spanEnd, s.byteOffset + pass.perRecord * pass.width);
    }
    const std::int64_t total = pass.perRecord * h->records;
    if (start >= total)
        return 0;
    const std::int64_t end = start + std::min(n, total - start);
    pass.spanBegin = spanBegin;
    pass.spanBytes = spanEnd - spanBegin;
    pass.runRecords = recordsPerRead(*h, pass.spanBytes);

    // Parts of whole records (the first and last may start or end within one).
    const std::int64_t records = (end - 1) / pass.perRecord - start / pass.perRecord + 1;
    const unsigned parts = readThreads(records * h->recordSize);
    std::vector<std::int64_t> bounds(parts + 1, end);
    bounds[0] = start;
    for (unsigned k = 1; k < parts; ++k)
        bounds[k] = std::max(start, (start / pass.perRecord + records * k / parts) * pass.perRecord);
    const bool ok = runParts(parts, [&](unsigned k) {
        if (k == 0)
            return pass.run(bounds[0], bounds[1], h->scratch);
        std::vector<unsigned char> scratch;
        return pass.run(bounds[k], bounds[k + 1], scratch);
    });
    return ok ? end - start : ErrGeneric;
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
