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

#include <array>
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

// What a stage's coefficients allow the fused passes to leave out, every lane
// of its group alike; a product that is exact by its numbers is skipped only
// where skipping it gives the very same bits (x·1 is x, and x·b0 of one sample
// is x2·b2 two samples later when b0 and b2 are the same number).
enum class StageKind : std::uint8_t {
    Other, // run section by section (FIR sections, long or unusual cascades)
    Butter1, // Cascade with gain, 1 section with b0 = b2 = 1 (a Butterworth of order 1, 2)
    Butter2, // the same with 2 sections (order 3, 4)
    Notch // Cascade without gain, 1 section with b0 = b2 bit for bit
};

// The stage sequences one fused pass runs, every stage inside the sample
// loop (the independent recursions overlap in the processor), in the order
// FilterChain builds them: high-pass, low-pass, notches.
struct FilterPassShape
{
    int stageCount;
    std::array<StageKind, 4> kinds;
};

inline constexpr FilterPassShape FilterPassShapes[] = {
    // clang-format off
    {1, {StageKind::Butter1}}, {1, {StageKind::Butter2}}, {1, {StageKind::Notch}},
    {2, {StageKind::Butter1, StageKind::Butter1}}, {2, {StageKind::Butter1, StageKind::Butter2}},
    {2, {StageKind::Butter2, StageKind::Butter1}}, {2, {StageKind::Butter2, StageKind::Butter2}},
    {2, {StageKind::Butter1, StageKind::Notch}}, {2, {StageKind::Butter2, StageKind::Notch}},
    {2, {StageKind::Notch, StageKind::Notch}},
    {3, {StageKind::Butter1, StageKind::Butter1, StageKind::Notch}},
    {3, {StageKind::Butter1, StageKind::Butter2, StageKind::Notch}},
    {3, {StageKind::Butter2, StageKind::Butter1, StageKind::Notch}},
    {3, {StageKind::Butter2, StageKind::Butter2, StageKind::Notch}},
    {3, {StageKind::Butter1, StageKind::Notch, StageKind::Notch}},
    {3, {StageKind::Butter2, StageKind::Notch, StageKind::Notch}},
    {4, {StageKind::Butter1, StageKind::Butter1, StageKind::Notch, StageKind::Notch}},
    {4, {StageKind::Butter1, StageKind::Butter2, StageKind::Notch, StageKind::Notch}},
    {4, {StageKind::Butter2, StageKind::Butter1, StageKind::Notch, StageKind::Notch}},
    {4, {StageKind::Butter2, StageKind::Butter2, StageKind::Notch, StageKind::Notch}},
    // clang-format on
};
inline constexpr int FilterPassShapeCount = int(sizeof(FilterPassShapes) / sizeof(FilterPassShapes[0]));

// Stages [firstStage, firstStage + stageCount) of a chain in one pass over a
// tile: the fused loop of FilterPassShapes[shape], or (shape < 0) the stages
// section by section.
struct FilterPass
{
    int shape = -1;
    int firstStage = 0;
    int stageCount = 1;
};

// A group's coefficients and state, lane-major: entry k of lane l at
// [k·FilterLanes + l].
struct FilterGroupData
{
    const FilterStage* stages = nullptr;
    int stageCount = 0;
    int lanesUsed = 0;
    const FilterPass* passes = nullptr; // covering the stages in order
    int passCount = 0;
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
    // The most stages one fused pass takes on this set: as many as its
    // registers hold the state of, with room to overlap their recursions.
    int passStages;
    // Filters sampleCount samples of every used lane in place; channels[l] is
    // lane l's samples (nullptr: no channel behind the lane).
    void (*run)(const FilterGroupData& group, float* const* channels, int sampleCount);

    // The set for a level, or nullptr when this build or this processor lacks it.
    static const FilterBankKernels* forLevel(FilterSimd level);
    // The widest level this processor runs.
    static FilterSimd best();
    // The passes of this set for a chain whose stages have these kinds: the
    // longest fused shapes (at most passStages stages) first, the rest
    // section by section, neighbours in one pass. passes has room for
    // stageCount.
    void plan(const StageKind* kinds, int stageCount, FilterPass* passes, int* passCount) const;
};

// Defined by the kernel translation units; nullptr where not built.
const FilterBankKernels* filterScalarKernels();
const FilterBankKernels* filterSse2Kernels();
const FilterBankKernels* filterAvx2Kernels();
const FilterBankKernels* filterAvx512Kernels();
