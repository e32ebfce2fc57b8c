#include "decimaltext.h"

#include <charconv>
#include <cmath>

namespace DecimalText {

void appendInteger(QByteArray& out, qint64 n)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, result.ptr - buffer);
}

namespace {

// Below this magnitude every double has at most 53 significant bits, so the
// test for an exact half below stays exact; beyond it Qt's own formatting
// takes over (no table cell of ours comes near).
constexpr double kFastLimit = 9007199254740992.0; // 2^53

// d lies exactly halfway between two numbers of `decimals` decimals when
// d * 2 * 10^decimals is an odd integer, that is when d * 2^(decimals + 1) is
// one (5^decimals is odd, and a fraction of a power of two times it stays a
// fraction). The scaling by a power of two is exact.
bool isExactHalf(double d, int decimals)
{
    const double scaled = std::ldexp(std::fabs(d), decimals + 1);
    if (scaled >= kFastLimit)
        return false;
    double whole = 0.0;
    if (std::modf(scaled, &whole) != 0.0)
        return false;
    return std::fmod(whole, 2.0) == 1.0;
}

} // namespace

void appendFixed(QByteArray& out, double d, int decimals)
{
    if (d == 0.0)
        d = 0.0; // Qt writes no sign for a negative zero (but does for a negative value written as zero)
    if (!(std::fabs(d) < kFastLimit) || decimals < 0 || decimals > 9) {
        out += QByteArray::number(d, 'f', decimals);
        return;
    }
    // 2^53 has 16 digits; a sign, a point and 9 decimals (one more for the
    // exact half) fit well.
    char buffer[48];
    char* const end = buffer + sizeof buffer;
    if (!isExactHalf(d, decimals)) {
        // std::to_chars rounds the exact binary value correctly; only an exact
        // half is where it and Qt part (to even against away from zero).
        const auto result = std::to_chars(buffer, end, d, std::chars_format::fixed, decimals);
        out.append(buffer, result.ptr - buffer);
        return;
    }
    // One decimal more is exact here and ends in '5': drop it and carry one
    // into the digits before it, away from zero. Two places stay free in
    // front for a carried '1' and the sign.
    char* first = buffer + 2;
    const auto result = std::to_chars(first, end, std::fabs(d), std::chars_format::fixed, decimals + 1);
    char* const last = result.ptr - 1; // the '5'
    for (char* p = last - 1;; --p) {
        if (p < first) {
            *--first = '1'; // every digit was a nine
            break;
        }
        if (*p == '.')
            continue;
        if (*p == '9') {
            *p = '0';
            continue;
        }
        ++*p;
        break;
    }
    if (d < 0.0)
        *--first = '-';
    // Without decimals the point before the dropped '5' goes too.
    out.append(first, (decimals == 0 ? last - 1 : last) - first);
}

} // namespace DecimalText
