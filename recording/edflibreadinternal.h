#pragma once

// Steps shared by the files of the reading half: the header checks (edflibreadheader.cpp), the
// annotation scan (edflibreadannotations.cpp) and the samples (edflibread.cpp).

#include "edflibinternal.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace EdfFileLibrary::detail {

struct HeaderResult {
    std::unique_ptr<ReadHandle> handle;
    bool discontinuous = false;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::string patient, recording;
};

// Checks every field of the header against the file's real size; the handle in `r` on success.
int checkHeader(int fd, std::int64_t fileSize, HeaderResult& r);
void decodePlusFields(const HeaderResult& r, edf_file_info_struct* out);
void copyField(char* out, const char* p, int n);

// Reads the annotation signals of every record (mode 0: only the first record's start time).
int readAnnotationRecords(ReadHandle& h, int mode, std::int64_t* subsecond);

// Records that one read call serves when it wants `wantedBytes` of each: several when the bytes
// of the other signals it then passes over cost less than calls of their own (a call costs about
// as much as copying 10-20 kB), up to a run that stays in the cache; otherwise one.
inline std::int64_t recordsPerRead(const ReadHandle& h, std::int64_t wantedBytes)
{
    constexpr std::int64_t MaxSkippedBytesPerRecord = 16384;
    constexpr std::int64_t MaxRunBytes = 262144;
    if (h.recordSize - wantedBytes > MaxSkippedBytesPerRecord)
        return 1;
    return std::max<std::int64_t>(1, MaxRunBytes / h.recordSize);
}

// A big read is shared among a few threads, each with its own part of the records: converting the
// samples, scanning the annotations and the first touch of fresh output pages (a recording loaded
// whole runs to hundreds of megabytes) take longer than copying the file from the cache, and all of
// them spread over cores. The caller waits for every part; the handle is still used by one thread.
constexpr std::int64_t MinBytesPerThread = 16 << 20;
constexpr unsigned MaxReadThreads = 4;

// The threads worth starting for a read of `bytes`.
unsigned readThreads(std::int64_t bytes);
// part(k) for every k below `parts`, part 0 on the caller's thread and the others on threads of their
// own (or the caller's when none can be started); true when every part gave true.
bool runParts(unsigned parts, const std::function<bool(unsigned)>& part);

} // namespace EdfFileLibrary::detail
