#pragma once

// Steps shared by the files of the reading half: the header checks (edflibreadheader.cpp), the
// annotation scan (edflibreadannotations.cpp) and the samples (edflibread.cpp).

#include "edflibinternal.h"

#include <algorithm>
#include <cstdint>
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

} // namespace EdfFileLibrary::detail
