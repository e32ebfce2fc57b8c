// Annotations of a file being written: the queue in onset order, the TALs that carry them in the
// records' annotation signal, and the room left in written records that takes what is queued at close.

#include "edflibwriteinternal.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace EdfFileLibrary {

namespace detail {

namespace {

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


} // namespace

int printDuration(std::int64_t units, char* out)
{
    int len = printInteger(units / TimeUnitsPerSecond, out);
    std::int64_t rest = units % TimeUnitsPerSecond;
    if (rest != 0) {
        int digits = 7;
        while (rest % 10 == 0) {
            rest /= 10;
            --digits;
        }
        len += std::snprintf(out + len, 10, ".%0*lld", digits, static_cast<long long>(rest));
    }
    return len;
}

// The time-keeping TAL of record `index` at the start of `out` (the annotation signal's bytes, the
// rest zeroed); its length.
int buildTimeKeeping(const WriteHandle& h, std::int64_t index, unsigned char* out)
{
    char* p = reinterpret_cast<char*>(out);
    std::memset(out, 0, static_cast<std::size_t>(h.annotationBytes));
    int len = 0;
    p[len++] = '+';
    len += printDuration(index * h.recordUnits, p + len);
    p[len++] = 0x14;
    p[len++] = 0x14;
    p[len++] = 0;
    return len;
}

// The longest TAL: onset and duration of up to 8 digits with ".dddd", the longest text, separators.
constexpr int MaxTalBytes = 14 + 14 + 1 + AnnotationTextBytes + 2;

namespace {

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


} // namespace

// Copies queued annotations, in onset order, after the first `skip` (carried by held records) into
// `signal` after its first `used` bytes for as long as they fit (a TAL list holds many); the bytes used
// then, and in `taken` how many were copied. The order is kept: the first one that does not fit stops
// the packing, and so does the first whose onset is `before` or later: an annotation given ahead of the
// samples waits for its own record, so that a file that ends first never carries an onset past its end
// (close places those at its last sample). They leave the queue only once their record is on disk
// (takePacked), so a failed write hands them back at close.
int packPending(const WriteHandle& h, std::size_t skip, unsigned char* signal, int used, std::size_t& taken,
                std::int64_t before)
{
    char tal[MaxTalBytes + 16];
    taken = 0;
    for (auto it = h.pending.begin() + static_cast<std::ptrdiff_t>(skip); it != h.pending.end(); ++it) {
        const PendingAnnotation& a = *it;
        if (a.onset >= before)
            break;
        const int length = formatTal(a, tal);
        if (used + length > h.annotationBytes)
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


// Places the annotations still queued in the room left in records already written, oldest records
// first, so that the file holds them in onset order and an interrupted copy keeps as many as it can.
void placePendingInWrittenRecords(WriteHandle& h)
{
    std::vector<unsigned char> buffer(static_cast<std::size_t>(h.annotationBytes));
    unsigned char* signal = buffer.data();
    for (std::size_t i = 0; i < h.room.size(); ++i) {
        const RecordRoom& r = h.room.at(i);
        if (h.pending.empty() || h.failed)
            return;
        std::size_t taken = 0;
        const int used = packPending(h, 0, signal, r.used, taken, std::numeric_limits<std::int64_t>::max());
        if (used == r.used)
            continue;
        const std::int64_t offset = h.headerSize + r.record * h.recordSize + h.signalBytes + r.used;
        if (!writeAllAt(h.fd, signal + r.used, static_cast<std::size_t>(used - r.used), offset))
            failWrite(h);
        else
            takePacked(h, taken);
    }
}

} // namespace detail

using namespace detail;

int queuedAnnotations(int handle)
{
    const WriteHandle* h = writeHandle(handle);
    return h ? static_cast<int>(h->pending.size()) : ErrGeneric;
}

int placeLateAnnotationsAtEnd(int handle, std::vector<edf_write_annotation_struct>* moved)
{
    WriteHandle* h = writeHandle(handle);
    if (!h)
        return ErrGeneric;
    const std::int64_t records = h->records + h->held;
    if (h->failed || records <= 0 || h->signals.empty())
        return 0;
    int samplesPerRecord = 1;
    for (const WriteSignal& s : h->signals)
        samplesPerRecord = std::max(samplesPerRecord, s.samplesPerRecord);
    // The last sample of the fastest signal, rounded down to the 0.1-ms grid: inside the last record.
    const std::int64_t end = recordsEndTenthsOfMs(*h, records);
    const std::int64_t lastSample =
        (records * h->recordUnits - (h->recordUnits + samplesPerRecord - 1) / samplesPerRecord) / UnitsPerTenthOfMs;
    int count = 0;
    for (auto it = h->pending.begin() + static_cast<std::ptrdiff_t>(h->heldTaken); it != h->pending.end(); ++it) {
        if (it->onset < end)
            continue;
        if (moved)
            moved->push_back(*it);
        it->onset = lastSample;
        if (it->duration > 0)
            it->duration = 0;
        ++count;
    }
    if (count > 0)
        std::stable_sort(h->pending.begin() + static_cast<std::ptrdiff_t>(h->heldTaken), h->pending.end(),
                         [](const PendingAnnotation& a, const PendingAnnotation& b) { return a.onset < b.onset; });
    return count;
}

int writeAnnotation(int handle, std::int64_t onset, std::int64_t duration, const char* text)
{
    return text ? writeAnnotation(handle, onset, duration, text, std::strlen(text)) : ErrGeneric;
}

int writeAnnotation(int handle, std::int64_t onset, std::int64_t duration, const char* text, std::size_t length)
{
    // Onsets and durations below 10^8 s keep every TAL within MaxTalBytes.
    constexpr std::int64_t limit = 1000000000000LL;
    WriteHandle* h = writeHandle(handle);
    if (!h || onset < 0 || onset >= limit || duration >= limit || (!text && length > 0)
        || h->pending.size() >= static_cast<std::size_t>(MaxPendingAnnotations))
        return ErrGeneric;
    PendingAnnotation a;
    a.onset = onset;
    a.duration = duration < 0 ? -1 : duration;
    // A TAL carries no byte below 0x20: NUL ends it, 0x14 and 0x15 part its fields, and the others
    // are no text. Each becomes "." (one byte for one, so the rest of the text stays whole), then the
    // text is cut to AnnotationTextBytes on a character's edge.
    char bytes[AnnotationTextBytes + 2];
    const std::size_t taken = std::min<std::size_t>(length, AnnotationTextBytes + 1);
    for (std::size_t i = 0; i < taken; ++i)
        bytes[i] = static_cast<unsigned char>(text[i]) < 0x20 ? '.' : text[i];
    bytes[taken] = 0;
    const int cut = utf8CutLength(bytes, AnnotationTextBytes);
    std::memcpy(a.text, bytes, static_cast<std::size_t>(cut));
    a.text[cut] = 0;
    // Usually the latest onset: the search from the end is short. Those carried by held records keep
    // their places: an earlier onset goes into the next record, as it would once they are on disk.
    auto at = h->pending.end();
    const auto first = h->pending.begin() + static_cast<std::ptrdiff_t>(h->heldTaken);
    while (at != first && std::prev(at)->onset > onset)
        --at;
    h->pending.insert(at, a);
    return 0;
}

} // namespace EdfFileLibrary
