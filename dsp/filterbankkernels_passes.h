#pragma once

// The fused passes: several stages of a chain inside one sample loop, each
// stage's state in registers. Every section's recursion (y1 through a product
// and a difference into the next y1) is a chain of dependent instructions
// several cycles long; run one section over a tile after another, the
// processor waits on that chain. Here every iteration of the loop steps each
// stage of the pass once (stage j PassSkew·j samples behind stage 0), so the
// recursions of all the pass's sections are independent work the processor
// overlaps, and the arithmetic units, not the chains, set the pace. Between
// stages the sample goes through the float tile as the float its stage
// rounds it to.
//
// The operations and their order are the single-channel filters' (see
// filterbankkernels_impl.h); what the stage kind allows is only to skip
// products whose result is known bit for bit (StageKind).
//
// Included by filterbankkernels_impl.h (V, KV_FILTER_TARGET defined there).

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

// A stage's steps are inlined into every loop of its pass, the start and the
// end of a tile too (short blocks are mostly start and end).
#if defined(__GNUC__)
#define KV_FILTER_STEP KV_FILTER_TARGET __attribute__((always_inline)) inline
#define KV_FILTER_LAMBDA KV_FILTER_TARGET __attribute__((always_inline))
#define KV_FILTER_SELDOM(c) __builtin_expect(c, 0)
#else
#define KV_FILTER_LAMBDA KV_FILTER_TARGET
#define KV_FILTER_SELDOM(c) (c)
#define KV_FILTER_STEP KV_FILTER_TARGET inline
#endif

namespace {

// The value as it is: the compiler may not take it apart. A stage keeps its
// widened input as the next sample's history; left alone, GCC carries the
// float instead and widens it a second time, an extra conversion per sample.
template <class R>
KV_FILTER_TARGET inline R keptInRegister(R v)
{
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
    asm("" : "+v"(v));
#endif
    return v;
}

// A Butterworth stage of K sections with b0 = b2 = 1 in every lane: the
// products x·b0 and x2·b2 are x and x2. Section s + 1's input history is
// section s's output history, so one pair of x registers serves the stage.
template <class V, int K>
struct ButterStage
{
    using R = typename V::R;
    struct Section
    {
        R b1, a1, a2, y1, y2;
    };
    R x1, x2, g;
    std::array<Section, K> s;

    KV_FILTER_STEP void load(const FilterGroupData& d, const FilterStage& st, int lane0)
    {
        constexpr int L = FilterLanes;
        const double* h0 = d.state + st.firstSection * 4 * L + lane0;
        x1 = V::load(h0);
        x2 = V::load(h0 + L);
        g = V::load(d.gains + st.gainIndex * L + lane0);
        loadSections(d, st, lane0, std::make_index_sequence<K>());
    }
    template <std::size_t... I>
    KV_FILTER_STEP void loadSections(const FilterGroupData& d, const FilterStage& st, int lane0,
                                       std::index_sequence<I...>)
    {
        constexpr int L = FilterLanes;
        ((s[I].b1 = V::load(d.coefficients + (st.firstSection + int(I)) * 5 * L + L + lane0),
          s[I].a1 = V::load(d.coefficients + (st.firstSection + int(I)) * 5 * L + 3 * L + lane0),
          s[I].a2 = V::load(d.coefficients + (st.firstSection + int(I)) * 5 * L + 4 * L + lane0),
          s[I].y1 = V::load(d.state + (st.firstSection + int(I)) * 4 * L + 2 * L + lane0),
          s[I].y2 = V::load(d.state + (st.firstSection + int(I)) * 4 * L + 3 * L + lane0)),
         ...);
    }

    // One sample through the stage: acc·gain, not yet rounded.
    KV_FILTER_STEP R step(R x)
    {
        R in = x;
        R in1 = x1;
        R in2 = x2;
        x2 = x1;
        x1 = x;
        stepSections(in, in1, in2, std::make_index_sequence<K>());
        return V::mul(in, g);
    }
    template <std::size_t... I>
    KV_FILTER_STEP void stepSections(R& in, R& in1, R& in2, std::index_sequence<I...>)
    {
        (sectionStep(s[I], in, in1, in2), ...);
    }
    KV_FILTER_STEP static void sectionStep(Section& q, R& in, R& in1, R& in2)
    {
        R acc = V::add(in, in2);
        acc = V::add(acc, V::mul(in1, q.b1));
        acc = V::sub(acc, V::mul(q.y2, q.a2));
        acc = V::sub(acc, V::mul(q.y1, q.a1));
        // The next section's input history is this one's output history.
        in1 = q.y1;
        in2 = q.y2;
        q.y2 = q.y1;
        q.y1 = acc;
        in = acc;
    }

