#include "edfsampleconversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// A multiplication and a subtraction fused into one rounding would move samples that sit on a step
// of the digital scale: no contraction here (GCC takes -ffp-contract=off from CMakeLists.txt).
#if defined(_MSC_VER) && !defined(__clang__)
#pragma fp_contract(off)
#elif defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

// Every x86-64 processor has SSE2: two doubles per instruction, no run-time choice needed. The
// 16-bit forms, which recordings and their loading run through, take four per instruction where the
// processor has AVX2 (chosen at run time).
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#include <immintrin.h>
#define KV_EDF_SSE2 1
#endif

namespace EdfFileLibrary::detail {

namespace {

void storeSample(unsigned char* out, int digital, int width)
{
    out[0] = static_cast<unsigned char>(digital & 0xFF);
    out[1] = static_cast<unsigned char>((digital >> 8) & 0xFF);
    if (width == 3)
        out[2] = static_cast<unsigned char>((digital >> 16) & 0xFF);
}

int loadSample(const unsigned char* in, int width)
{
    if (width == 2)
        return static_cast<std::int16_t>(in[0] | (in[1] << 8));
    const int digital = in[0] | (in[1] << 8) | (in[2] << 16);
    return (digital & 0x800000) ? digital - 0x1000000 : digital;
}

#ifdef KV_EDF_SSE2
// The quotients of two samples, rounded exactly as the scalar form rounds them.
template <bool Multiply>
__m128d quotients(const double* in, __m128d scale, __m128d offset)
{
    const __m128d x = _mm_loadu_pd(in);
    return _mm_sub_pd(Multiply ? _mm_mul_pd(x, scale) : _mm_div_pd(x, scale), offset);
}

// 16-bit samples. The truncation gives 0x80000000 for a quotient that is NaN or outside the
// 32-bit range, and the packing to 16 bits saturates; neither changes what the clamp to the
// digital range (within 16 bits) then gives: the digital minimum for those quotients, the
// truncated and clamped value for all others.
template <bool Multiply>
int toDigital16(const double* in, int n, double scaleValue, double offsetValue, int digMin, int digMax,
                unsigned char* out)
{
    const __m128d scale = _mm_set1_pd(scaleValue);
    const __m128d offset = _mm_set1_pd(offsetValue);
    const __m128i low = _mm_set1_epi16(static_cast<short>(digMin));
    const __m128i high = _mm_set1_epi16(static_cast<short>(digMax));
    auto four = [&](const double* p) {
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(quotients<Multiply>(p, scale, offset)),
                                  _mm_cvttpd_epi32(quotients<Multiply>(p + 2, scale, offset)));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i packed = _mm_packs_epi32(four(in + i), four(in + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_min_epi16(_mm_max_epi16(packed, low), high));
    }
    return i;
}

// 24-bit samples: clamped in floating point (the digital limits are integers, so clamping before
// the truncation gives what clamping after it gives), the digital minimum where the quotient is
// NaN or not below 2^31, then truncated.
template <bool Multiply>
int toDigital24(const double* in, int n, double scaleValue, double offsetValue, int digMin, int digMax,
                unsigned char* out)
{
    const __m128d scale = _mm_set1_pd(scaleValue);
    const __m128d offset = _mm_set1_pd(offsetValue);
    const __m128d low = _mm_set1_pd(digMin);
    const __m128d high = _mm_set1_pd(digMax);
    const __m128d limit = _mm_set1_pd(2147483648.0);
    auto two = [&](const double* p) {
        const __m128d q = quotients<Multiply>(p, scale, offset);
        const __m128d clamped = _mm_min_pd(_mm_max_pd(q, low), high); // max gives `low` for NaN
        const __m128d below = _mm_cmplt_pd(q, limit);                // false for NaN
        return _mm_cvttpd_epi32(_mm_or_pd(_mm_and_pd(below, clamped), _mm_andnot_pd(below, low)));
    };
    alignas(16) std::int32_t values[4];
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(values), _mm_unpacklo_epi64(two(in + i), two(in + i + 2)));
        unsigned char* o = out + 3 * i;
        for (int k = 0; k < 4; ++k, o += 3)
            storeSample(o, values[k], 3);
    }
    return i;
}
#endif

