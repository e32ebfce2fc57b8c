#include "edflibinternal.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every number of a file's header is checked before it sizes or offsets
// anything: the file is outside input.

namespace EdfFileLibrary {

using namespace detail;

namespace {

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Records that one read call serves when it wants `wantedBytes` of each: several when the bytes
// of the other signals it then passes over cost less than calls of their own (a call costs about
// as much as copying 10-20 kB), up to a run that stays in the cache; otherwise one.
std::int64_t recordsPerRead(const ReadHandle& h, std::int64_t wantedBytes)
{
    constexpr std::int64_t MaxSkippedBytesPerRecord = 16384;
    constexpr std::int64_t MaxRunBytes = 262144;
    if (h.recordSize - wantedBytes > MaxSkippedBytesPerRecord)
        return 1;
    return std::max<std::int64_t>(1, MaxRunBytes / h.recordSize);
}

bool printable(const char* p, int n)
{
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

bool blank(const char* p, int n)
{
    for (int i = 0; i < n; ++i) {
        if (p[i] != ' ')
            return false;
    }
    return true;
}

bool digits2(const char* p, int* value)
{
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return false;
    *value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// "dd.mm.yy" / "hh.mm.ss"
bool threeNumbers(const char* p, int* a, int* b, int* c)
{
    return p[2] == '.' && p[5] == '.' && digits2(p, a) && digits2(p + 3, b) && digits2(p + 6, c);
}

// dd-MMM-yyyy at p (11 characters).
bool plusDate(const char* p, int* day, int* month, int* year)
{
    if (p[2] != '-' || p[6] != '-' || !digits2(p, day) || *day < 1 || *day > 31)
        return false;
    *month = 0;
    for (int i = 0; i < 12; ++i) {
        if (std::memcmp(p + 3, kMonths[i], 3) == 0)
            *month = i + 1;
    }
    int hi = 0;
    int lo = 0;
    if (*month == 0 || !digits2(p + 7, &hi) || !digits2(p + 9, &lo))
        return false;
    *year = hi * 100 + lo;
    return true;
}

void copyField(char* out, const char* p, int n)
{
    std::memcpy(out, p, static_cast<std::size_t>(n));
    out[n] = 0;
}

void copyTrimmedField(char* out, const char* p, int n)
{
    copyField(out, p, n);
    int end = n;
    while (end > 0 && out[end - 1] == ' ')
        --end;
    out[end] = 0;
}

// A subfield of an EDF+ identification: "X" means empty; "_" stands for a space.
void decodeSubfield(char* out, const std::string& text, bool keepX)
{
    std::string value = (!keepX && text == "X") ? std::string() : text;
    for (char& c : value) {
        if (c == '_')
            c = ' ';
    }
    copyField(out, value.data(), static_cast<int>(std::min<std::size_t>(value.size(), 80)));
}

struct HeaderResult {
    std::unique_ptr<ReadHandle> handle;
    bool discontinuous = false;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::string patient, recording;
};

bool checkPatientField(const char* f)
{
    const std::string field(f, 80);
    const std::size_t codeEnd = field.find(' ');
    if (codeEnd == std::string::npos || codeEnd == 0 || codeEnd > 72)
        return false;
    std::size_t p = codeEnd + 1;
    if (p + 2 > 80 || (field[p] != 'M' && field[p] != 'F' && field[p] != 'X') || field[p + 1] != ' ')
        return false;
    p += 2;
    if (p < 80 && field[p] == 'X') {
        if (p + 1 >= 80 || field[p + 1] != ' ')
            return false;
        p += 2;
    } else {
        int d = 0, m = 0, y = 0;
        if (p + 12 > 80 || !plusDate(field.data() + p, &d, &m, &y) || field[p + 11] != ' ' || codeEnd > 64)
            return false;
        p += 12;
    }
    return p < 80 && field[p] != ' ';
}

bool checkRecordingField(const char* f, const HeaderResult& r)
{
    const std::string field(f, 80);
    if (field.compare(0, 10, "Startdate ") != 0)
        return false;
    std::size_t p = 10;
    if (field[p] == 'X') {
        p += 1;
    } else {
        int d = 0, m = 0, y = 0;
        if (!plusDate(field.data() + p, &d, &m, &y))
            return false;
        if (d != r.day || m != r.month || y % 100 != r.year % 100 || y != r.year)
            return false;
        p += 11;
    }
    if (p + 1 >= 80 || field[p] != ' ' || field[p + 1] == ' ')
        return false;
    ++p;
    for (int subfield = 0; subfield < 2; ++subfield) {
        const std::size_t end = field.find(' ', p);
        if (end == std::string::npos || end >= 79 || end == p || field[end + 1] == ' ')
            return false;
        p = end + 1;
    }
    return true;
}

std::string nextSubfield(const std::string& field, std::size_t& p)
{
    std::size_t end = field.find(' ', p);
    if (end == std::string::npos)
        end = field.size();
    std::string text = field.substr(p, end - p);
    p = std::min(field.size(), end + 1);
    return text;
}

void decodePlusFields(const HeaderResult& r, edf_file_info_struct* out)
{
    std::string patient = r.patient;
    while (!patient.empty() && patient.back() == ' ')
        patient.pop_back();
    std::size_t p = 0;
    decodeSubfield(out->patientcode, nextSubfield(patient, p), false);
    const std::string sex = nextSubfield(patient, p);
    std::strcpy(out->gender, sex == "M" ? "Male" : sex == "F" ? "Female" : "");
    std::string birth = nextSubfield(patient, p);
    if (birth == "X") {
        out->birthdate[0] = 0;
    } else if (birth.size() == 11) {
        birth[2] = ' ';
        birth[6] = ' ';
        for (std::size_t i = 3; i < 6; ++i)
            birth[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(birth[i])));
        copyField(out->birthdate, birth.data(), 11);
    }
    decodeSubfield(out->patient_name, nextSubfield(patient, p), true);
    const std::string additional = p < patient.size() ? patient.substr(p) : std::string();
    copyField(out->patient_additional, additional.data(), static_cast<int>(std::min<std::size_t>(additional.size(), 80)));

    std::string recording = r.recording;
    while (!recording.empty() && recording.back() == ' ')
        recording.pop_back();
    p = 10;
    (void)nextSubfield(recording, p); // start date
    decodeSubfield(out->admincode, nextSubfield(recording, p), false);
    decodeSubfield(out->technician, nextSubfield(recording, p), false);
    decodeSubfield(out->equipment, nextSubfield(recording, p), false);
    const std::string rest = p < recording.size() ? recording.substr(p) : std::string();
    copyField(out->recording_additional, rest.data(), static_cast<int>(std::min<std::size_t>(rest.size(), 80)));
}

int checkHeader(int fd, std::int64_t fileSize, HeaderResult& r)
{
    char main[256];
    if (fileSize < 256 || !readAllAt(fd, main, sizeof main, 0))
        return ErrShortHeader;
    auto h = std::make_unique<ReadHandle>();
    h->fd = fd;
    if (static_cast<unsigned char>(main[0]) == 0xFF) {
        if (std::memcmp(main + 1, "BIOSEMI", 7) != 0)
            return ErrFormat;
        h->bdf = true;
    } else if (std::memcmp(main, "0       ", 8) != 0) {
        return ErrFormat;
    }
    if (!printable(main + 8, 160))
        return ErrFormat;
    r.patient.assign(main + 8, 80);
    r.recording.assign(main + 88, 80);
    if (!printable(main + 168, 16) || !threeNumbers(main + 168, &r.day, &r.month, &r.year)
        || !threeNumbers(main + 176, &r.hour, &r.minute, &r.second))
        return ErrFormat;
    if (r.day < 1 || r.day > 31 || r.month < 1 || r.month > 12 || r.hour > 23 || r.minute > 59 || r.second > 59)
        return ErrFormat;
    r.year += r.year < 85 ? 2000 : 1900;

    long long signals = 0;
    if (!parseInteger(main + 252, 4, &signals) || signals < 1 || signals > MaxSignals)
        return ErrFormat;
    const int n = static_cast<int>(signals);
    long long headerSize = 0;
    if (!parseInteger(main + 184, 8, &headerSize) || headerSize != (signals + 1) * 256)
        return ErrFormat;
    h->headerSize = static_cast<int>(headerSize);
    if (!printable(main + 192, 44))
        return ErrFormat;
    const char* plusC = h->bdf ? "BDF+C" : "EDF+C";
    const char* plusD = h->bdf ? "BDF+D" : "EDF+D";
    if (std::memcmp(main + 192, plusC, 5) == 0) {
        h->plus = true;
    } else if (std::memcmp(main + 192, plusD, 5) == 0) {
        h->plus = true;
        r.discontinuous = true;
    }
    long long records = 0;
    if (!parseInteger(main + 236, 8, &records) || records < -1)
        return ErrFormat;
    double durationValue = 0.0;
    if (!parseReal(main + 244, 8, &durationValue) || durationValue < -0.000001 || durationValue > 1e9)
        return ErrFormat;
    {
        int length = 0;
        const char* text = main + 244;
        if (*text == '+' || *text == '-')
            ++text, ++length;
        int end = length;
        while (end < 8 && main[244 + end] != ' ')
            ++end;
        std::int64_t units = 0;
        if (!parseTimeUnits(text, end - length, &units))
            units = static_cast<std::int64_t>(durationValue * static_cast<double>(TimeUnitsPerSecond));
        h->recordDuration = units < 0 ? -units : units;
    }

    if (fileSize < headerSize)
        return ErrShortHeader;
    std::vector<char> header(static_cast<std::size_t>(headerSize - 256));
    if (!readAllAt(fd, header.data(), header.size(), 256))
        return ErrShortHeader;
    const char* s = header.data();
    h->signals.resize(static_cast<std::size_t>(n));
    const char* annotationLabel = h->bdf ? "BDF Annotations " : "EDF Annotations ";
    int annotationSignals = 0;
    for (int i = 0; i < n; ++i) {
        ReadSignal& sig = h->signals[static_cast<std::size_t>(i)];
        const char* label = s + 16 * i;
        if (!printable(label, 16))
            return ErrFormat;
        copyField(sig.label, label, 16);
        if (h->plus && std::memcmp(label, annotationLabel, 16) == 0) {
            sig.annotation = true;
            ++annotationSignals;
        }
    }
    if (h->plus && annotationSignals == 0)
        return ErrFormat;
    if (h->recordDuration < 1 && annotationSignals != n)
        return ErrFormat;

    const int width = h->bdf ? 3 : 2;
    const long long digLow = h->bdf ? -8388608 : -32768;
    const long long digHigh = h->bdf ? 8388607 : 32767;
    const std::int64_t maxRecord = h->bdf ? 15728640 : 10485760;
    std::int64_t recordSize = 0;
    for (int i = 0; i < n; ++i) {
        ReadSignal& sig = h->signals[static_cast<std::size_t>(i)];
        const char* transducer = s + 16 * n + 80 * i;
        const char* dimension = s + 96 * n + 8 * i;
        const char* physMin = s + 104 * n + 8 * i;
        const char* physMax = s + 112 * n + 8 * i;
        const char* digMin = s + 120 * n + 8 * i;
        const char* digMax = s + 128 * n + 8 * i;
        const char* prefilter = s + 136 * n + 80 * i;
        const char* samples = s + 216 * n + 8 * i;
        const char* reserved = s + 224 * n + 32 * i;
        if (!printable(transducer, 80) || (sig.annotation && !blank(transducer, 80)))
            return ErrFormat;
        copyTrimmedField(sig.transducer, transducer, 80);
        if (!printable(dimension, 8))
            return ErrFormat;
        copyField(sig.dimension, dimension, 8);
        if (!parseReal(physMin, 8, &sig.physMin) || !parseReal(physMax, 8, &sig.physMax)
            || sig.physMin == sig.physMax)
            return ErrFormat;
        long long dmin = 0;
        long long dmax = 0;
        if (!parseInteger(digMin, 8, &dmin) || !parseInteger(digMax, 8, &dmax) || dmin < digLow || dmax > digHigh
            || dmax <= dmin)
            return ErrFormat;
        if (sig.annotation && (dmin != digLow || dmax != digHigh))
            return ErrFormat;
        sig.digMin = static_cast<int>(dmin);
        sig.digMax = static_cast<int>(dmax);
        if (!printable(prefilter, 80) || (sig.annotation && !blank(prefilter, 80)))
            return ErrFormat;
        copyTrimmedField(sig.prefilter, prefilter, 80);
        long long spr = 0;
        if (!parseInteger(samples, 8, &spr) || spr < 1 || spr * width > maxRecord)
            return ErrFormat;
        sig.samplesPerRecord = static_cast<int>(spr);
        sig.byteOffset = recordSize;
        recordSize += spr * width;
        if (recordSize > maxRecord)
            return ErrFormat;
        if (!printable(reserved, 32))
            return ErrFormat;
        sig.bitValue = (sig.physMax - sig.physMin) / static_cast<double>(sig.digMax - sig.digMin);
        sig.offset = sig.physMax / sig.bitValue - sig.digMax;
        sig.conversion = SampleConversion(sig.bitValue, sig.offset, sig.digMin, sig.digMax);
    }
    h->recordSize = recordSize;

    if (h->plus && (!checkPatientField(main + 8) || !checkRecordingField(main + 88, r)))
        return ErrFormat;

    // A file that was never closed may carry a count of -1 or 0 (or lag one record behind
    // the data), and a copy cut short ends inside a record: both are read up to their last
    // whole record. A file created but killed before its first record holds none.
    const std::int64_t wholeRecords = (fileSize - headerSize) / recordSize;
    if (records <= 0 || records > wholeRecords)
        records = wholeRecords;
    h->records = records;
    r.handle = std::move(h);
    return 0;
}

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

} // namespace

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