    KV_FILTER_STEP void store(const FilterGroupData& d, const FilterStage& st, int lane0) const
    {
        constexpr int L = FilterLanes;
        R in1 = x1;
        R in2 = x2;
        for (int i = 0; i < K; ++i) {
            double* h = d.state + (st.firstSection + i) * 4 * L + lane0;
            V::store(h, in1);
            V::store(h + L, in2);
            V::store(h + 2 * L, s[std::size_t(i)].y1);
            V::store(h + 3 * L, s[std::size_t(i)].y2);
            in1 = s[std::size_t(i)].y1;
            in2 = s[std::size_t(i)].y2;
        }
    }
};

// A notch: one section without gain and b0, b2 the same number in every lane,
// so x2·b2 is the product x·b0 of two samples before (kept, not recomputed).
template <class V>
struct NotchStage
{
    using R = typename V::R;
    R b0, b1, a1, a2, x1, x2, y1, y2, p1, p2;

    KV_FILTER_STEP void load(const FilterGroupData& d, const FilterStage& st, int lane0)
    {
        constexpr int L = FilterLanes;
        const double* c = d.coefficients + st.firstSection * 5 * L + lane0;
        const double* h = d.state + st.firstSection * 4 * L + lane0;
        b0 = V::load(c);
        b1 = V::load(c + L);
        a1 = V::load(c + 3 * L);
        a2 = V::load(c + 4 * L);
        x1 = V::load(h);
        x2 = V::load(h + L);
        y1 = V::load(h + 2 * L);
        y2 = V::load(h + 3 * L);
        p1 = V::mul(x1, b0);
        p2 = V::mul(x2, b0);
    }

    KV_FILTER_STEP R step(R x)
    {
        const R p = V::mul(x, b0);
        R acc = V::add(p, p2);
        acc = V::add(acc, V::mul(x1, b1));
        acc = V::sub(acc, V::mul(y2, a2));
        acc = V::sub(acc, V::mul(y1, a1));
        p2 = p1;
        p1 = p;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = acc;
        return acc;
    }

