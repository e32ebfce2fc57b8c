#pragma once

// EDF+/BDF+ file library: a table of up to 64 open files, written and read
// through integer handles. Results are 0 (or a handle, a count) on success and
// a negative code on failure; the codes are the named constants below.
// Opening and closing are thread-safe; one handle is used by one thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace EdfFileLibrary {

constexpr int MaxOpenFiles = 64;
constexpr int MaxSignals = 640;
// Room for the time-keeping TAL and four annotations of the longest text (about 71 bytes each) in every
// second of a record; the annotation signal of a one-second record is 150 samples in EDF+, 100 in BDF+.
// A record of another length has as much a second, rounded up to whole samples.
constexpr int AnnotationBytesPerRecord = 300;
// The longest record the library writes. The recording writer keeps records at most one second long
// (fractions of a second where the rate needs them), since a crash loses the record being filled.
constexpr int MaxRecordSeconds = 100;
constexpr int AnnotationTextBytes = 40;
constexpr int MaxPathBytes = 1023;
constexpr std::int64_t TimeUnitsPerSecond = 10000000; // 100-ns units
constexpr std::int64_t MaxHeldAnnotations = 100000;   // reader keeps no more than this
constexpr int MaxPendingAnnotations = 10000;          // writer queue bound
constexpr int MaxHeldRecordBytes = 262144;            // records a writer holds back in memory, at most

// The bytes of a record's annotation signal for records of `recordUnits` (100-ns units):
// AnnotationBytesPerRecord a second, rounded up to whole samples of both widths (6 bytes).
constexpr std::int64_t annotationSignalBytes(std::int64_t recordUnits)
{
    return (AnnotationBytesPerRecord * recordUnits + 6 * TimeUnitsPerSecond - 1) / (6 * TimeUnitsPerSecond) * 6;
}

enum FileType { FileEDF = 0, FileEDFPlus = 1, FileBDF = 2, FileBDFPlus = 3 };

// Error codes.
constexpr int ErrGeneric = -1;           // bad handle/mode, refused value, failed write
constexpr int ErrCannotOpen = -2;        // file cannot be created or opened (or exists already)
constexpr int ErrFormat = -3;            // header, annotation signal or size breaks the rules
constexpr int ErrTooManyFiles = -4;
constexpr int ErrShortHeader = -5;
constexpr int ErrAlreadyOpen = -6;
constexpr int ErrFileType = -7;
constexpr int ErrSignalCount = -9;
constexpr int ErrDiscontinuous = -10;
constexpr int ErrAnnotationMode = -11;
constexpr int ErrHeaderNegativeSignals = -20;
constexpr int ErrHeaderTooManySignals = -21;
constexpr int ErrHeaderSamplesPerRecord = -22;
constexpr int ErrHeaderDigitalEqual = -23;
constexpr int ErrHeaderDigitalReversed = -24;
constexpr int ErrHeaderPhysicalEqual = -25;
constexpr int ErrHeaderRecordTooLarge = -26;
constexpr int ErrWriteFailed = -30;      // an earlier write failed; the handle writes nothing more

struct edf_signal_info_struct {
    char label[17];
    std::int64_t smp_in_file;
    double phys_max;
    double phys_min;
    int dig_max;
    int dig_min;
    int smp_in_datarecord;
    char physdimension[9];
    char prefilter[81];
    char transducer[81];
};

struct edf_file_info_struct {
    int handle;
    int filetype; // FileType, or the negative code after a failed open
    int edfsignals;
    std::int64_t file_duration; // 100-ns units
    int startdate_day;
    int startdate_month;
    int startdate_year;
    std::int64_t starttime_subsecond; // 100-ns units
    int starttime_second;
    int starttime_minute;
    int starttime_hour;
    char patient[81];
    char recording[81];
    char patientcode[81];
    char gender[16];
    char birthdate[16];
    char patient_name[81];
    char patient_additional[81];
    char admincode[81];
    char technician[81];
    char equipment[81];
    char recording_additional[81];
    std::int64_t datarecord_duration; // 100-ns units
    std::int64_t datarecords_in_file;
    std::int64_t annotations_in_file;
    edf_signal_info_struct signalparam[MaxSignals];
};

// An annotation given to a writing handle: onset and duration in 0.1-ms units (duration below 0: none).
struct edf_write_annotation_struct {
    std::int64_t onset = 0;
    std::int64_t duration = -1;
    char text[AnnotationTextBytes + 1] = {};
};

struct edf_annotation_struct {
    std::int64_t onset; // 100-ns units from the file start, sub-second start offset taken off
    char duration[16];
    char annotation[513];
};

