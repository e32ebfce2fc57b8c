#include "filterbank.h"
#include "filterchain.h"
#include "globalconsole.h"

#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

// The bank against the per-channel chains it stands for: its lanes do the same
// double-precision arithmetic in the same order, so the outputs must agree bit
// for bit, on every instruction set this processor runs.

namespace {

using Montage = QList<MontageChannel>;
using Signals = std::vector<std::vector<float>>;

MontageChannel channel(double hp, int hpOrder, double lp, int lpOrder, double bs, double bs2 = 0.0)
{
    MontageChannel c(QStringLiteral("c"), 0, -1, lp, hp, bs, 1, 1, 0);
    c.hpOrder = hpOrder;
    c.lpOrder = lpOrder;
    c.bs2 = bs2;
    return c;
}

// The settings' defaults: high-pass 2 Hz and low-pass 40 Hz of order 4, notch 50 Hz.
MontageChannel defaults()
{
    return channel(2.0, 4, 40.0, 4, 50.0);
}

Montage copies(int n, const MontageChannel& c)
{
    Montage m;
    for (int i = 0; i < n; ++i) {
        m.append(c);
        m.last().name = QStringLiteral("ch%1").arg(i);
    }
    return m;
}

// A DC offset, alpha, mains and noise, different on every channel, with a step
// half way so that the high-pass has something to settle.
Signals makeSignals(int channels, int samples, double fs)
{
    std::uint64_t state = 77;
    Signals s(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(samples)));
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < samples; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = double(state >> 11) * (1.0 / 9007199254740992.0) - 0.5;
            const double t = i / fs;
            s[size_t(c)][size_t(i)] = float(300.0 + 40.0 * c + 20.0 * std::sin(2 * std::numbers::pi * 10.0 * t + c)
                                            + 5.0 * std::sin(2 * std::numbers::pi * 50.0 * t) + 10.0 * u
                                            + (i >= samples / 2 ? 150.0 : 0.0));
        }
    }
    return s;
}

// Each channel through its own FilterChain, all at once.
Signals reference(const Montage& montage, float fs, bool fir, Signals s)
{
    for (int j = 0; j < montage.size(); ++j) {
        const QList<AbstractFilter*> chain = FilterChain::build(montage[j], fs, fir);
        for (AbstractFilter* f : chain)
            f->Process(s[size_t(j)].data(), int(s[size_t(j)].size()));
        qDeleteAll(chain);
    }
    return s;
}

// The bank over blocks of the given sizes in turn (0: all at once).
void runBank(FilterBank& bank, Signals& s, const QList<int>& blocks)
{
    const int samples = int(s.front().size());
    std::vector<float*> ptrs(s.size());
    int pos = 0;
    for (int k = 0; pos < samples; ++k) {
        const int block = blocks[k % blocks.size()];
        const int n = block > 0 ? std::min(block, samples - pos) : samples;
        for (size_t j = 0; j < s.size(); ++j)
            ptrs[j] = s[j].data() + pos;
        bank.process(ptrs.data(), int(s.size()), n);
        pos += n;
    }
}

// Empty when equal bit for bit, else where the first difference lies.
QString difference(const Signals& got, const Signals& want)
{
    for (size_t j = 0; j < want.size(); ++j) {
        for (size_t i = 0; i < want[j].size(); ++i) {
            if (std::memcmp(&got[j][i], &want[j][i], sizeof(float)) != 0)
                return QStringLiteral("channel %1 sample %2: %3, chain %4")
                    .arg(j)
                    .arg(i)
                    .arg(double(got[j][i]), 0, 'g', 9)
                    .arg(double(want[j][i]), 0, 'g', 9);
        }
    }
    return QString();
}

QStringList consoleLinesWithoutTimes()
{
    QStringList lines;
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]+"));
    for (const QString& l : GlobalConsole::currentText().split(lineEnd, Qt::SkipEmptyParts))
        lines.append(l.mid(13)); // "hh:mm:ss.zzz "
    lines.sort();
    return lines;
}

} // namespace

class TestFilterBank : public QObject
{
    Q_OBJECT
private slots:
    void matchesChains_data();
    void matchesChains();
    void montageChanges();
    void instructionSetChangesMidStream();
    void resetStartsFromRest();
    void refusedFiltersAsTheChain();
};

