// The annotation signals of a file being read: every TAL checked, the annotations held (up to a bound)
// and the records' start times checked against the record duration.

#include "edflibreadinternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace EdfFileLibrary::detail {

namespace {

bool validTime(const char* p, int n)
{
    if (n < 2 || (p[0] != '+' && p[0] != '-') || p[1] == '.' || p[n - 1] == '.')
        return false;
    int dots = 0;
    for (int i = 1; i < n; ++i) {
        if (p[i] == '.')
            ++dots;
        else if (p[i] < '0' || p[i] > '9')
            return false;
    }
    return dots <= 1;
}

bool validDuration(const char* p, int n)
{
    if (n < 1 || p[0] == '.' || p[n - 1] == '.')
        return false;
    int dots = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] == '.')
            ++dots;
        else if (p[i] < '0' || p[i] > '9')
            return false;
    }
    return dots <= 1;
}

// Scans the TALs of one annotation signal. `skipFirstText` drops the time-keeping text.
bool scanTals(std::vector<HeldAnnotation>& held, const char* b, int size, bool skipFirstText, int mode,
              bool singleSignal, std::int64_t subsecond)
{
    int pos = 0;
    bool firstText = skipFirstText;
    while (pos < size) {
        if (b[pos] == 0) {
            for (int i = pos; i < size; ++i) {
                if (b[i] != 0)
                    return false;
            }
            return true;
        }
        const int onsetBegin = pos;
        while (pos < size && b[pos] != 0x14 && b[pos] != 0x15 && b[pos] != 0)
            ++pos;
        if (pos >= size || b[pos] == 0 || !validTime(b + onsetBegin, pos - onsetBegin))
            return false;
        std::int64_t onset = 0;
        if (!parseTimeUnits(b + onsetBegin, pos - onsetBegin, &onset))
            return false;
        char duration[16] = {};
        if (b[pos] == 0x15) {
            const int durationBegin = ++pos;
            while (pos < size && b[pos] != 0x14 && b[pos] != 0x15 && b[pos] != 0)
                ++pos;
            if (pos >= size || b[pos] != 0x14 || !validDuration(b + durationBegin, pos - durationBegin))
                return false;
            const int n = std::min(15, pos - durationBegin);
            copyField(duration, b + durationBegin, n);
        }
        ++pos; // the 0x14 after onset or duration
        bool endScan = false;
        while (true) {
            if (pos >= size)
                return false;
            if (b[pos] == 0) {
                ++pos;
                break;
            }
            const int textBegin = pos;
            while (pos < size && b[pos] != 0x14 && b[pos] != 0 && b[pos] != 0x15)
                ++pos;
            if (pos >= size || b[pos] != 0x14)
                return false;
            const int textLength = pos - textBegin;
            ++pos;
            if (firstText) {
                firstText = false;
                continue;
            }
            if (endScan)
                continue;
            if (static_cast<std::int64_t>(held.size()) < MaxHeldAnnotations) {
                HeldAnnotation a;
                a.onset = onset - subsecond;
                std::memcpy(a.duration, duration, sizeof duration);
                a.text.assign(b + textBegin, static_cast<std::size_t>(std::min(textLength, 512)));
                held.push_back(std::move(a));
            }
            if (mode == 1 && singleSignal && textLength >= 14 && std::memcmp(b + textBegin, "Recording ends", 14) == 0)
                endScan = true;
        }
        firstText = false;
        if (endScan)
            return true;
    }
    return true;
}

// The annotation signals of a run of records, checked and scanned.
struct AnnotationScan {
    const ReadHandle* h = nullptr;
    int mode = 0;
    int width = 2;
    int annotationCount = 0;
    std::int64_t spanBegin = 0;
    std::int64_t spanBytes = 0;
    std::int64_t runRecords = 1;
    std::int64_t subsecond = 0; // from record 0, which is scanned before any other

