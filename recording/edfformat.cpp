#include "edffilelibrary.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace EdfFileLibrary {

namespace {

// ASCII stand-ins for the bytes 0x80..0xFF, row by row of high nibble.
const char kHighLatin1[129] =
    "E.,F\".++^.S<E.Z."
    ".`'\"\".--~.s>e.zY"
    ".i....|....<...-"
    "....'u.....>...?"
    "AAAAAAECEEEEIIII"
    "DNOOOOOxOUUUUYts"
    "aaaaaaeceeeeiiii"
    "dnooooo:0uuuuyty";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

void latin1ToAscii(char* text, int count)
{
    for (int i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            text[i] = '.';
        else if (c >= 0x80)
            text[i] = kHighLatin1[c - 0x80];
    }
}

int printInteger(long long value, char* out)
{
    char tmp[24];
    int n = 0;
    // Work on the negative side so that the most negative value has no overflow.
    long long v = value < 0 ? value : -value;
    do {
        tmp[n++] = static_cast<char>('0' - (v % 10));
        v /= 10;
    } while (v != 0);
    int len = 0;
    if (value < 0)
        out[len++] = '-';
    while (n > 0)
        out[len++] = tmp[--n];
    out[len] = '\0';
    return len;
}

int formatReal(double value, char out[9])
{
    char text[64];
    int len = 0;
    if (!std::isfinite(value))
        value = 0.0;
    const bool negative = value < 0.0;
    const double magnitude = std::fabs(value);
    const double whole = std::floor(magnitude);
    if (whole >= 1e17) {
        // Not representable in 8 characters anyway; the setters refuse such values.
        std::memcpy(text, "99999999", 8);
        len = 8;
    } else {
        if (negative)
            text[len++] = '-';
        len += printInteger(static_cast<long long>(whole), text + len);
        long long fraction = static_cast<long long>((magnitude - whole) * 1e9);
        if (fraction > 999999999)
            fraction = 999999999;
        if (fraction > 0) {
            char digits[10];
            for (int i = 8; i >= 0; --i) {
                digits[i] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            int last = 8;
            while (last > 0 && digits[last] == '0')
                --last;
            text[len++] = '.';
            std::memcpy(text + len, digits, static_cast<size_t>(last + 1));
            len += last + 1;
        }
        if (negative && len == 2 && text[1] == '0') {
            text[0] = '0';
            len = 1;
        }
    }
    if (len > 8)
        len = 8;
    std::memcpy(out, text, static_cast<size_t>(len));
    for (int i = len; i < 8; ++i)
        out[i] = ' ';
    out[8] = '\0';
    return len;
}

void trimSpaces(char* text)
{
    const size_t length = std::strlen(text);
    size_t begin = 0;
    while (begin < length && text[begin] == ' ')
        ++begin;
    size_t end = length;
    while (end > begin && text[end - 1] == ' ')
        --end;
    std::memmove(text, text + begin, end - begin);
    text[end - begin] = '\0';
}

int utf8CutLength(const char* text, int maxBytes)
{
    const int length = static_cast<int>(std::strlen(text));
    if (length <= maxBytes)
        return length;
    int n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

bool parseInteger(const char* field, int width, long long* value)
{
    int i = 0;
    bool negative = false;
    if (i < width && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    const int firstDigit = i;
    long long v = 0;
    for (; i < width && isDigit(field[i]); ++i) {
        const int d = field[i] - '0';
        if (v > (9223372036854775807LL - d) / 10)
            return false;
        v = v * 10 + d;
    }
    if (i == firstDigit)
        return false;
    for (; i < width; ++i) {
        if (field[i] != ' ')
            return false;
    }
    *value = negative ? -v : v;
    return true;
}

bool parseReal(const char* field, int width, double* value)
{
    int i = 0;
    if (i < width && (field[i] == '+' || field[i] == '-'))
        ++i;
    int digits = 0;
    int dots = 0;
    for (; i < width && (isDigit(field[i]) || field[i] == '.'); ++i) {
        if (field[i] == '.')
            ++dots;
        else
            ++digits;
    }
    if (digits == 0 || dots > 1)
        return false;
    if (i < width && (field[i] == 'E' || field[i] == 'e')) {
        ++i;
        if (i < width && (field[i] == '+' || field[i] == '-'))
            ++i;
        int exponentDigits = 0;
        for (; i < width && isDigit(field[i]); ++i)
            ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    const int end = i;
    for (; i < width; ++i) {
        if (field[i] != ' ')
            return false;
    }
    const char* begin = field;
    if (*begin == '+')
        ++begin;
    double v = 0.0;
    const auto result = std::from_chars(begin, field + end, v, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != field + end || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool parseTimeUnits(const char* text, int length, std::int64_t* value)
{
    int i = 0;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t seconds = 0;
    int digits = 0;
    for (; i < length && isDigit(text[i]); ++i, ++digits) {
        if (seconds > 100000000000LL) // keeps seconds × 10^7 well inside 64 bits
            return false;
        seconds = seconds * 10 + (text[i] - '0');
    }
    std::int64_t fraction = 0;
    std::int64_t scale = TimeUnitsPerSecond;
    if (i < length && text[i] == '.') {
        ++i;
        for (; i < length && isDigit(text[i]); ++i, ++digits) {
            if (scale > 1) {
                scale /= 10;
                fraction += (text[i] - '0') * scale;
            }
        }
    }
    if (digits == 0 || i != length)
        return false;
    const std::int64_t v = seconds * TimeUnitsPerSecond + fraction;
    *value = negative ? -v : v;
    return true;
}

} // namespace EdfFileLibrary
