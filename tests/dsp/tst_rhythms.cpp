/*
 * Qt Test cases for the shared rhythm table and helpers in DudedeCommon, the default values of the
 * rhythm record types, RhythmNormalizer and MetaIndex. Each slot builds its own objects, so the
 * only state shared between slots is the process-wide table returned by StandardRhythms. One slot
 * reads that table from two threads at once. The normaliser cases feed values with timestamps
 * through addValue or the partial-value path. They then read back the low and top estimates, the
 * last scaled value, the averaged sample and the histories. initTestCase runs first and puts
 * QStandardPaths into test mode for the whole run.
 */
#include "dudedecommon.h"
#include "metaindex.h"
#include "rhythmnormalizer.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <future>
#include <limits>

class TestRhythms : public QObject
{
    Q_OBJECT
private slots:
    // Qt calls this before every other slot; test mode redirects QStandardPaths to test-only
    // locations for the rest of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void standardTable();
    void standardTableFromTwoThreads();
    void recordDefaults();
    void createDir();
    void textHelpers();

    void normaliserWorkedExample();
    void normaliserEdges();
    void normaliserGapRule();
    void normaliserUnlimited();
    void smoothingWindowByte();
    void partialValues();
    void setterLimits();
    void historiesAreBounded();
    void nonFiniteInputsAreSkipped();
    void metaIndexDefaults();
};

// Checks the five entries in table order (alpha, beta, gamma, delta, theta), each with its band
// edges in Hz, Greek-letter symbol and short hex colour. The three-digit colour form repeats each
// digit, so "#7C2" becomes 0x77, 0xCC, 0x22.
void TestRhythms::standardTable()
{
    const QList<RhythmRef> t = DudedeCommon::StandardRhythms();
    QCOMPARE(t.size(), 5);
    const char* names[] = {"alpha", "beta", "gamma", "delta", "theta"};
    const float edges[][2] = {{8, 14}, {14, 35}, {35, 50}, {0.5f, 4}, {4, 8}};
    const char16_t symbols[] = {0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B8};
    const char* colours[] = {"#7C2", "#C21", "#EB0", "#657", "#28D"};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(t[i].name, QString::fromLatin1(names[i]));
        QCOMPARE(t[i].low, edges[i][0]);
        QCOMPARE(t[i].high, edges[i][1]);
        QCOMPARE(t[i].symbol, QString(QChar(symbols[i])));
        QCOMPARE(t[i].colorName, QString::fromLatin1(colours[i]));
        QVERIFY(t[i].color.isValid());
    }
    QCOMPARE(t[0].color, QColor(0x77, 0xCC, 0x22));
    QCOMPARE(DudedeCommon::StandardRhythms().size(), 5); // a second call appends nothing
}

