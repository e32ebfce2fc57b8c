#pragma once

// The vectorised loops behind FilterBank, one set per instruction set; the bank
// picks a set once (FilterBankKernels::forLevel) and calls through it. A lane
// group holds up to FilterLanes channels whose chains have the same shape (the
// same stages with the same numbers of sections); each lane keeps its own
// coefficients, so channels with different cut-offs still share a vector. A
// kernel of W double lanes runs a group as ceil(used / W) vectors.
//
// The arithmetic is that of the single-channel filters, operation for
// operation and in the same order (double state and accumulation, the sample
// rounded to float after every filter), so a bank gives bit for bit the output
// of the per-channel chain. The kernel files are compiled without contracting
// a product and a sum into one fused instruction, which would round once
// instead of twice.

#include <cstdint>

enum class FilterSimd {
    Scalar, // plain C++, any processor
    Sse2, // 2 double lanes, every x86-64 processor
    Avx2, // 4 double lanes, chosen at run time where present
    Avx512 // 8 double lanes (AVX-512F), chosen at run time where present
};

// Lanes of a group: the widest kernel's register of doubles.
constexpr int FilterLanes = 8;

// One filter of a chain, as the lanes run it.
struct FilterStage
{
    enum Form : std::uint8_t {
        // IIRFilter's direct form I sections in cascade, then the gain (when
        // hasGain), then the sample rounded to float: ButterworthFilter and
        // NotchFilter.
        Cascade,
        // FIRfilter's section: y = c0·x + c1·x1 + c2·x2 + c3·y1 + c4·y2 summed
        // from zero, the sample rounded to float after every section.
        RoundedSections
    };
    Form form = Cascade;
    bool hasGain = false;
    int firstSection = 0;
    int sectionCount = 0;
    int gainIndex = 0;
};

// A group's coefficients and state, lane-major: entry k of lane l at
// [k·FilterLanes + l].
struct FilterGroupData
{
    const FilterStage* stages = nullptr;
    int stageCount = 0;
    int lanesUsed = 0;
    // Five per section: b0, b1, b2, a1, a2 (Cascade) or c0 .. c4.
    const double* coefficients = nullptr;
    const double* gains = nullptr; // one per stage with a gain
    // Four per section: x[n-1], x[n-2], y[n-1], y[n-2].
    double* state = nullptr;
};

struct FilterBankKernels
{
    FilterSimd level;
    int lanes;
    // Filters sampleCount samples of every used lane in place; channels[l] is
    // lane l's samples (nullptr: no channel behind the lane).
    void (*run)(const FilterGroupData& group, float* const* channels, int sampleCount);

    // The set for a level, or nullptr when this build or this processor lacks it.
    static const FilterBankKernels* forLevel(FilterSimd level);
    // The widest level this processor runs.
    static FilterSimd best();
};

// Defined by the kernel translation units; nullptr where not built.
const FilterBankKernels* filterScalarKernels();
const FilterBankKernels* filterSse2Kernels();
const FilterBankKernels* filterAvx2Kernels();
const FilterBankKernels* filterAvx512Kernels();
