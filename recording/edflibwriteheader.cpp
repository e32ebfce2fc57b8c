// The header of a file being written: its fields as text, the record layout fixed from the signal
// settings, and the identification fields that stay settable.

#include "edflibwriteinternal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace EdfFileLibrary {

namespace detail {

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

void appendField(std::string& out, const char* text, std::size_t width)
{
    const std::size_t n = std::min(std::strlen(text), width);
    out.append(text, n);
    out.append(width - n, ' ');
}

// A signal's Latin-1 text as an ASCII field (the header allows no other characters).
template<std::size_t N>
void appendAsciiField(std::string& out, const char (&text)[N], std::size_t width)
{
    char ascii[N];
    std::memcpy(ascii, text, N);
    latin1ToAscii(ascii, static_cast<int>(std::strlen(ascii)));
    appendField(out, ascii, width);
}

void appendInteger(std::string& out, long long value, std::size_t width)
{
    char text[24];
    printInteger(value, text);
    appendField(out, text, width);
}

void copyTrimmed(char* target, std::size_t width, const char* text)
{
    std::memset(target, 0, width + 1);
    if (!text)
        return;
    std::strncpy(target, text, width);
    trimSpaces(target);
}

namespace {

void appendReal(std::string& out, double value)
{
    char text[9];
    formatReal(value, text);
    out.append(text, 8);
}

// A header subfield: mapped to ASCII, spaces optionally turned into "_".
void appendSubfield(std::string& out, const char* text, int count, bool underscores)
{
    std::string part(text, static_cast<std::size_t>(count));
    latin1ToAscii(part.data(), count);
    if (underscores) {
        for (char& c : part) {
            if (c == ' ')
                c = '_';
        }
    }
    out += part;
}

std::string patientField(const WriteHandle& h)
{
    std::string out;
    int budget = h.birthdate[0] ? 62 : 72;
    if (h.patientCode[0]) {
        const int length = static_cast<int>(std::strlen(h.patientCode));
        appendSubfield(out, h.patientCode, std::min(length, budget), true);
        out += ' ';
        budget = std::max(0, budget - length);
    } else {
        out += "X ";
    }
    out += h.gender ? h.gender : 'X';
    out += ' ';
    if (h.birthdate[0]) {
        const int day = std::atoi(h.birthdate);
        const int month = std::atoi(h.birthdate + 3);
        const int year = std::atoi(h.birthdate + 6);
        char text[24];
        std::snprintf(text, sizeof text, "%02d-%s-%04d ", day, kMonths[(month - 1) % 12], year);
        out += text;
    } else {
        out += "X ";
    }
    if (h.patientName[0] && budget > 0) {
        const int length = static_cast<int>(std::strlen(h.patientName));
        appendSubfield(out, h.patientName, std::min(length, budget), true);
        budget = std::max(0, budget - length);
    } else {
        out += 'X';
    }
    if (budget > 0) {
        out += ' ';
        --budget;
    }
    if (h.patientAdditional[0] && budget > 0) {
        const int length = static_cast<int>(std::strlen(h.patientAdditional));
        appendSubfield(out, h.patientAdditional, std::min(length, budget), false);
    }
    out.resize(80, ' ');
    return out;
}

std::string recordingField(const WriteHandle& h)
{
    std::string out;
    char text[40];
    std::snprintf(text, sizeof text, "Startdate %02d-%s-%04d ", h.startDay, kMonths[(h.startMonth - 1) % 12],
                  h.startYear);
    out += text;
    int budget = 41; // the administration code is never set: "X "
    out += "X ";
    const char* subfields[2] = {"", h.equipment}; // technician is never set
    for (const char* field : subfields) {
        if (field[0] && budget > 0) {
            const int length = static_cast<int>(std::strlen(field));
            appendSubfield(out, field, std::min(length, budget), true);
            budget = std::max(0, budget - length);
        } else {
            out += 'X';
        }
        if (budget > 0) {
            out += ' ';
            --budget;
        }
    }
    out.resize(80, ' ');
    return out;
}


// Checks the signal settings and fixes the record layout (and a start time, when none was set).
int fixLayout(WriteHandle& h)
{
    const int n = static_cast<int>(h.signals.size());
    if (n < 0)
        return ErrHeaderNegativeSignals;
    if (n > MaxSignals)
        return ErrHeaderTooManySignals;
    const int width = h.bdf ? 3 : 2;
    // The annotation signal grows and shrinks with the record, so that every second has the same room.
    h.annotationBytes = static_cast<int>(annotationSignalBytes(h.recordUnits));
    std::int64_t recordSize = h.annotationBytes;
    for (WriteSignal& s : h.signals) {
        if (s.samplesPerRecord < 1)
            return ErrHeaderSamplesPerRecord;
        if (s.digMax == s.digMin)
            return ErrHeaderDigitalEqual;
        if (s.digMax < s.digMin)
            return ErrHeaderDigitalReversed;
        if (s.physMax == s.physMin)
            return ErrHeaderPhysicalEqual;
        recordSize += static_cast<std::int64_t>(s.samplesPerRecord) * width;
    }
    if (recordSize > (h.bdf ? 15728640 : 10485760))
        return ErrHeaderRecordTooLarge;

    int byteOffset = 0;
    for (WriteSignal& s : h.signals) {
        s.bitValue = (s.physMax - s.physMin) / (static_cast<double>(s.digMax) - s.digMin);
        s.offset = s.physMax / s.bitValue - s.digMax;
        s.conversion = SampleConversion(s.bitValue, s.offset, s.digMin, s.digMax);
        s.byteOffset = byteOffset;
        byteOffset += s.samplesPerRecord * width;
    }
    h.signalBytes = byteOffset;
    h.recordSize = static_cast<int>(recordSize);
    h.headerSize = (n + 2) * 256;

    if (h.startYear == 0) {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        h.startYear = local.tm_year + 1900;
        h.startMonth = local.tm_mon + 1;
        h.startDay = local.tm_mday;
        h.startHour = local.tm_hour;
        h.startMinute = local.tm_min;
        h.startSecond = local.tm_sec % 60;
    }
    return 0;
}

std::string headerBytes(const WriteHandle& h)
{
    const int n = static_cast<int>(h.signals.size());
    const int width = h.bdf ? 3 : 2;
    std::string header;
    header.reserve(static_cast<std::size_t>(h.headerSize));
    if (h.bdf) {
        header += '\xFF';
        header += "BIOSEMI";
    } else {
        header += "0       ";
    }
    header += patientField(h);
    header += recordingField(h);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d%02d.%02d.%02d", h.startDay, h.startMonth, h.startYear % 100,
                  h.startHour, h.startMinute, h.startSecond);
    header += text;
    appendInteger(header, h.headerSize, 8);
    appendField(header, h.bdf ? "BDF+C" : "EDF+C", 44);
    appendInteger(header, h.records, 8); // kept current after every record
    char duration[32];
    printDuration(h.recordUnits, duration);
    appendField(header, duration, 8);
    appendInteger(header, n + 1, 4);