void TestFilterBank::matchesChains_data()
{
    QTest::addColumn<int>("simd");
    QTest::addColumn<Montage>("montage");
    QTest::addColumn<double>("fs");
    QTest::addColumn<bool>("fir");
    QTest::addColumn<QList<int>>("blocks");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    Montage mixed {
        defaults(),
        channel(0.5, 4, 30.0, 4, 60.0),         // same shape, other coefficients: shares lanes
        channel(1.0, 3, 45.0, 8, 50.0, 100.0), // other orders and a second notch
        channel(0.0, 4, 0.0, 4, 0.0),          // no filter at all
        channel(0.0, 4, 0.0, 4, 50.0),         // notch only
        channel(2.0, 4, 40.0, 4, 50.0),
        channel(0.1, 20, 200.0, 1, 0.0),
        channel(5.0, 2, 35.0, 2, 60.0, 50.0),
        channel(2.0, 4, 40.0, 4, 50.0),
        channel(3.0, 4, 40.0, 4, 50.0),         // the ninth of its shape: a second group
        channel(nan, 4, 600.0, 4, 50.0),        // high-pass and low-pass refused
    };
    Montage firOrders {defaults(), channel(0.5, 1001, 30.0, 2, 0.0), channel(1.0, 0, 45.0, 7, 50.0, 60.0)};

    struct Case
    {
        const char* name;
        Montage montage;
        double fs;
        bool fir;
        QList<int> blocks;
    };
    const Case cases[] = {
        {"8 channels, default chain, blocks of 100", copies(8, defaults()), 1000.0, false, {100}},
        {"8 channels, all at once", copies(8, defaults()), 1000.0, false, {0}},
        {"1 channel, uneven blocks", copies(1, defaults()), 250.0, false, {1, 7, 25, 3, 16}},
        {"3 channels, blocks of 25", copies(3, defaults()), 250.0, false, {25}},
        {"9 channels, uneven blocks", copies(9, defaults()), 1000.0, false, {13, 8, 1, 100}},
        {"mixed settings", mixed, 1000.0, false, {25, 9}},
        // Whole tiles (128 samples) and the tiles between them: the passes
        // that move a whole tile's rows in and out themselves, next to
        // partial tiles, with every shape of pass sequence around them.
        {"8 channels, whole and partial tiles", copies(8, defaults()), 1000.0, false, {128, 129, 1, 255, 16, 300}},
        {"3 channels, all at once", copies(3, defaults()), 1000.0, false, {0}},
        {"low-pass and notch in one pass, all at once", copies(8, channel(0.0, 4, 40.0, 4, 50.0)), 1000.0, false, {0}},
        {"notch only, all at once", copies(8, channel(0.0, 4, 0.0, 4, 50.0)), 1000.0, false, {0}},
        {"a long low-pass between fused passes, all at once", copies(8, channel(2.0, 4, 40.0, 8, 50.0)), 1000.0,
         false, {0}},
        {"two notches after the Butterworths, all at once", copies(8, channel(2.0, 4, 40.0, 2, 50.0, 100.0)), 1000.0,
         false, {0}},
        {"mixed settings, all at once", mixed, 1000.0, false, {0}},
        {"FIR, 8 channels", copies(8, defaults()), 1000.0, true, {100}},
        {"FIR, mixed orders", firOrders, 500.0, true, {31, 8}},
    };
    for (FilterSimd simd : FilterBank::availableSimd()) {
        for (const Case& c : cases)
            QTest::addRow("%s: %s", FilterBank::simdName(simd), c.name)
                << int(simd) << c.montage << c.fs << c.fir << c.blocks;
    }
}