    // Records [begin, end): their annotations into `held`, the time-keeping onsets of the first and the
    // last in `firstOnset` and `lastOnset` (the records between them follow one another).
    bool run(std::int64_t begin, std::int64_t end, std::vector<HeldAnnotation>& held, std::int64_t& firstOnset,
             std::int64_t& lastOnset)
    {
        std::int64_t previous = 0;
        std::vector<char> bytes;
        for (std::int64_t runStart = begin; runStart < end; runStart += runRecords) {
            const std::int64_t inRun = std::min(runRecords, end - runStart);
            bytes.resize(static_cast<std::size_t>((inRun - 1) * h->recordSize + spanBytes));
            if (!readAllAt(h->fd, bytes.data(), bytes.size(), h->headerSize + runStart * h->recordSize + spanBegin))
                return false;
            for (std::int64_t k = 0; k < inRun; ++k) {
                const std::int64_t record = runStart + k;
                bool first = true;
                for (const ReadSignal& s : h->signals) {
                    if (!s.annotation)
                        continue;
                    const int size = s.samplesPerRecord * width;
                    const char* b = bytes.data() + k * h->recordSize + (s.byteOffset - spanBegin);
                    if (b[size - 1] != 0)
                        return false;
                    if (first) {
                        int stop = 0;
                        while (stop < size - 2 && b[stop] != 0x14)
                            ++stop;
                        if (stop >= size - 2 || b[stop + 1] != 0x14 || !validTime(b, stop))
                            return false;
                        std::int64_t onset = 0;
                        if (!parseTimeUnits(b, stop, &onset))
                            return false;
                        if (record == 0) {
                            if (onset < 0 || onset >= TimeUnitsPerSecond)
                                return false;
                            subsecond = onset;
                            if (mode == 0) {
                                firstOnset = lastOnset = onset;
                                return true;
                            }
                        } else if (record > begin && onset - previous != h->recordDuration) {
                            return false;
                        }
                        if (record == begin)
                            firstOnset = onset;
                        previous = onset;
                        lastOnset = onset;
                    }
                    if (!scanTals(held, b, size, first, mode, annotationCount == 1, subsecond))
                        return false;
                    first = false;
                }
            }
        }
        return true;
    }
};

} // namespace

int readAnnotationRecords(ReadHandle& h, int mode, std::int64_t* subsecond)
{
    AnnotationScan scan;
    scan.h = &h;
    scan.mode = mode;
    scan.width = h.bdf ? 3 : 2;
    // The bytes of a record from its first annotation signal to the end of its last.
    std::int64_t spanBegin = h.recordSize;
    std::int64_t spanEnd = 0;
    for (const ReadSignal& s : h.signals) {
        if (!s.annotation)
            continue;
        ++scan.annotationCount;
        spanBegin = std::min(spanBegin, s.byteOffset);
        spanEnd = std::max(spanEnd, s.byteOffset + static_cast<std::int64_t>(s.samplesPerRecord) * scan.width);
    }
    if (scan.annotationCount == 0 || h.records == 0)
        return 0;
    scan.spanBegin = spanBegin;
    scan.spanBytes = spanEnd - spanBegin;
    scan.runRecords = recordsPerRead(h, scan.spanBytes);

    // Record 0 first: it gives the sub-second start every onset is taken from.
    std::int64_t firstOnset = 0;
    std::int64_t lastOnset = 0;
    if (!scan.run(0, 1, h.annotations, firstOnset, lastOnset))
        return ErrFormat;
    *subsecond = scan.subsecond;
    if (mode == 0 || h.records == 1)
        return 0;

    // The other records in parts, each part's annotations held apart and joined in record order.
    const std::int64_t rest = h.records - 1;
    const std::int64_t bytesRead = scan.runRecords > 1 ? rest * h.recordSize : rest * scan.spanBytes;
    const unsigned parts = static_cast<unsigned>(std::min<std::int64_t>(readThreads(bytesRead), rest));
    std::vector<std::int64_t> bounds(parts + 1);
    for (unsigned k = 0; k <= parts; ++k)
        bounds[k] = 1 + rest * k / parts;
    std::vector<std::vector<HeldAnnotation>> held(parts);
    std::vector<std::int64_t> firsts(parts, 0);
    std::vector<std::int64_t> lasts(parts, 0);
    if (!runParts(parts, [&](unsigned k) { return scan.run(bounds[k], bounds[k + 1], held[k], firsts[k], lasts[k]); }))
        return ErrFormat;
    for (unsigned k = 0; k < parts; ++k) {
        if (firsts[k] - (k == 0 ? lastOnset : lasts[k - 1]) != h.recordDuration)
            return ErrFormat;
        for (HeldAnnotation& a : held[k]) {
            if (static_cast<std::int64_t>(h.annotations.size()) >= MaxHeldAnnotations)
                break;
            h.annotations.push_back(std::move(a));
        }
    }
    return 0;
}

} // namespace EdfFileLibrary::detail