    const char* annotationLabel = h.bdf ? "BDF Annotations " : "EDF Annotations ";
    for (const WriteSignal& s : h.signals)
        appendAsciiField(header, s.label, 16);
    header += annotationLabel;
    header.append(80 * static_cast<std::size_t>(n + 1), ' ');
    for (const WriteSignal& s : h.signals)
        appendAsciiField(header, s.dimension, 8);
    header.append(8, ' ');
    for (const WriteSignal& s : h.signals)
        appendReal(header, s.physMin);
    appendField(header, "-1", 8);
    for (const WriteSignal& s : h.signals)
        appendReal(header, s.physMax);
    appendField(header, "1", 8);
    for (const WriteSignal& s : h.signals)
        appendInteger(header, s.digMin, 8);
    appendInteger(header, h.bdf ? -8388608 : -32768, 8);
    for (const WriteSignal& s : h.signals)
        appendInteger(header, s.digMax, 8);
    appendInteger(header, h.bdf ? 8388607 : 32767, 8);
    for (const WriteSignal& s : h.signals)
        appendAsciiField(header, s.prefilter, 80);
    header.append(80, ' ');
    for (const WriteSignal& s : h.signals)
        appendInteger(header, s.samplesPerRecord, 8);
    appendInteger(header, h.annotationBytes / width, 8);
    header.append(32 * static_cast<std::size_t>(n + 1), ' ');
    return header;
}


} // namespace

