#pragma once

#include "filterbankkernels.h"
#include "montagechannel.h"

#include <QList>
#include <QString>

#include <array>
#include <vector>

class AbstractFilter;

// The filter chains of every channel of a montage, run over a whole block per
// call with the channels side by side in vector lanes. Each channel gets
// exactly the chain FilterChain::build gives it (high-pass, low-pass, notch,
// second notch; same designs, same filters left out with the same console
// lines) and the same output, bit for bit: the lanes do the single-channel
// filters' double-precision arithmetic in the same order. Channels whose
// chains have the same shape share vectors even when their frequencies differ;
// the instruction set (SSE2 on every x86-64, AVX2 or AVX-512 where present) is
// chosen once at run time.
//
// How a processing core uses it:
// - configure() whenever the montage, a filter setting (frequencies, orders,
//   FIR or IIR) or the sampling rate changes: the chains start from rest, as
//   new FilterChain filters would. configure() allocates; nothing else does.
// - process() once per block with every montage channel's samples, planar
//   (channels[j] points at channel j's sampleCount floats), filtered in place.
//   Feeding a stream block by block gives the same output as feeding it at once.
// - reset() to start the same chains from rest (a new stream on the same montage).
// Owned and used by one thread (the core's); takes no lock.
class FilterBank
{
public:
    FilterBank() = default;
    FilterBank(const QList<MontageChannel>& montage, float fs, bool useFir, const QString& owner = QString());

    // Builds the chains for the montage at rate fs; `owner` (a core's name)
    // starts the console lines of filters left out, as in FilterChain::build.
    void configure(const QList<MontageChannel>& montage, float fs, bool useFir, const QString& owner = QString());
    // The same from chains FilterChain::build made (one list per montage
    // channel, in order), for an owner that keeps them: their coefficients are
    // copied, the filters stay the caller's and are never run.
    void configure(const QList<QList<AbstractFilter*>>& filterChains);
    // Filters channels [0, channelCount) in place. Channels past the montage's
    // count pass through unchanged; a montage channel without an array here
    // (channelCount below channelCount()) is left alone and its chain runs on
    // zeros, so channelCount should be the montage's.
    void process(float* const* channels, int channelCount, int sampleCount);
    void reset();

    int channelCount() const { return m_channelCount; }
    // Filters in channel j's chain (those FilterChain::build kept).
    int filterCount(int channel) const;

    // The instruction set the lanes run; false (and no change) when this
    // processor lacks it. The widest available is chosen on construction.
    bool setSimd(FilterSimd simd);
    FilterSimd simd() const { return m_kernels->level; }
    // Instruction sets this processor runs, narrowest first.
    static std::vector<FilterSimd> availableSimd();
    static const char* simdName(FilterSimd simd);

private:
    // Up to FilterLanes channels whose chains have the same shape.
    struct Group
    {
        std::array<int, FilterLanes> channels {};
        int lanesUsed = 0;
        std::vector<FilterStage> stages;
        std::vector<double> coefficients;
        std::vector<double> gains;
        std::vector<double> state;
        std::vector<StageKind> kinds;
        std::vector<FilterPass> passes; // the kernel set's plan, room for every stage
    };

    void planPasses();

    const FilterBankKernels* m_kernels = FilterBankKernels::forLevel(FilterBankKernels::best());
    std::vector<Group> m_groups;
    std::vector<int> m_filterCounts;
    int m_channelCount = 0;
};