// Two concurrent calls must each return exactly five entries with the same names in the same
// order, so neither thread may see a half-built or doubled table.
void TestRhythms::standardTableFromTwoThreads()
{
    auto a = std::async(std::launch::async, [] { return DudedeCommon::StandardRhythms(); });
    auto b = std::async(std::launch::async, [] { return DudedeCommon::StandardRhythms(); });
    const QList<RhythmRef> ta = a.get();
    const QList<RhythmRef> tb = b.get();
    QCOMPARE(ta.size(), 5);
    QCOMPARE(tb.size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(ta[i].name, tb[i].name);
}

// Default-constructed records mark missing data with -1 in every float field, a zero timestamp and
// an invalid colour, while RhythmInfo starts with weight 10. The named constructor parses its
// colour string into the QColor.
void TestRhythms::recordDefaults()
{
    const RhythmRef empty;
    QVERIFY(!empty.color.isValid());
    QCOMPARE(empty.low, 0.0f);
    const RhythmRef alpha(QStringLiteral("alpha"), QStringLiteral("α"), 8, 14, QStringLiteral("#7C2"));
    QCOMPARE(alpha.color.red(), 0x77);
    QCOMPARE(alpha.color.green(), 0xCC);
    QCOMPARE(alpha.color.blue(), 0x22);

    const StandartRhythmSample s;
    for (float v : {s.alpha, s.beta, s.gamma, s.delta, s.theta, s.power})
        QCOMPARE(v, -1.0f);
    QCOMPARE(s.timestamp, 0);
    const RhythmNormSample n;
    for (float v : {n.value, n.low, n.top, n.average})
        QCOMPARE(v, -1.0f);
    QVERIFY(!n.flag);
    QCOMPARE(RhythmInfo().weight, 10.0f);
}

// CreateDirIfNotExists must return true both for a directory that already exists and for a missing
// three-level path whose parents it has to create as well.
void TestRhythms::createDir()
{
    QTemporaryDir tmp;
    QVERIFY(DudedeCommon::CreateDirIfNotExists(tmp.path()));
    const QString deep = tmp.path() + QStringLiteral("/a/b/c");
    QVERIFY(DudedeCommon::CreateDirIfNotExists(deep));
    QVERIFY(QDir(deep).exists());
}

void TestRhythms::textHelpers()
{
    // 3725.5 s is 1 h 2 min 5 s and 500 ms; with true the text carries hours and milliseconds,
    // with false only minutes and seconds.
    QCOMPARE(DudedeCommon::timeToText(3725.5, true), QStringLiteral("01:02:05.500"));
    QCOMPARE(DudedeCommon::timeToText(65, false), QStringLiteral("01:05"));
    const QDateTime t(QDate(2026, 12, 14), QTime(17, 5, 9, 42));
    // The file-name form uses dots inside the date and the time, a dash between them and
    // three-digit milliseconds.
    QCOMPARE(DudedeCommon::dateTimeFileString(t, true), QStringLiteral("2026.12.14-17.05.09.042"));
}

// First value: with low 5 and top 100, the input 10 scales to (10 − 5) / (100 − 5) · 100 = 5.263,
// and the returned average is 5. Second value: 30 becomes the new top, so it scales to (30 − low)
// / (30 − low) · 100 = 100. The returned 52 is the whole part of the mean of the window's two
// scaled values.
void TestRhythms::normaliserWorkedExample()
{
    RhythmNormalizer n;
    n.init(0, 100, 0, 100, 4, 0, 100, 2, 4, 2, true);
    QCOMPARE(n.addValue(10, 1), 5.0f);
    QCOMPARE(n.getLow(), 5.0f);
    QCOMPARE(n.getTop(), 100.0f);
    QVERIFY(std::fabs(n.getLastValue() - 5.263158f) < 1e-4f);
    QCOMPARE(n.addValue(30, 2), 52.0f);
    QVERIFY(std::fabs(n.getLow() - 13.333333f) < 1e-4f);
    QCOMPARE(n.getTop(), 30.0f);
    QCOMPARE(n.getLastValue(), 100.0f);
    // sample() keeps the raw input as value and the smoothed output as average, stamped with the
    // last accepted timestamp.
    QCOMPARE(n.sample().average, 52.0f);
    QCOMPARE(n.sample().value, 30.0f);
    QCOMPARE(n.sample().timestamp, 2);
    QCOMPARE(n.getHistoryOfValues().size(), 2);
}

void TestRhythms::normaliserEdges()
{
    // A value equal to low gives 0; one at or above top gives 100 with the limit.
    RhythmNormalizer n(0, 100, 0, 100, 1000, 0, 100, 10, 1000, 1, true);
    QCOMPARE(n.addValue(0, 1), 0.0f);
    QCOMPARE(n.addValue(100, 2), 100.0f);
    QCOMPARE(n.addValue(-20, 3), 0.0f); // negative counts as 0
    QCOMPARE(n.sample().value, 0.0f);

    // L larger than the history: the low estimate keeps its initial value.
    RhythmNormalizer longLow(3, 100, 0, 100, 1000, 0, 100, 2, 10, 1, true);
    for (int i = 0; i < 20; ++i)
        longLow.addValue(50.0f + i, i);
    // Even after twenty inputs between 50 and 69, getLow still reports the 3 given to the
    // constructor.
    QCOMPARE(longLow.getLow(), 3.0f);

    // A history size below 1 keeps the history empty and changes nothing.
    RhythmNormalizer none(0, 100, 0, 100, 4, 0, 100, 2, 0, 2, true);
    // Nothing is recorded: the return is 0, and the sample keeps its default timestamp 0 instead
    // of taking 9.
    QCOMPARE(none.addValue(40, 9), 0.0f);
    QCOMPARE(none.sample().timestamp, 0);
    QVERIFY(none.getHistoryOfLow().isEmpty());
}

void TestRhythms::normaliserGapRule()
{
    // Constant values: the low estimate catches up with the top one, top becomes
    // low + 0.01 and a value just above low scales to the limit.
    RhythmNormalizer n(0, 100, 0, 100, 2, 0, 100, 2, 2, 1, true);
    n.addValue(50, 1);
    n.addValue(50, 2);
    n.addValue(50, 3);
    // The top must stay strictly above low, so top − low, the divisor of the scaling, never
    // reaches zero.
    QVERIFY(n.getTop() > n.getLow());
    QVERIFY(std::fabs(n.getTop() - n.getLow() - 0.01f) < 1e-4f);
    // With low about 50 and top about 50.01, the input 50.5 maps to roughly (50.5 − 50) / 0.01 ·
    // 100 = 5000, which the limit flag cuts to 100.
    QCOMPARE(n.addValue(50.5f, 4), 100.0f);
}

void TestRhythms::normaliserUnlimited()
{
    // Without the limit, a value above top scales past 100: 500 against a top of at most 200 gives
    // more than 100, and the raw 500 stays in sample().value.
    RhythmNormalizer n(0, 100, 0, 1000, 4, 0, 200, 2, 4, 1, false); // top capped at 200
    n.addValue(500, 1);
    QCOMPARE(n.sample().value, 500.0f);
    QVERIFY(n.getLastValue() > 100.0f);
    // Huge values do not overflow the integer smoothing window.
    RhythmNormalizer huge(0, 100, 0, 100, 4, 0, 100, 2, 4, 4, false);
    // 3e38 is close to the largest float; the smoothed result must stay finite and above 100
    // rather than wrap or become infinite.
    const float r = huge.addValue(3.0e38f, 1);
    QVERIFY(std::isfinite(r) && r > 100.0f);
}

void TestRhythms::smoothingWindowByte()
{
    RhythmNormalizer n;
    n.init(0, 100, 0, 100, 1000, 0, 100, 10, 1000, 256, true); // 256 keeps its low byte: 0
    n.addValue(30, 1);
    const float second = n.addValue(70, 2);
    // With no smoothing, the returned value is just the whole part of the last scaled value.
    QCOMPARE(second, float(int(n.getLastValue()))); // window of one: no smoothing

    RhythmNormalizer w;
    w.init(0, 100, 0, 100, 1000, 0, 100, 10, 1000, 300, true); // 300 -> 44
    for (int i = 0; i < 60; ++i)
        w.addValue(i % 2 ? 80.0f : 20.0f, i);
    QVERIFY(w.sample().average > 20.0f && w.sample().average < 80.0f);
}

void TestRhythms::partialValues()
{
    RhythmNormalizer n;
    // Before any partial value exists, addValueFromPartial reports false and leaves the default
    // average of -1 in place.
    QVERIFY(!n.addValueFromPartial(5));
    QCOMPARE(n.sample().average, -1.0f);
    n.addPartialValue(10);
    n.addPartialValue(30);
    n.addPartialValue(std::numeric_limits<float>::quiet_NaN());
    // The NaN was not stored, as the count of 2 shows.
    QCOMPARE(n.partialValuesCount(), 2);
    // Folding the partials in passes their mean, (10 + 30) / 2 = 20, to the normaliser under
    // timestamp 7 and empties the list.
    QVERIFY(n.addValueFromPartial(7));
    QCOMPARE(n.partialValuesCount(), 0);
    QCOMPARE(n.sample().value, 20.0f);
    QCOMPARE(n.sample().timestamp, 7);
    n.addPartialValue(1);
    // clearPartialValues discards pending partials without adding a value.
    n.clearPartialValues();
    QCOMPARE(n.partialValuesCount(), 0);
}

void TestRhythms::setterLimits()
{
    RhythmNormalizer n;
    n.setHistorySizeTop(0);
    n.setHistorySizeLow(-4);
    // A history size of -4 is raised to 1; the calls with 0 and 200000 are only run, not checked.
    QCOMPARE(n.getHistorySizeLow(), 1);
    n.setHistorySize(200000);
    n.setLimitTo100(false);
    QVERIFY(!n.isLimitedTo100());
}

void TestRhythms::historiesAreBounded()
{
    RhythmNormalizer n(0, 100, 0, 100, 50, 0, 100, 10, 100, 4, true);
    for (int i = 0; i < 1000; ++i)
        n.addValue(float(i % 97), i);
    // After 1000 inputs, each of the three histories holds exactly the configured 100 entries.
    QCOMPARE(n.getHistoryOfValues().size(), 100);
    QCOMPARE(n.getHistoryOfLow().size(), 100);
    QCOMPARE(n.getHistoryOfTop().size(), 100);

    // A history size beyond any setting is capped instead of filling memory.
    RhythmNormalizer big(0, 100, 0, 100, 10, 0, 100, 10, std::numeric_limits<int>::max(), 4, true);
    big.addValue(50, 1);
    // A request for the int maximum is held to MaxHistorySize.
    QVERIFY(big.getHistoryOfValues().size() <= RhythmNormalizer::MaxHistorySize);
}

void TestRhythms::nonFiniteInputsAreSkipped()
{
    RhythmNormalizer n;
    n.addValue(40, 1);
    const RhythmNormSample before = n.sample();
    const float low = n.getLow();
    // Non-finite inputs return the previous average unchanged and leave low, timestamp and history
    // untouched, so a NaN does not carry into later values.
    QCOMPARE(n.addValue(std::numeric_limits<float>::quiet_NaN(), 2), before.average);
    QCOMPARE(n.addValue(std::numeric_limits<float>::infinity(), 3), before.average);
    QCOMPARE(n.getLow(), low);
    QCOMPARE(n.sample().timestamp, 1);
    QCOMPARE(n.getHistoryOfValues().size(), 1);
}

void TestRhythms::metaIndexDefaults()
{
    MetaIndex m;
    QVERIFY(m.channels.isEmpty());
    QVERIFY(m.history.isEmpty());
    QCOMPARE(m.gapStart, -1);
    QCOMPARE(m.gapLimit, 1000);
    QVERIFY(m.name.isEmpty());
    QCOMPARE(m.getLow(), 0.0f);
    QCOMPARE(m.getTop(), 100.0f);
    QCOMPARE(m.getHistorySizeLow(), 1000);
    QVERIFY(m.isLimitedTo100());
    // Fresh: 1000 values alternating 0 and 100, so the first output follows the input.
    const float first = m.addValue(40, 1);
    QVERIFY2(std::fabs(first - 40.0f) <= 1.0f, qPrintable(QString::number(first)));
    // A copy carries the normaliser state, so its sample matches the original's last output.
    MetaIndex copy = m;
    QCOMPARE(copy.sample().average, first);
}

QTEST_GUILESS_MAIN(TestRhythms)
#include "tst_rhythms.moc"
