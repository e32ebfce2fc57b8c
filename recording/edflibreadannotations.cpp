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
bool scanTals(ReadHandle& h, const char* b, int size, bool skipFirstText, int mode, bool singleSignal,
              std::int64_t subsecond)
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
            if (static_cast<std::int64_t>(h.annotations.size()) < MaxHeldAnnotations) {
                HeldAnnotation a;
                a.onset = onset - subsecond;
                std::memcpy(a.duration, duration, sizeof duration);
                a.text.assign(b + textBegin, static_cast<std::size_t>(std::min(textLength, 512)));
                h.annotations.push_back(std::move(a));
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

} // namespace

int readAnnotationRecords(ReadHandle& h, int mode, std::int64_t* subsecond)
{
    const int width = h.bdf ? 3 : 2;
    int annotationCount = 0;
    // The bytes of a record from its first annotation signal to the end of its last.
    std::int64_t spanBegin = h.recordSize;
    std::int64_t spanEnd = 0;
    for (const ReadSignal& s : h.signals) {
        if (!s.annotation)
            continue;
        ++annotationCount;
        spanBegin = std::min(spanBegin, s.byteOffset);
        spanEnd = std::max(spanEnd, s.byteOffset + static_cast<std::int64_t>(s.samplesPerRecord) * width);
    }
    if (annotationCount == 0)
        return 0;
    const std::int64_t spanBytes = spanEnd - spanBegin;
    const std::int64_t runRecords = recordsPerRead(h, spanBytes);
    std::int64_t previous = 0;
    std::vector<char> bytes;
    for (std::int64_t runStart = 0; runStart < h.records; runStart += runRecords) {
        const std::int64_t inRun = std::min(runRecords, h.records - runStart);
        bytes.resize(static_cast<std::size_t>((inRun - 1) * h.recordSize + spanBytes));
        if (!readAllAt(h.fd, bytes.data(), bytes.size(), h.headerSize + runStart * h.recordSize + spanBegin))
            return ErrFormat;
        for (std::int64_t k = 0; k < inRun; ++k) {
            const std::int64_t record = runStart + k;
            bool first = true;
            for (const ReadSignal& s : h.signals) {
                if (!s.annotation)
                    continue;
                const int size = s.samplesPerRecord * width;
                const char* b = bytes.data() + k * h.recordSize + (s.byteOffset - spanBegin);
                if (b[size - 1] != 0)
                    return ErrFormat;
                if (first) {
                    int end = 0;
                    while (end < size - 2 && b[end] != 0x14)
                        ++end;
                    if (end >= size - 2 || b[end + 1] != 0x14 || !validTime(b, end))
                        return ErrFormat;
                    std::int64_t onset = 0;
                    if (!parseTimeUnits(b, end, &onset))
                        return ErrFormat;
                    if (record == 0) {
                        if (onset < 0 || onset >= TimeUnitsPerSecond)
                            return ErrFormat;
                        *subsecond = onset;
                        if (mode == 0)
                            return 0;
                    } else if (onset - previous != h.recordDuration) {
                        return ErrFormat;
                    }
                    previous = onset;
                }
                if (!scanTals(h, b, size, first, mode, annotationCount == 1, *subsecond))
                    return ErrFormat;
                first = false;
            }
        }
    }
    return 0;
}

} // namespace EdfFileLibrary::detail
