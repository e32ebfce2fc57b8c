#pragma once

// Steps shared by the files of the writing half: the header (edflibwriteheader.cpp), the records
// (edflibwrite.cpp) and the annotations (edflibwriteannotations.cpp).

#include "edflibinternal.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace EdfFileLibrary::detail {

// A write failed: nothing more goes into the file. The first failure's errno is kept for the caller.
inline void failWrite(WriteHandle& h)
{
    if (!h.failed)
        h.writeError = errno;
    h.failed = true;
}

// Header.
int writeHeader(WriteHandle& h);
int headerChanged(WriteHandle& h);
void appendInteger(std::string& out, long long value, std::size_t width);
void copyTrimmed(char* target, std::size_t width, const char* text);

// Annotations.
int buildTimeKeeping(const WriteHandle& h, std::int64_t index, unsigned char* out);
int packPending(const WriteHandle& h, std::size_t skip, unsigned char* signal, int used, std::size_t& taken,
                std::int64_t before);
void takePacked(WriteHandle& h, std::size_t taken);
void placePendingInWrittenRecords(WriteHandle& h);

// The shortest TAL ("+0" 0x14 one character 0x14 0x00): a record with less room left takes none.
constexpr int MinTalBytes = 6;

// Annotation onsets are in 0.1-ms units, a record's duration in 100-ns units (WriteHandle::recordUnits).
constexpr std::int64_t UnitsPerTenthOfMs = TimeUnitsPerSecond / 10000;

// The end of the first `records` records in 0.1-ms units, rounded up: an onset below it lies inside them.
inline std::int64_t recordsEndTenthsOfMs(const WriteHandle& h, std::int64_t records)
{
    return (records * h.recordUnits + UnitsPerTenthOfMs - 1) / UnitsPerTenthOfMs;
}

// The decimal text of a duration in 100-ns units, seconds with the fraction's trailing zeros left out
// ("1", "0.994", "2.5"); its length.
int printDuration(std::int64_t units, char* out);

} // namespace EdfFileLibrary::detail