int writeHeader(WriteHandle& h)
{
    const int code = fixLayout(h);
    if (code != 0)
        return code;
    const std::string header = headerBytes(h);
    if (!writeAllAt(h.fd, header.data(), header.size(), 0)) {
        failWrite(h);
        return ErrGeneric;
    }
    h.headerWritten = true;
    h.record.assign(static_cast<std::size_t>(h.recordSize), 0);
    h.heldRecords.assign(1, HeldRecord{});
    return 0;
}

// A field of the header changed after the header went out: it is written again at once (same size,
// record count current), so that the file on disk always carries it.
int headerChanged(WriteHandle& h)
{
    if (!h.headerWritten)
        return 0;
    const std::string header = headerBytes(h);
    if (!writeAllAt(h.fd, header.data(), header.size(), 0)) {
        failWrite(h);
        return ErrGeneric;
    }
    return 0;
}

} // namespace detail

using namespace detail;

namespace {

// Identification fields stay settable after the header went out (it is written again).
WriteHandle* settableHandle(int handle)
{
    WriteHandle* h = writeHandle(handle);
    if (!h || h->failed)
        return nullptr;
    return h;
}

// The header's 80-character text fields, set alike.
int setTextField(int handle, char (WriteHandle::*field)[81], const char* text)
{
    WriteHandle* h = settableHandle(handle);
    if (!h)
        return ErrGeneric;
    copyTrimmed(h->*field, 80, text);
    return headerChanged(*h);
}

} // namespace

int setPatientName(int handle, const char* text)
{
    return setTextField(handle, &WriteHandle::patientName, text);
}

int setPatientCode(int handle, const char* text)
{
    return setTextField(handle, &WriteHandle::patientCode, text);
}

int setPatientAdditional(int handle, const char* text)
{
    return setTextField(handle, &WriteHandle::patientAdditional, text);
}

int setEquipment(int handle, const char* text)
{
    return setTextField(handle, &WriteHandle::equipment, text);
}

int setGender(int handle, int gender)
{
    WriteHandle* h = settableHandle(handle);
    if (!h || (gender != 0 && gender != 1))
        return ErrGeneric;
    h->gender = gender == 1 ? 'M' : 'F';
    return headerChanged(*h);
}

int setBirthdate(int handle, int year, int month, int day)
{
    WriteHandle* h = settableHandle(handle);
    if (!h || year < 1800 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31)
        return ErrGeneric;
    std::snprintf(h->birthdate, sizeof h->birthdate, "%02i.%02i.%02i%02i", day, month, year / 100, year % 100);
    return headerChanged(*h);
}

int setStartDateTime(int handle, int year, int month, int day, int hour, int minute, int second)
{
    WriteHandle* h = settableHandle(handle);
    // The header's two-digit year reads back as 1985..2084. Once a record is written, its time is fixed.
    if (!h || h->records + h->held > 0 || year < 1985 || year > 2084 || month < 1 || month > 12 || day < 1 || day > 31
        || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return ErrGeneric;
    h->startYear = year;
    h->startMonth = month;
    h->startDay = day;
    h->startHour = hour;
    h->startMinute = minute;
    h->startSecond = second;
    return headerChanged(*h);
}
} // namespace EdfFileLibrary
