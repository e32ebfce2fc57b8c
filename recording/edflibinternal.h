#pragma once

// Handle state shared by the writing and reading halves of the EDF file library.

#include "edffilelibrary.h"
#include "edfsampleconversion.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace EdfFileLibrary::detail {

struct WriteSignal {
    char label[17] = {};
    char dimension[9] = {};
    double physMax = 0.0;
    double physMin = 0.0;
    int digMax = 0;
    int digMin = 0;
    char prefilter[81] = {};
    int samplesPerRecord = 0;
    double bitValue = 0.0;
    double offset = 0.0;
    SampleConversion conversion;
    int byteOffset = 0; // within a record
};

using PendingAnnotation = edf_write_annotation_struct;

// A written record whose annotation signal still has room after its first `used` bytes.
struct RecordRoom {
    std::int64_t record = 0;
    int used = 0;
};

// The most recent records with room left, oldest first, at most MaxPendingAnnotations of them (the
// oldest gives way to a new one). A ring whose storage is taken once: records come for as long as the
// recording runs, and a queue of them would allocate and free as it moves along.
class RecordRooms
{
public:
    void push(const RecordRoom& r)
    {
        if (m_items.size() < static_cast<std::size_t>(MaxPendingAnnotations)) {
            if (m_items.capacity() == 0)
                m_items.reserve(static_cast<std::size_t>(MaxPendingAnnotations));
            m_items.push_back(r);
            return;
        }
        m_items[m_first] = r;
        m_first = (m_first + 1) % m_items.size();
    }
    std::size_t size() const { return m_items.size(); }
    // The i-th oldest.
    const RecordRoom& at(std::size_t i) const { return m_items[(m_first + i) % m_items.size()]; }

private:
    std::vector<RecordRoom> m_items;
    std::size_t m_first = 0; // the oldest, once the ring is full
};

// A record built but held back in memory: its annotation signal's bytes used, and how many queued
// annotations it carries (they stay queued until it is on disk).
struct HeldRecord {
    int used = 0;
    std::size_t taken = 0;
};

struct WriteHandle {
    int fd = -1;
    std::string path;
    bool bdf = false;
    char patientCode[81] = {};
    char patientName[81] = {};
    char patientAdditional[81] = {};
    char gender = 0;          // 'M', 'F' or 0
    char birthdate[16] = {};  // dd.mm.yyyy or empty
    char equipment[81] = {};
    int startYear = 0, startMonth = 0, startDay = 0, startHour = 0, startMinute = 0, startSecond = 0;
    std::vector<WriteSignal> signals;
    std::int64_t records = 0;
    int nextSignal = 0;
    int headerSize = 0;
    int recordSize = 0;
    int signalBytes = 0; // bytes of the ordinary signals in a record
    std::int64_t recordUnits = TimeUnitsPerSecond; // a record's duration, 100-ns units
    int annotationBytes = AnnotationBytesPerRecord; // of the annotation signal in a record
    bool headerWritten = false;
    bool failed = false;
    int writeError = 0; // errno of the write that failed (0: none, or a write that took no byte)
    // The held records, then the one being built (signal by signal); written together at once.
    std::vector<unsigned char> record;
    std::vector<HeldRecord> heldRecords; // one per record slot
    int held = 0;                        // records held back, before the one being built
    std::size_t heldTaken = 0;           // queued annotations the held records carry
    std::deque<PendingAnnotation> pending; // in onset order (equal onsets in arrival order)
    RecordRooms room;                      // recent records with room left in their annotation signal
};

struct ReadSignal {
    char label[17] = {};
    bool annotation = false;
    char transducer[81] = {};
    char dimension[9] = {};
    double physMax = 0.0;
    double physMin = 0.0;
    int digMax = 0;
    int digMin = 0;
    char prefilter[81] = {};
    int samplesPerRecord = 0;
    std::int64_t byteOffset = 0;
    double bitValue = 0.0;
    double offset = 0.0;
    SampleConversion conversion;
};

struct HeldAnnotation {
    std::int64_t onset = 0;
    char duration[16] = {};
    std::string text;
};

struct ReadHandle {
    int fd = -1;
    std::string path;
    bool bdf = false;
    bool plus = false;
    int headerSize = 0;
    std::int64_t recordSize = 0;
    std::int64_t records = 0;
    std::int64_t recordDuration = 0;
    std::vector<ReadSignal> signals;
    std::vector<int> ordinary; // positions of the ordinary signals among all signals
    std::vector<std::int64_t> position; // per ordinary signal
    std::vector<HeldAnnotation> annotations;
    std::vector<unsigned char> scratch;
};

struct Slot {
    std::unique_ptr<WriteHandle> writer;
    std::unique_ptr<ReadHandle> reader;
    bool used() const { return writer || reader; }
};

std::mutex& tableMutex();
Slot* slots();
int& openCount();

// Under tableMutex(): the first free slot or -1; whether a path is open.
int freeSlotLocked();
bool pathOpenLocked(const std::string& path);

WriteHandle* writeHandle(int handle);
ReadHandle* readHandle(int handle);

int closeWriteHandle(WriteHandle& h, std::vector<edf_write_annotation_struct>* unstored);
void closeReadHandle(ReadHandle& h);

bool writeAllAt(int fd, const void* data, std::size_t size, std::int64_t offset);
// The same, giving in `written` the bytes written before an error stopped it.
bool writeAllAt(int fd, const void* data, std::size_t size, std::int64_t offset, std::size_t& written);
bool readAllAt(int fd, void* data, std::size_t size, std::int64_t offset);

} // namespace EdfFileLibrary::detail