// Writing.
int openForWriting(const char* path, int fileType, int numberOfSignals);
// The same for a file the caller has created (`fd`, taken over: closed by closeFile, or here when the
// open fails); `path` names it for the table of open files.
int openForWritingDescriptor(int fd, const char* path, int fileType, int numberOfSignals);
// Writes the header now, with a record count of 0, so that the file is a valid recording of no
// records from this moment. The signal settings are fixed from here on; the identification fields
// stay settable (the header is rewritten), the start date and time until the first record.
int writeHeaderNow(int handle);
int setSignalLabel(int handle, int signal, const char* label);
int setPhysicalDimension(int handle, int signal, const char* dimension);
int setPhysicalMaximum(int handle, int signal, double value);
int setPhysicalMinimum(int handle, int signal, double value);
int setDigitalMaximum(int handle, int signal, int value);
int setDigitalMinimum(int handle, int signal, int value);
int setSamplesPerRecord(int handle, int signal, int samples);
// The duration of every record in whole seconds, 1 (the default) to MaxRecordSeconds; before the header.
int setRecordDuration(int handle, int seconds);
// The same in 100-ns units, for a record that lasts a fraction of a second (0.994 s: 9940000). Refused
// when the header's 8-character field cannot state it exactly (more than 8 characters as a decimal).
int setRecordDurationUnits(int handle, std::int64_t units);
int setPrefilter(int handle, int signal, const char* prefilter);
int setPatientName(int handle, const char* text);
int setPatientCode(int handle, const char* text);
int setPatientAdditional(int handle, const char* text);
int setEquipment(int handle, const char* text);
int setGender(int handle, int gender);
int setBirthdate(int handle, int year, int month, int day);
int setStartDateTime(int handle, int year, int month, int day, int hour, int minute, int second);
int writePhysicalSamples(int handle, const double* samples);
// A whole record at once: the samples of every signal in turn (each signal's samples per record),
// given when no signal of the record has been written yet. The same bytes as one
// writePhysicalSamples call per signal.
int writePhysicalRecord(int handle, const double* samples);
// The same from floats, each taken as the double it is (negated when `negate`): the bytes
// writePhysicalRecord writes for those doubles. With `hold`, the record may stay in memory (up to
// MaxHeldRecordBytes of records) to go out with later ones: one write of them all and one of the
// record count. A record written without `hold`, writeHeldRecords and closeFile write what is held.
int writePhysicalRecordFloat(int handle, const float* samples, bool negate, bool hold = false);
int writeHeldRecords(int handle);
int heldRecords(int handle);
// Queues an annotation (0.1-ms units); every record written takes as many queued annotations as its
// annotation signal holds, in onset order. Close places what is left in the free room of records already
// written; it never adds a record.
// The text is UTF-8; every byte below 0x20 (NUL, the TAL separators 0x14 and 0x15, other control bytes)
// becomes ".", and the first AnnotationTextBytes bytes (cut on a character's edge) are kept.
int writeAnnotation(int handle, std::int64_t onset, std::int64_t duration, const char* text);
// The same for `length` bytes that may hold NUL: the text after a NUL is kept too.
int writeAnnotation(int handle, std::int64_t onset, std::int64_t duration, const char* text, std::size_t length);
// Annotations queued and not yet carried by a record (writeAnnotation refuses more than
// MaxPendingAnnotations).
int queuedAnnotations(int handle);
// Annotations queued with an onset at or past the end of the records written (held ones included) are
// placed at the last sample instead, their duration cut to 0, so that readers keep them; `moved` (when
// given) receives them as they were. Called before closeFile, whose left-over room then takes them.
// Their number, or a negative code.
int placeLateAnnotationsAtEnd(int handle, std::vector<edf_write_annotation_struct>* moved = nullptr);
// Why writing failed: the errno of the first write that failed (ENOSPC, EFBIG, EIO, ...), 0 while none
// has, or when the write stopped without an error (it took no byte).
int writeErrorNumber(int handle);
// Records on disk (and counted in the header), held ones not included.
std::int64_t recordsWritten(int handle);

// Reading.
int openForReading(const char* path, edf_file_info_struct* out, int annotationMode);
int readPhysicalSamples(int handle, int signal, int n, double* out);
// Samples [start, start + n) of several ordinary signals in one pass over the records, as floats
// (negated when `negate`; the same values as readPhysicalSamples gives, negated and rounded once):
// out[i] receives those of signal which[i]. The signals share one number of samples per record.
// The signals' read positions do not move. The samples read per signal (fewer at the end of the
// file) or a negative code.
std::int64_t readPhysicalSamplesFloat(int handle, const int* which, int count, std::int64_t start, std::int64_t n,
                                      float* const* out, bool negate);
std::int64_t seek(int handle, int signal, std::int64_t offset, int whence);
int annotationAt(int handle, int n, edf_annotation_struct* out);

// What the first 256 bytes of an EDF or BDF file (the fixed part of its header) say about its length,
// read from those bytes alone: enough to tell how much signal a file holds without opening it.
struct FixedHeader {
    bool bdf = false;
    int signalCount = 0;             // the annotation signals included
    int headerSize = 0;              // bytes before the first record
    std::int64_t records = -1;       // -1: not counted (a writer left the file without closing it)
    std::int64_t recordDuration = 0; // 100-ns units
};
// False when those bytes break the format; `bytes` holds at least 256.
bool parseFixedHeader(const char* bytes, FixedHeader* out);

// Both. For a writing handle, `unstored` (when given) receives the annotations that found no room in
// the file, in onset order: the caller keeps them elsewhere.
int closeFile(int handle, std::vector<edf_write_annotation_struct>* unstored = nullptr);
int openFileCount();

// For crash tests: `observer` is called before every change the library makes to a file it writes
// (a write, a cut) and before every step of the recordings' journal (RecordingJournal), on the
// thread that makes it; a test ends its process there to leave the files as a crash would. Null: none.
using FileChangeObserver = void (*)();
void setFileChangeObserver(FileChangeObserver observer);
// Calls the observer, if any.
void beforeFileChange();

// Text conversions of the file format, locale-independent.
void latin1ToAscii(char* text, int count);
int formatReal(double value, char out[9]);          // 8 characters + NUL; returns the length before padding
int printInteger(long long value, char* out);       // decimal, NUL-terminated; returns the length
void trimSpaces(char* text);
int utf8CutLength(const char* text, int maxBytes);  // longest prefix of at most maxBytes that ends on a character boundary
bool parseInteger(const char* field, int width, long long* value);
bool parseReal(const char* field, int width, double* value);
bool parseTimeUnits(const char* text, int length, std::int64_t* value);

} // namespace EdfFileLibrary