    KV_FILTER_STEP void store(const FilterGroupData& d, const FilterStage& st, int lane0) const
    {
        constexpr int L = FilterLanes;
        double* h = d.state + st.firstSection * 4 * L + lane0;
        V::store(h, x1);
        V::store(h + L, x2);
        V::store(h + 2 * L, y1);
        V::store(h + 3 * L, y2);
    }
};

template <class V, StageKind K>
struct StageOf;
template <class V>
struct StageOf<V, StageKind::Butter1>
{
    using type = ButterStage<V, 1>;
};
template <class V>
struct StageOf<V, StageKind::Butter2>
{
    using type = ButterStage<V, 2>;
};
template <class V>
struct StageOf<V, StageKind::Notch>
{
    using type = NotchStage<V>;
};

// Samples between one stage of a pass and the next: stage j filters sample
// t - j·PassSkew while stage 0 filters sample t. A stage takes tens of cycles
// from its input to its output (its sections in turn, the gain, the rounding);
// run in step, every later stage would wait on that, and the waiting
// instructions would fill the processor's scheduler before the independent
// work of later samples came in. Skewed, each stage's input was written
// PassSkew samples before and is ready.
constexpr int PassSkew = 4;

// What a pass does besides filtering the tile: moving a whole tile's samples
// between the caller's planar channels and the tile as it goes (FeedIn: the
// first pass transposes rows in IoRows to 2·IoRows ahead of its first stage;
// DrainOut: the last pass transposes finished rows out 2·IoRows behind its
// last stage, whose stores of them are then long done). Done apart from the
// passes, a tile's transposes wait on the channels' memory (a long block
// comes from beyond the nearer caches) and on the one port that shuffles,
// with the arithmetic idle; inside the sample loop they overlap it.
enum PassIo : int { NoIo = 0, FeedIn = 1, DrainOut = 2 };

struct TileIo
{
    float* const* channels;
    int lanes;
    int start;
};

// Rows a FeedIn/DrainOut transpose moves at once.
constexpr int IoRows = 16;

// The stages of FilterPassShapes[Shape] from firstStage over count samples of
// NV lane vectors from lane0 of the float tile f, in place. Each stage reads
// its input from the tile and writes its float output back for the next
// stage: the conversions are those of the rounding every stage's output gets
// anyway.
template <class V, int NV, int Shape, int Io, std::size_t... J>
KV_FILTER_TARGET inline void fusedPass(const FilterGroupData& g, int firstStage, float* f, int count, int lane0,
                                       const TileIo* io, std::index_sequence<J...>)
{
    constexpr FilterPassShape shape = FilterPassShapes[Shape];
    constexpr int n = int(sizeof...(J));
    constexpr auto vectors = std::make_index_sequence<NV>();
    std::tuple<std::array<typename StageOf<V, shape.kinds[J]>::type, NV>...> st;
    auto load = [&]<std::size_t... v>(auto& stages, const FilterStage& stage, std::index_sequence<v...>)
                    KV_FILTER_TARGET { (stages[v].load(g, stage, lane0 + int(v) * V::W), ...); };
    auto store = [&]<std::size_t... v>(auto& stages, const FilterStage& stage, std::index_sequence<v...>)
                     KV_FILTER_TARGET { (stages[v].store(g, stage, lane0 + int(v) * V::W), ...); };
    auto stageAt = [&]<std::size_t... v>(auto& stages, int t, std::index_sequence<v...>) KV_FILTER_LAMBDA {
        float* p = f + t * FilterLanes + lane0;
        (V::storeFloats(p + v * V::W, stages[v].step(keptInRegister(V::loadFloats(p + v * V::W)))), ...);
    };
    int fed = 0;
    int drained = 0;
    auto feed = [&](int upTo) KV_FILTER_LAMBDA {
        if constexpr ((Io & FeedIn) != 0) {
            for (; fed < upTo && fed < count; fed += IoRows)
                V::transposeIn16(f + fed * FilterLanes, io->channels, io->lanes, io->start + fed);
        }
    };
    auto drain = [&](int upTo) KV_FILTER_LAMBDA {
        if constexpr ((Io & DrainOut) != 0) {
            for (; drained + IoRows <= upTo; drained += IoRows)
                V::transposeOut16(f + drained * FilterLanes, io->channels, io->lanes, io->start + drained);
        }
    };
    feed(2 * IoRows);
    (load(std::get<J>(st), g.stages[firstStage + int(J)], vectors), ...);
    // Start and end, where some stages have no sample yet or none left.
    auto edge = [&](int i) KV_FILTER_LAMBDA {
        ((i - int(J) * PassSkew >= 0 && i - int(J) * PassSkew < count
              ? stageAt(std::get<J>(st), i - int(J) * PassSkew, vectors)
              : void()),
         ...);
    };
    const int steadyFrom = (n - 1) * PassSkew;
    int i = 0;
    for (; i < std::min(steadyFrom, count); ++i)
        edge(i);
    auto steady = [&](int i) KV_FILTER_LAMBDA { (stageAt(std::get<J>(st), i - int(J) * PassSkew, vectors), ...); };
    // Three samples an iteration: a history value lives three samples (x is
    // read as x2 while the new x is already in a register), so its registers
    // rotate with period three and, after three steps, every value is back
    // where it started: no register copies in the loop.
    for (; i + 3 <= count; i += 3) {
        if constexpr ((Io & FeedIn) != 0) {
            if (KV_FILTER_SELDOM(i + IoRows >= fed))
                feed(fed + IoRows);
        }
        if constexpr ((Io & DrainOut) != 0) {
            if (KV_FILTER_SELDOM(i - steadyFrom >= drained + 2 * IoRows))
                drain(drained + IoRows);
        }
        steady(i);
        steady(i + 1);
        steady(i + 2);
    }
    feed(count);
    for (; i < count; ++i)
        steady(i);
    for (; i < count + steadyFrom; ++i)
        edge(i);
    (store(std::get<J>(st), g.stages[firstStage + int(J)], vectors), ...);
    drain(count);
}

template <class V, int NV, int Shape, int Io>
KV_FILTER_TARGET void fusedPassAt(const FilterGroupData& g, int firstStage, float* f, int count, int lane0,
                                  const TileIo* io)
{
    fusedPass<V, NV, Shape, Io>(g, firstStage, f, count, lane0, io,
                                std::make_index_sequence<std::size_t(FilterPassShapes[Shape].stageCount)>());
}

using FusedPassFn = void (*)(const FilterGroupData&, int, float*, int, int, const TileIo*);

template <class V, int NV, int Io, int... S>
constexpr std::array<FusedPassFn, sizeof...(S)> fusedPassTable(std::integer_sequence<int, S...>)
{
    return {&fusedPassAt<V, NV, S, Io>...};
}

// One entry per FilterPassShapes entry, for NV lane vectors side by side;
// with Io, for a whole tile whose rows the pass moves itself (PassIo).
template <class V, int NV, int Io = NoIo>
inline constexpr std::array<FusedPassFn, FilterPassShapeCount> FusedPasses =
    fusedPassTable<V, NV, Io>(std::make_integer_sequence<int, FilterPassShapeCount>());

} // namespace
