// The header of a file being read: every field checked before it sizes or offsets anything, and the
// EDF+ identification fields decoded.

#include "edflibreadinternal.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace EdfFileLibrary::detail {

void copyField(char* out, const char* p, int n)
{
    std::memcpy(out, p, static_cast<std::size_t>(n));
    out[n] = 0;
}

namespace {

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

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

} // namespace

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
    FixedHeader fixed;
    if (!parseFixedHeader(main, &fixed))
        return ErrFormat;
    long long records = fixed.records;
    h->recordDuration = fixed.recordDuration;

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

} // namespace EdfFileLibrary::detail

namespace EdfFileLibrary {

bool parseFixedHeader(const char* main, FixedHeader* out)
{
    FixedHeader f;
    if (static_cast<unsigned char>(main[0]) == 0xFF) {
        if (std::memcmp(main + 1, "BIOSEMI", 7) != 0)
            return false;
        f.bdf = true;
    } else if (std::memcmp(main, "0       ", 8) != 0) {
        return false;
    }
    long long signals = 0;
    if (!parseInteger(main + 252, 4, &signals) || signals < 1 || signals > MaxSignals)
        return false;
    long long headerSize = 0;
    if (!parseInteger(main + 184, 8, &headerSize) || headerSize != (signals + 1) * 256)
        return false;
    long long records = 0;
    if (!parseInteger(main + 236, 8, &records) || records < -1)
        return false;
    double durationValue = 0.0;
    if (!parseReal(main + 244, 8, &durationValue) || durationValue < -0.000001 || durationValue > 1e9)
        return false;
    // Exactly, in 100-ns units, when the field is a plain decimal (0.994 must not become 0.99399999).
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
    f.signalCount = static_cast<int>(signals);
    f.headerSize = static_cast<int>(headerSize);
    f.records = records;
    f.recordDuration = units < 0 ? -units : units;
    *out = f;
    return true;
}

} // namespace EdfFileLibrary