#if defined(KV_EDF_SSE2) && defined(__GNUC__) && defined(__x86_64__)
#define KV_EDF_AVX2 1
// 16-bit samples to float with four doubles per instruction, on processors that have AVX2 (chosen at
// run time; the build assumes SSE2 only). The very operations of the SSE2 and scalar forms, in the
// same order, so the values are the same; a loaded recording is this loop over every sample.
__attribute__((target("avx2"))) inline __m128 fourFloats(__m128i values, __m256d off, __m256d scale, __m256d sign)
{
    return _mm256_cvtpd_ps(_mm256_xor_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(values), off), scale), sign));
}

__attribute__((target("avx2"))) std::int64_t toFloat16Avx2(const unsigned char* digital, std::int64_t n,
                                                             double offsetValue, double bitValue, bool negate,
                                                             float* out)
{
    const __m256d off = _mm256_set1_pd(offsetValue);
    const __m256d scale = _mm256_set1_pd(bitValue);
    const __m256d sign = _mm256_set1_pd(negate ? -0.0 : 0.0);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i wide = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digital + 2 * i)));
        _mm_storeu_ps(out + i, fourFloats(_mm256_castsi256_si128(wide), off, scale, sign));
        _mm_storeu_ps(out + i + 4, fourFloats(_mm256_extracti128_si256(wide, 1), off, scale, sign));
    }
    return i;
}

// 16-bit samples from doubles, four per instruction: toDigital16 with wider vectors, the same
// operations in the same order (truncation to 0x80000000 for NaN and out-of-range quotients, then
// the saturating pack and the clamp), so the bytes are the same.
template <bool Multiply>
__attribute__((target("avx2"))) inline __m128i fourDigital(const double* p, __m256d scale, __m256d offset)
{
    const __m256d x = _mm256_loadu_pd(p);
    return _mm256_cvttpd_epi32(_mm256_sub_pd(Multiply ? _mm256_mul_pd(x, scale) : _mm256_div_pd(x, scale), offset));
}

template <bool Multiply>
__attribute__((target("avx2"))) int toDigital16Avx2(const double* in, int n, double scaleValue, double offsetValue,
                                                     int digMin, int digMax, unsigned char* out)
{
    const __m256d scale = _mm256_set1_pd(scaleValue);
    const __m256d offset = _mm256_set1_pd(offsetValue);
    const __m128i low = _mm_set1_epi16(static_cast<short>(digMin));
    const __m128i high = _mm_set1_epi16(static_cast<short>(digMax));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i packed = _mm_packs_epi32(fourDigital<Multiply>(in + i, scale, offset),
                                               fourDigital<Multiply>(in + i + 4, scale, offset));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_min_epi16(_mm_max_epi16(packed, low), high));
    }
    return i;
}

// The same from floats, each widened to the double it is (and negated: exact) before the very
// operations of the double form.
template <bool Multiply>
__attribute__((target("avx2"))) inline __m128i fourDigitalOfFloats(const float* p, __m256d sign, __m256d scale,
                                                                    __m256d offset)
{
    const __m256d x = _mm256_xor_pd(_mm256_cvtps_pd(_mm_loadu_ps(p)), sign);
    return _mm256_cvttpd_epi32(_mm256_sub_pd(Multiply ? _mm256_mul_pd(x, scale) : _mm256_div_pd(x, scale), offset));
}

template <bool Multiply>
__attribute__((target("avx2"))) int floatsToDigital16Avx2(const float* in, int n, bool negate, double scaleValue,
                                                           double offsetValue, int digMin, int digMax,
                                                           unsigned char* out)
{
    const __m256d sign = _mm256_set1_pd(negate ? -0.0 : 0.0);
    const __m256d scale = _mm256_set1_pd(scaleValue);
    const __m256d offset = _mm256_set1_pd(offsetValue);
    const __m128i low = _mm_set1_epi16(static_cast<short>(digMin));
    const __m128i high = _mm_set1_epi16(static_cast<short>(digMax));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i packed = _mm_packs_epi32(fourDigitalOfFloats<Multiply>(in + i, sign, scale, offset),
                                               fourDigitalOfFloats<Multiply>(in + i + 4, sign, scale, offset));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_min_epi16(_mm_max_epi16(packed, low), high));
    }
    return i;
}

