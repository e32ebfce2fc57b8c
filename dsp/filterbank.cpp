#include "filterbank.h"

#include "butterworthfilter.h"
#include "filterchain.h"
#include "firfilter.h"
#include "iirfilter.h"
#include "notchfilter.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// One channel's chain as coefficient rows, before it joins a lane group.
struct ChainRows
{
    std::vector<FilterStage> stages; // section and gain indices local to the chain
    std::vector<std::array<double, 5>> sections;
    std::vector<double> gains;

    // Channels with equal shapes can share a group.
    std::vector<int> shape() const
    {
        std::vector<int> key;
        for (const FilterStage& s : stages)
            key.insert(key.end(), {int(s.form), int(s.hasGain), s.sectionCount});
        return key;
    }

    void addCascade(const QList<const IIRFilter*>& biquads, bool hasGain, double gain)
    {
        FilterStage stage;
        stage.form = FilterStage::Cascade;
        stage.hasGain = hasGain;
        stage.firstSection = int(sections.size());
        stage.sectionCount = int(biquads.size());
        stage.gainIndex = int(gains.size());
        for (const IIRFilter* f : biquads) {
            const QList<double> b = f->numerator();
            const QList<double> a = f->denominator();
            // Every design FilterChain uses is a biquad normalised to a0 = 1.
            Q_ASSERT(b.size() == 3 && a.size() == 3 && a[0] == 1.0);
            sections.push_back({b[0], b[1], b[2], a[1], a[2]});
        }
        if (hasGain)
            gains.push_back(gain);
        stages.push_back(stage);
    }

    void addRoundedSections(const QList<QList<double>>& rows)
    {
        if (rows.isEmpty())
            return; // an order-0 FIRfilter passes samples through
        FilterStage stage;
        stage.form = FilterStage::RoundedSections;
        stage.firstSection = int(sections.size());
        stage.sectionCount = int(rows.size());
        for (const QList<double>& r : rows) {
            Q_ASSERT(r.size() == 5);
            sections.push_back({r[0], r[1], r[2], r[3], r[4]});
        }
        stages.push_back(stage);
    }

    void add(const AbstractFilter* filter)
    {
        if (const auto* butter = qobject_cast<const ButterworthFilter*>(filter)) {
            // FilterChain builds only single-stage high- and low-passes.
            Q_ASSERT(butter->mode() == AbstractFilter::HighPass || butter->mode() == AbstractFilter::LowPass);
            const IIRFilter* cascade =
                butter->mode() == AbstractFilter::LowPass ? butter->secondStage() : butter->firstStage();
            QList<const IIRFilter*> biquads(cascade->sections().cbegin(), cascade->sections().cend());
            addCascade(biquads, true, cascade->gain());
        } else if (const auto* notch = qobject_cast<const NotchFilter*>(filter)) {
            addCascade({notch->innerFilter()}, false, 1.0);
        } else if (const auto* fir = qobject_cast<const FIRfilter*>(filter)) {
            addRoundedSections(fir->coefficientRows());
        } else {
            Q_ASSERT_X(false, "FilterBank", "a filter FilterChain does not build");
        }
    }
};

// What the numbers of every used lane allow a fused pass to skip (StageKind).
StageKind kindOf(const FilterStage& stage, const std::vector<double>& coefficients, int lanesUsed)
{
    if (stage.form != FilterStage::Cascade)
        return StageKind::Other;
    auto coefficient = [&](int section, int k, int lane) {
        return coefficients[size_t((section * 5 + k) * FilterLanes + lane)];
    };
    bool unit = true; // b0 = b2 = 1
    bool symmetric = true; // b0 and b2 the same bits
    for (int s = stage.firstSection; s < stage.firstSection + stage.sectionCount; ++s) {
        for (int l = 0; l < lanesUsed; ++l) {
            const double b0 = coefficient(s, 0, l);
            const double b2 = coefficient(s, 2, l);
            unit = unit && b0 == 1.0 && b2 == 1.0;
            symmetric = symmetric && std::memcmp(&b0, &b2, sizeof(double)) == 0;
        }
    }
    if (stage.hasGain && unit && stage.sectionCount == 1)
        return StageKind::Butter1;
    if (stage.hasGain && unit && stage.sectionCount == 2)
        return StageKind::Butter2;
    if (!stage.hasGain && symmetric && stage.sectionCount == 1)
        return StageKind::Notch;
    return StageKind::Other;
}

} // namespace

FilterBank::FilterBank(const QList<MontageChannel>& montage, float fs, bool useFir, const QString& owner)
{
    configure(montage, fs, useFir, owner);
}

void FilterBank::configure(const QList<MontageChannel>& montage, float fs, bool useFir, const QString& owner)
{
    // The filters FilterChain builds are the source of every coefficient, so
    // the designs and the console lines of refused filters are its own.
    QList<QList<AbstractFilter*>> built;
    built.reserve(montage.size());
    for (const MontageChannel& channel : montage)
        built.append(FilterChain::build(channel, fs, useFir, owner));
    configure(built);
    for (const QList<AbstractFilter*>& filters : std::as_const(built))
        qDeleteAll(filters);
}

