#pragma once

// Conversion of one signal's samples between physical values and the digital samples of an
// EDF/BDF file (2 or 3 bytes, little-endian), whole runs at a time.

#include <cstdint>

namespace EdfFileLibrary::detail {

// Owned by the handle of the signal's file (used by one thread at a time).
class SampleConversion
{
public:
    SampleConversion() = default;
    SampleConversion(double bitValue, double offset, int digMin, int digMax);

    // Physical to digital, exactly as the file format defines it: trunc(x / bit value - offset),
    // clamped to the digital range; a quotient that is not a finite number within the 32-bit range
    // gives the digital minimum. `out` receives n samples of `width` bytes.
    void toDigital(const double* physical, int n, int width, unsigned char* out) const;
    // The same for floats, each taken as the double it is (negated when `negate`).
    void toDigital(const float* physical, int n, int width, unsigned char* out, bool negate) const;

    // Digital to physical: (d + offset) * bit value.
    void toPhysical(const unsigned char* digital, std::int64_t n, int width, double* out) const;
    // The same values, negated when `negate`, rounded once to float: exactly what the double form
    // gives after its negation and conversion, without the double array in between.
    void toPhysical(const unsigned char* digital, std::int64_t n, int width, float* out, bool negate) const;

    int digitalOf(double physical) const;

private:
    double bitValue = 1.0;
    double offset = 0.0;
    // 1 / bit value when the bit value is a power of two: then x * inverse is the very number
    // x / bit value (both are the exact quotient, rounded once), so the multiplication stands in
    // for the division without changing a single stored sample.
    double inverse = 1.0;
    bool exactInverse = false;
    int digMin = 0;
    int digMax = 0;
};

} // namespace EdfFileLibrary::detail