// The same when the bit value is a power of two whose inverse a float holds and the offset is 0 (the
// recording writer's 16-bit range): a float times such a power is exact unless it leaves the float
// range, and then the double product is beyond the 32-bit range too, so both truncate alike (to the
// 32-bit indefinite value, as NaN does). Eight samples per instruction, no widening; all n samples.
__attribute__((target("avx2"))) int floatsToDigital16Avx2Exact(const float* in, int n, bool negate, float scaleValue,
                                                                int digMin, int digMax, unsigned char* out)
{
    const __m256 sign = _mm256_set1_ps(negate ? -0.0f : 0.0f);
    const __m256 scale = _mm256_set1_ps(scaleValue);
    const __m256i low = _mm256_set1_epi16(static_cast<short>(digMin));
    const __m256i high = _mm256_set1_epi16(static_cast<short>(digMax));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_xor_ps(_mm256_loadu_ps(in + i), sign), scale));
        const __m256i b = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_xor_ps(_mm256_loadu_ps(in + i + 8), sign), scale));
        // The pack works per 128-bit lane: a0-3 b0-3 a4-7 b4-7, put back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i),
                            _mm256_min_epi16(_mm256_max_epi16(packed, low), high));
    }
    // The rest one by one through the same truncation (the indefinite value clamps to digMin, as the
    // saturating pack and the clamp above make it).
    for (; i < n; ++i) {
        const float v = (negate ? -in[i] : in[i]) * scaleValue;
        storeSample(out + 2 * i, std::clamp(_mm_cvttss_si32(_mm_set_ss(v)), digMin, digMax), 2);
    }
    return i;
}

// 24-bit samples four per instruction: toDigital24's operations in its order (the clamp in floating
// point, the digital minimum for NaN and quotients not below 2^31, then the truncation), so the
// bytes are the same; the three low bytes of each value are gathered by one shuffle.
template <bool Multiply>
__attribute__((target("avx2"))) int toDigital24Avx2(const double* in, int n, double scaleValue, double offsetValue,
                                                     int digMin, int digMax, unsigned char* out)
{
    const __m256d scale = _mm256_set1_pd(scaleValue);
    const __m256d offset = _mm256_set1_pd(offsetValue);
    const __m256d low = _mm256_set1_pd(digMin);
    const __m256d high = _mm256_set1_pd(digMax);
    const __m256d limit = _mm256_set1_pd(2147483648.0);
    const __m128i threeOfFour = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(in + i);
        const __m256d q = _mm256_sub_pd(Multiply ? _mm256_mul_pd(x, scale) : _mm256_div_pd(x, scale), offset);
        const __m256d clamped = _mm256_min_pd(_mm256_max_pd(q, low), high); // max gives `low` for NaN
        const __m256d below = _mm256_cmp_pd(q, limit, _CMP_LT_OQ);            // false for NaN
        const __m128i values = _mm256_cvttpd_epi32(_mm256_blendv_pd(low, clamped, below));
        const __m128i bytes = _mm_shuffle_epi8(values, threeOfFour);
        unsigned char* o = out + 3 * i;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
        const int last = _mm_extract_epi32(bytes, 2);
        std::memcpy(o + 8, &last, 4);
    }
    return i;
}

bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

} // namespace

SampleConversion::SampleConversion(double bitValue_, double offset_, int digMin_, int digMax_)
    : bitValue(bitValue_), offset(offset_), digMin(digMin_), digMax(digMax_)
{
    int exponent = 0;
    const double mantissa = std::frexp(bitValue, &exponent);
    const double reciprocal = 1.0 / bitValue;
    exactInverse = std::isnormal(bitValue) && std::fabs(mantissa) == 0.5 && std::isnormal(reciprocal);
    if (exactInverse)
        inverse = reciprocal;
}

int SampleConversion::digitalOf(double physical) const
{
    const double q = (exactInverse ? physical * inverse : physical / bitValue) - offset;
    if (!(q > -2147483648.0 && q < 2147483648.0)) // also catches NaN
        return digMin;
    return std::clamp(static_cast<int>(q), digMin, digMax);
}

void SampleConversion::toDigital(const double* physical, int n, int width, unsigned char* out) const
{
    int i = 0;
#ifdef KV_EDF_SSE2
    const double scale = exactInverse ? inverse : bitValue;
    if (width == 3) {
#ifdef KV_EDF_AVX2
        if (hasAvx2())
            i = exactInverse ? toDigital24Avx2<true>(physical, n, scale, offset, digMin, digMax, out)
                             : toDigital24Avx2<false>(physical, n, scale, offset, digMin, digMax, out);
        else
#endif
            i = exactInverse ? toDigital24<true>(physical, n, scale, offset, digMin, digMax, out)
                             : toDigital24<false>(physical, n, scale, offset, digMin, digMax, out);
    } else {
#ifdef KV_EDF_AVX2
        if (hasAvx2())
            i = exactInverse ? toDigital16Avx2<true>(physical, n, scale, offset, digMin, digMax, out)
                             : toDigital16Avx2<false>(physical, n, scale, offset, digMin, digMax, out);
        else
#endif
            i = exactInverse ? toDigital16<true>(physical, n, scale, offset, digMin, digMax, out)
                             : toDigital16<false>(physical, n, scale, offset, digMin, digMax, out);
    }
#endif
    for (; i < n; ++i)
        storeSample(out + static_cast<std::ptrdiff_t>(i) * width, digitalOf(physical[i]), width);
}