void FilterBank::configure(const QList<QList<AbstractFilter*>>& filterChains)
{
    m_groups.clear();
    m_channelCount = int(filterChains.size());
    m_filterCounts.assign(size_t(m_channelCount), 0);

    std::vector<ChainRows> chains(static_cast<size_t>(m_channelCount));
    for (int j = 0; j < m_channelCount; ++j) {
        const QList<AbstractFilter*>& filters = filterChains.at(j);
        for (const AbstractFilter* f : filters)
            chains[size_t(j)].add(f);
        m_filterCounts[size_t(j)] = int(filters.size());
    }

    // Channels with equal shapes, in montage order, fill groups of FilterLanes.
    std::map<std::vector<int>, size_t> openGroup;
    for (int j = 0; j < m_channelCount; ++j) {
        const ChainRows& chain = chains[size_t(j)];
        if (chain.stages.empty())
            continue;
        const std::vector<int> key = chain.shape();
        auto it = openGroup.find(key);
        if (it == openGroup.end() || m_groups[it->second].lanesUsed == FilterLanes) {
            Group g;
            g.stages = chain.stages;
            g.coefficients.assign(chain.sections.size() * 5 * FilterLanes, 0.0);
            g.gains.assign(chain.gains.size() * FilterLanes, 0.0);
            g.state.assign(chain.sections.size() * 4 * FilterLanes, 0.0);
            g.channels.fill(-1);
            m_groups.push_back(std::move(g));
            openGroup[key] = m_groups.size() - 1;
            it = openGroup.find(key);
        }
        Group& g = m_groups[it->second];
        const int lane = g.lanesUsed++;
        g.channels[size_t(lane)] = j;
        for (size_t s = 0; s < chain.sections.size(); ++s) {
            for (size_t k = 0; k < 5; ++k)
                g.coefficients[(s * 5 + k) * FilterLanes + size_t(lane)] = chain.sections[s][k];
        }
        for (size_t k = 0; k < chain.gains.size(); ++k)
            g.gains[k * FilterLanes + size_t(lane)] = chain.gains[k];
    }

    for (Group& g : m_groups) {
        for (const FilterStage& stage : g.stages)
            g.kinds.push_back(kindOf(stage, g.coefficients, g.lanesUsed));
        g.passes.reserve(g.kinds.size());
    }
    planPasses();
}

void FilterBank::planPasses()
{
    for (Group& g : m_groups) {
        g.passes.resize(g.kinds.size()); // within the room reserved by configure()
        int passCount = 0;
        m_kernels->plan(g.kinds.data(), int(g.kinds.size()), g.passes.data(), &passCount);
        g.passes.resize(size_t(passCount));
    }
}

void FilterBank::process(float* const* channels, int channelCount, int sampleCount)
{
    if (sampleCount <= 0)
        return;
    for (Group& g : m_groups) {
        std::array<float*, FilterLanes> lanes {};
        for (int l = 0; l < g.lanesUsed; ++l) {
            const int j = g.channels[size_t(l)];
            lanes[size_t(l)] = j < channelCount ? channels[j] : nullptr;
        }
        const FilterGroupData data {g.stages.data(),       int(g.stages.size()), g.lanesUsed,
                                    g.passes.data(),       int(g.passes.size()), g.coefficients.data(),
                                    g.gains.data(),        g.state.data()};
        m_kernels->run(data, lanes.data(), sampleCount);
    }
}

void FilterBank::reset()
{
    for (Group& g : m_groups)
        std::fill(g.state.begin(), g.state.end(), 0.0);
}

int FilterBank::filterCount(int channel) const
{
    return channel >= 0 && channel < m_channelCount ? m_filterCounts[size_t(channel)] : 0;
}

bool FilterBank::setSimd(FilterSimd simd)
{
    const FilterBankKernels* k = FilterBankKernels::forLevel(simd);
    if (!k)
        return false;
    m_kernels = k;
    planPasses();
    return true;
}

std::vector<FilterSimd> FilterBank::availableSimd()
{
    std::vector<FilterSimd> levels;
    for (FilterSimd level : {FilterSimd::Scalar, FilterSimd::Sse2, FilterSimd::Avx2, FilterSimd::Avx512}) {
        if (FilterBankKernels::forLevel(level))
            levels.push_back(level);
    }
    return levels;
}

const char* FilterBank::simdName(FilterSimd simd)
{
    switch (simd) {
    case FilterSimd::Scalar:
        return "scalar";
    case FilterSimd::Sse2:
        return "sse2";
    case FilterSimd::Avx2:
        return "avx2";
    case FilterSimd::Avx512:
        return "avx512";
    }
    return "?";
}