void TestFilterBank::matchesChains()
{
    QFETCH(int, simd);
    QFETCH(Montage, montage);
    QFETCH(double, fs);
    QFETCH(bool, fir);
    QFETCH(QList<int>, blocks);

    const Signals input = makeSignals(int(montage.size()), 1200, fs);
    const Signals want = reference(montage, float(fs), fir, input);
    FilterBank bank(montage, float(fs), fir);
    QVERIFY(bank.setSimd(FilterSimd(simd)));
    Signals got = input;
    runBank(bank, got, blocks);
    const QString diff = difference(got, want);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestFilterBank::montageChanges()
{
    // 3 channels, then 9 with other settings, then 1: each configuration starts
    // from rest with its own chains; a channel past the montage passes through.
    const Montage montages[] = {copies(3, defaults()), copies(9, channel(1.0, 2, 30.0, 6, 60.0)),
                                copies(1, channel(0.5, 4, 0.0, 4, 50.0, 100.0))};
    for (FilterSimd simd : FilterBank::availableSimd()) {
        FilterBank bank;
        QVERIFY(bank.setSimd(simd));
        for (const Montage& m : montages) {
            bank.configure(m, 1000.0f, false);
            QCOMPARE(bank.channelCount(), int(m.size()));
            Signals got = makeSignals(int(m.size()) + 1, 400, 1000.0);
            const Signals extra = got;
            Signals want = reference(m, 1000.0f, false, got);
            runBank(bank, got, {40});
            QVERIFY2(difference(got, want).isEmpty(), FilterBank::simdName(simd));
            QCOMPARE(got.back(), extra.back());
        }
    }
}

void TestFilterBank::instructionSetChangesMidStream()
{
    // Every instruction set plans its own passes over the same state; taking
    // turns block by block, the stream still comes out as the chains give it.
    const std::vector<FilterSimd> sets = FilterBank::availableSimd();
    Montage m = copies(8, defaults());
    m.append(channel(1.0, 3, 45.0, 8, 50.0, 100.0));
    m.append(channel(5.0, 2, 35.0, 2, 60.0, 50.0));
    const Signals input = makeSignals(int(m.size()), 900, 1000.0);
    const Signals want = reference(m, 1000.0f, false, input);
    FilterBank bank(m, 1000.0f, false);
    Signals got = input;
    std::vector<float*> ptrs(got.size());
    const int block = 37;
    for (int pos = 0, k = 0; pos < 900; pos += block, ++k) {
        QVERIFY(bank.setSimd(sets[size_t(k) % sets.size()]));
        for (size_t j = 0; j < got.size(); ++j)
            ptrs[j] = got[j].data() + pos;
        bank.process(ptrs.data(), int(got.size()), std::min(block, 900 - pos));
    }
    const QString diff = difference(got, want);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestFilterBank::resetStartsFromRest()
{
    const Montage m = copies(5, defaults());
    const Signals input = makeSignals(5, 300, 250.0);
    const Signals want = reference(m, 250.0f, false, input);
    FilterBank bank(m, 250.0f, false);
    Signals first = input;
    runBank(bank, first, {25});
    bank.reset();
    Signals again = input;
    runBank(bank, again, {25});
    QVERIFY(difference(again, want).isEmpty());
}

void TestFilterBank::refusedFiltersAsTheChain()
{
    // At 100 Hz the 60 Hz low-pass and the 50 Hz notch are refused, NaN too.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Montage m {channel(nan, 4, 60.0, 4, 50.0, 30.0), channel(1.0, 4, 45.0, 4, 0.0), channel(1.0, 0, 20.0, 4, 0.0)};
    m[0].name = QStringLiteral("Cz");
    for (bool fir : {false, true}) {
        GlobalConsole::Instance()->freeData();
        QList<int> kept;
        for (const MontageChannel& c : m) {
            const QList<AbstractFilter*> chain = FilterChain::build(c, 100.0f, fir, QStringLiteral("core"));
            kept.append(int(chain.size()));
            qDeleteAll(chain);
        }
        const QStringList chainLines = consoleLinesWithoutTimes();
        GlobalConsole::Instance()->freeData();
        FilterBank bank(m, 100.0f, fir, QStringLiteral("core"));
        QCOMPARE(consoleLinesWithoutTimes(), chainLines);
        QVERIFY(chainLines.contains(
            QStringLiteral("core Filter left out on channel Cz: low-pass at 60 Hz needs 0 < f < 50 Hz")));
        for (int j = 0; j < m.size(); ++j)
            QCOMPARE(bank.filterCount(j), kept[j]);
    }
}

QTEST_GUILESS_MAIN(TestFilterBank)
#include "tst_filterbank.moc"