void SampleConversion::toDigital(const float* physical, int n, int width, unsigned char* out, bool negate) const
{
    int done = 0;
#ifdef KV_EDF_AVX2
    if (width == 2 && hasAvx2()) {
        const double scale = exactInverse ? inverse : bitValue;
        if (exactInverse && offset == 0.0 && static_cast<double>(static_cast<float>(inverse)) == inverse
            && std::isnormal(static_cast<float>(inverse)))
            done = floatsToDigital16Avx2Exact(physical, n, negate, static_cast<float>(inverse), digMin, digMax, out);
        else
            done = exactInverse
                ? floatsToDigital16Avx2<true>(physical, n, negate, scale, offset, digMin, digMax, out)
                : floatsToDigital16Avx2<false>(physical, n, negate, scale, offset, digMin, digMax, out);
    }
#endif
    // Otherwise through a small run of doubles that stays in the first-level cache: every float is
    // exactly a double (its negation too), so the double form gives the bytes.
    constexpr int Run = 256;
    double values[Run];
    for (; done < n; done += Run) {
        const int count = std::min(Run, n - done);
        const float* in = physical + done;
        if (negate) {
            for (int i = 0; i < count; ++i)
                values[i] = -static_cast<double>(in[i]);
        } else {
            for (int i = 0; i < count; ++i)
                values[i] = static_cast<double>(in[i]);
        }
        toDigital(values, count, width, out + static_cast<std::ptrdiff_t>(done) * width);
    }
}

void SampleConversion::toPhysical(const unsigned char* digital, std::int64_t n, int width, double* out) const
{
    std::int64_t i = 0;
#ifdef KV_EDF_SSE2
    if (width == 2) {
        const __m128d off = _mm_set1_pd(offset);
        const __m128d scale = _mm_set1_pd(bitValue);
        auto store = [&](double* o, __m128i four) {
            _mm_storeu_pd(o, _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(four), off), scale));
            four = _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 3, 2));
            _mm_storeu_pd(o + 2, _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(four), off), scale));
        };
        for (; i + 8 <= n; i += 8) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digital + 2 * i));
            // Each 16-bit sample into the upper half of a 32-bit lane, shifted down with its sign.
            store(out + i, _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
            store(out + i + 4, _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16));
        }
    }
#endif
    for (; i < n; ++i)
        out[i] = (loadSample(digital + i * width, width) + offset) * bitValue;
}

void SampleConversion::toPhysical(const unsigned char* digital, std::int64_t n, int width, float* out,
                                  bool negate) const
{
    std::int64_t i = 0;
#ifdef KV_EDF_AVX2
    if (width == 2 && hasAvx2())
        i = toFloat16Avx2(digital, n, offset, bitValue, negate, out);
#endif
#ifdef KV_EDF_SSE2
    if (width == 2 && i == 0) {
        const __m128d off = _mm_set1_pd(offset);
        const __m128d scale = _mm_set1_pd(bitValue);
        // The sign flipped after the product, as the double form negates its result.
        const __m128d sign = _mm_set1_pd(negate ? -0.0 : 0.0);
        auto two = [&](__m128i values) {
            return _mm_cvtpd_ps(_mm_xor_pd(_mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(values), off), scale), sign));
        };
        auto four = [&](float* o, __m128i values) {
            const __m128 low = two(values);
            const __m128 high = two(_mm_shuffle_epi32(values, _MM_SHUFFLE(1, 0, 3, 2)));
            _mm_storeu_ps(o, _mm_movelh_ps(low, high));
        };
        for (; i + 8 <= n; i += 8) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digital + 2 * i));
            four(out + i, _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
            four(out + i + 4, _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16));
        }
    }
#endif
    for (; i < n; ++i) {
        const double value = (loadSample(digital + i * width, width) + offset) * bitValue;
        out[i] = static_cast<float>(negate ? -value : value);
    }
}

} // namespace EdfFileLibrary::detail
