#pragma once

// Steps shared by the files of the writing half: the header (edflibwriteheader.cpp), the records
// (edflibwrite.cpp) and the annotations (edflibwriteannotations.cpp).

#include "edflibinternal.h"

#include <cstddef>
#include <cstdint>

namespace EdfFileLibrary::detail {

// Header.
int writeHeader(WriteHandle& h);
int headerChanged(WriteHandle& h);
void appendInteger(std::string& out, long long value, std::size_t width);
void copyTrimmed(char* target, std::size_t width, const char* text);

// Annotations.
int buildTimeKeeping(std::int64_t index, unsigned char* out);
int packPending(const WriteHandle& h, std::size_t skip, unsigned char* signal, int used, std::size_t& taken,
                std::int64_t before);
void takePacked(WriteHandle& h, std::size_t taken);
void placePendingInWrittenRecords(WriteHandle& h);

// The shortest TAL ("+0" 0x14 one character 0x14 0x00): a record with less room left takes none.
constexpr int MinTalBytes = 6;

// A record lasts one second, in the 0.1-ms units of annotation onsets.
constexpr std::int64_t RecordTenthsOfMs = 10000;

} // namespace EdfFileLibrary::detail
