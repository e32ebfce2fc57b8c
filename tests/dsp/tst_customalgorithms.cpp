/*
 * Exercises the user-defined indices. Rhythm indices, built directly or from JSON, reduce
 * per-channel spectra to the percentage of the spectrum inside a band, then combine channels by
 * maximum, minimum or average. Math indices run a script formula over named values, which are
 * either passed to evaluate or pulled from a value source through processResults. The math tests
 * also check the clamp range, the time and memory budgets that stop a runaway formula and switch
 * it off with a console message, that no state carries from one evaluation to the next, and use
 * from a worker thread.
 */
#include "custommathalgorithm.h"
#include "customrhythmalgorithm.h"
#include "customvaluesource.h"
#include "globalconsole.h"
#include "processmemory.h"
#include "threadhandover.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <limits>

using ValueMap = QMap<QString, double>;
using namespace std::chrono_literals;

// Generous for the formulas that must finish (the machine may be loaded and the
// build sanitised); short for the ones that must be stopped.
constexpr auto FinishBudget = 30s;
constexpr auto RunawayBudget = 200ms;

namespace {

// Its answer is the public map, so a test can change the values between two processResults calls.
class MapSource : public CustomValueSource
{
public:
    QMap<QString, double> values;
    QMap<QString, double> customValuesOnCoreThread() const override { return values; }
};

// Runs f on the thread of target and hands its result back through
// ThreadHandOver: ThreadSanitizer, which cannot see inside Qt's event queue,
// sees both the call and its result cross.
template <typename F>
auto runOn(QObject* target, F f)
{
    // Because result is default-constructed, the callable's return type must be
    // default-constructible. The lambda captures f and result by reference.
    decltype(f()) result{};
    ThreadHandOver::run(target, [&f, &result] { result = f(); });
    return result;
}

// The peak resident memory of this process since the last resetPeakMemory();
// -1 where the system does not tell.
qint64 peakMemory()
{
    // Without this file the open fails and -1 is returned. VmHWM is given in kB, so "VmHWM:
    // 12345 kB" yields 12345 * 1024 = 12641280 bytes.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs resets the kernel's record of peak resident size. Success requires
    // the single byte to be written.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A spectrum of `bins` bins of 0.25 Hz holding `band` in [8, 14] Hz and `rest` spread
// over the other bins, so that its 8-14 Hz share is band * 100 / (band + rest).
QList<float> spectrumWithShare(double share, int bins = 200)
{
    QList<float> s(bins, 0.0f);
    s[40] = float(share);         // 10 Hz
    // The two bins always sum to 100, so the band share equals share. For example, 30 puts 30 at
    // 10 Hz and 70 at 25 Hz, giving 30 % in band. bins must exceed 100.
    s[100] = float(100.0 - share); // 25 Hz
    return s;
}

} // namespace

class TestCustomAlgorithms : public QObject
{
    Q_OBJECT
private slots:
    void rhythmFromJson_data();
    void rhythmFromJson();
    void mathFromJson_data();
    void mathFromJson();
    void channelSelection_data();
    void channelSelection();
    void bandEdgesIncluded();
    void reductionModes();
    void dispatchByDataType();
    void formulas_data();
    void formulas();
    void clamping();
    void coreValues();
    void runawayScriptIsInterrupted();
    void runawayAllocationIsStopped_data();
    void runawayAllocationIsStopped();
    void evaluationsShareNoState_data();
    void evaluationsShareNoState();
    void tooLongFormula();
    void evaluatesOnWorkerThread();
};

void TestCustomAlgorithms::rhythmFromJson_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("visible");
    // The type is matched in any letter case, and "median" maps to Calculate_Average. For invalid
    // rows the mode and visible columns are never checked, because the test returns early.
    QTest::newRow("lower-case type, median mode")
        << R"({"type":"rhythm","name":"smr","color":"#0F0","frequencyLow":12,"frequencyHigh":15,"mode":"median"})" << true
        << int(CustomRhythmAlgorithm::Calculate_Average) << true;
    QTest::newRow("maximum") << R"({"type":"Rhythm","name":"a","color":"#0F0","frequencyLow":1,"frequencyHigh":2,"mode":"maximum"})"
                             << true << int(CustomRhythmAlgorithm::Calculate_Max) << true;
    QTest::newRow("MINIMUM, hidden false") << R"({"type":"RHYTHM","name":"a","color":"c","frequencyLow":1,"frequencyHigh":2,"mode":"MINIMUM","hidden":false})"
                                           << true << int(CustomRhythmAlgorithm::Calculate_Min) << false;
    QTest::newRow("no color") << R"({"type":"Rhythm","name":"a","frequencyLow":1,"frequencyHigh":2})" << false << 0 << true;
    QTest::newRow("name not a string") << R"({"type":"Rhythm","name":5,"color":"c","frequencyLow":1,"frequencyHigh":2})" << false << 0 << true;
    QTest::newRow("edges equal in single precision")
        << R"({"type":"Rhythm","name":"a","color":"c","frequencyLow":8.0000000001,"frequencyHigh":8.0000000002})" << false << 0 << true;
    QTest::newRow("edges missing") << R"({"type":"Rhythm","name":"a","color":"c"})" << false << 0 << true;
    QTest::newRow("math type") << R"({"type":"Math","name":"a","color":"c","func":"1"})" << false << 0 << true;
    QTest::newRow("empty object") << "{}" << false << 0 << true;
    QTest::newRow("not JSON") << "type=Rhythm" << false << 0 << true;
    QTest::newRow("array") << R"([{"type":"Rhythm"}])" << false << 0 << true;
}

void TestCustomAlgorithms::rhythmFromJson()
{
    QFETCH(QString, json);
    QFETCH(bool, valid);
    QFETCH(int, mode);
    QFETCH(bool, visible);
    std::unique_ptr<CustomRhythmAlgorithm> a(CustomRhythmAlgorithm::fromJson(json));
    QCOMPARE(bool(a), valid);
    if (!a)
        return;
    // fromJson hands back an unparented object or null, and this check ensures the unique_ptr is
    // its only owner.
    QVERIFY(!a->parent());
    QCOMPARE(int(a->mode()), mode);
    QCOMPARE(a->visibleToControl(), visible);
    QCOMPARE(a->dataType(), CustomBCIAlgorithm::DataType_Spectrum);
}

void TestCustomAlgorithms::mathFromJson_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("valid");
    QTest::newRow("valid") << R"({"type":"math","name":"ratio","color":"#00F","func":"100*beta1/theta1"})" << true;
    QTest::newRow("no func") << R"({"type":"Math","name":"ratio","color":"#00F"})" << false;
    QTest::newRow("empty name") << R"({"type":"Math","name":"","color":"#00F","func":"1"})" << false;
    QTest::newRow("rhythm type") << R"({"type":"Rhythm","name":"r","color":"#00F","func":"1"})" << false;
    // A formula one character past MaxFormulaLength is rejected while parsing.
    QTest::newRow("formula too long") << QStringLiteral(R"({"type":"Math","name":"r","color":"c","func":"%1"})")
                                             .arg(QString(CustomMathAlgorithm::MaxFormulaLength + 1, QLatin1Char('1')))
                                      << false;
}

void TestCustomAlgorithms::mathFromJson()
{
    QFETCH(QString, json);
    QFETCH(bool, valid);
    std::unique_ptr<CustomMathAlgorithm> a(CustomMathAlgorithm::fromJson(json));
    QCOMPARE(bool(a), valid);
    if (a) {
        QCOMPARE(a->dataType(), CustomBCIAlgorithm::DataType_Results);
        // Only the "valid" row reaches here, so its name and color are the expected ones.
        QCOMPARE(a->name(), QStringLiteral("ratio"));
        QCOMPARE(a->color(), QStringLiteral("#00F"));
        QVERIFY(a->visibleToControl());
    }
}

void TestCustomAlgorithms::channelSelection_data()
{
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QList<QString>>("names");
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<double>("result"); // mean over 4 spectra with shares 10, 20, 30, 40
    const QList<QString> montage {"O1", "O2", "Fp1", "Fp2"};
    // Results are means of band shares. "0, ,2" skips the blank part and picks shares 10 and 30,
    // mean 20. A name with a leading blank, such as " O2", matches nothing, and a repeated index
    // collapses to one. Index 9 is kept but yields 0. Names resolve only once the montage is
    // known. An empty list takes all four channels, mean 25.
    QTest::newRow("numbers with blank part") << "0, ,2" << montage << QList<int> {0, 2} << 20.0;
    QTest::newRow("names keep their blanks") << "O1, O2" << montage << QList<int> {0} << 10.0;
    QTest::newRow("names") << "O2,Fp2" << montage << QList<int> {1, 3} << 30.0;
    QTest::newRow("repeat") << "1,1" << montage << QList<int> {1} << 20.0;
    QTest::newRow("out of range") << "9" << montage << QList<int> {9} << 0.0;
    QTest::newRow("names before the core passes them") << "O2" << QList<QString> {} << QList<int> {} << 0.0;
    QTest::newRow("empty means all") << "" << montage << QList<int> {} << 25.0;
}

void TestCustomAlgorithms::channelSelection()
{
    QFETCH(QString, channels);
    QFETCH(QList<QString>, names);
    QFETCH(QList<int>, indexes);
    QFETCH(double, result);
    // The arguments are name, color, band edges of 8 and 14 Hz, channel list and reduction mode.
    CustomRhythmAlgorithm a(QStringLiteral("x"), QStringLiteral("c"), 8, 14, channels,
                            CustomRhythmAlgorithm::Calculate_Average);
    a.updateChannelInfo(names);
    QCOMPARE(a.channelIndexes(), indexes);
    QCOMPARE(a.channelNames(), names);
    const QList<QList<float>> spectra {spectrumWithShare(10), spectrumWithShare(20), spectrumWithShare(30),
                                       spectrumWithShare(40)};
    // 0.25 Hz per bin, the same width spectrumWithShare assumes.
    const double v = a.processSpectrumData(spectra, 0.25f);
    QVERIFY2(std::fabs(v - result) < 1e-4, qPrintable(QString::number(v)));
}

void TestCustomAlgorithms::bandEdgesIncluded()
{
    CustomRhythmAlgorithm a(QStringLiteral("x"), QStringLiteral("c"), 8, 14, QString(),
                            CustomRhythmAlgorithm::Calculate_Max);
    QList<float> s(100, 0.0f);
    s[31] = 1; // 7.75 Hz
    s[32] = 1; // 8.0 Hz
    s[56] = 1; // 14.0 Hz
    s[57] = 1; // 14.25 Hz
    // Bins 32 and 56 sit exactly on the 8 and 14 Hz edges and count. Bins 31 and 57 fall outside,
    // so 2 of 4 units give 50 %.
    QCOMPARE(a.processSpectrumData({s}, 0.25f), 50.0);
    // A channel with a zero total is left out; with nothing left the result is 0.
    QCOMPARE(a.processSpectrumData({QList<float>(100, 0.0f)}, 0.25f), 0.0);
}

void TestCustomAlgorithms::reductionModes()
{
    // With shares 10, 20 and 60, the maximum is 60, the minimum 10 and the average 30.
    const QList<QList<float>> spectra {spectrumWithShare(10), spectrumWithShare(20), spectrumWithShare(60)};
    const std::pair<CustomRhythmAlgorithm::CalculationMode, double> cases[] = {
        {CustomRhythmAlgorithm::Calculate_Max, 60}, {CustomRhythmAlgorithm::Calculate_Min, 10},
        {CustomRhythmAlgorithm::Calculate_Average, 30}};
    for (const auto& [mode, expected] : cases) {
        CustomRhythmAlgorithm a(QStringLiteral("x"), QStringLiteral("c"), 8, 14, QStringLiteral("0,1,2"), mode);
        QVERIFY(std::fabs(a.processSpectrumData(spectra, 0.25f) - expected) < 1e-4);
    }
}

void TestCustomAlgorithms::dispatchByDataType()
{
    CustomRhythmAlgorithm r(QStringLiteral("x"), QStringLiteral("c"), 8, 14, QString(),
                            CustomRhythmAlgorithm::Calculate_Max);
    const QList<QList<float>> spectra {spectrumWithShare(10)};
    // A rhythm index yields a value only through processSpectrumData; its other entry points
    // answer 0, as processSpectrumData does for a math index.
    QCOMPARE(r.processData(spectra), 0.0);
    QCOMPARE(r.processRhythms({StandartRhythmSample()}), 0.0);
    QCOMPARE(r.processResults(), 0.0);
    CustomMathAlgorithm m(QStringLiteral("m"), QStringLiteral("c"), QStringLiteral("7"));
    QCOMPARE(m.processSpectrumData(spectra, 0.25f), 0.0);
    QCOMPARE(m.processResults(), 0.0); // no core yet
}

void TestCustomAlgorithms::formulas_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<ValueMap>("values");
    QTest::addColumn<double>("expected");
    const QMap<QString, double> bt {{"beta1", 20}, {"theta1", 40}};
    // Names match in any letter case and only as whole names. So smr leaves smr1 alone, abs and
    // max leave Math.abs and Math.max alone (|-2| + 1 = 3), and a negative value after a minus
    // gives 1 - (-3) = 4. Syntax errors, unknown names, thrown values, infinite and non-numeric
    // results all yield 0, while an object converted by valueOf gives 20 + 1 = 21.
    QTest::newRow("ratio") << "100*beta1/theta1" << bt << 50.0;
    QTest::newRow("other letter case") << "100*BETA1/Theta1" << bt << 50.0;
    QTest::newRow("negative value after a minus") << "a-b" << QMap<QString, double> {{"a", 1}, {"b", -3}} << 4.0;
    QTest::newRow("name inside another name") << "smr1 - smr" << QMap<QString, double> {{"smr", 2}, {"smr1", 5}} << 3.0;
    QTest::newRow("name inside an identifier") << "Math.abs(a) + Math.max(a, 1)" << QMap<QString, double> {{"a", -2}, {"abs", 9}, {"max", 9}} << 3.0;
    QTest::newRow("name with a blank") << "my index + 1" << QMap<QString, double> {{"my index", 4}} << 5.0;
    QTest::newRow("exact value kept") << "big" << QMap<QString, double> {{"big", 1234567}} << 1234567.0;
    QTest::newRow("statements") << "var t = a * 2; t + 1" << QMap<QString, double> {{"a", 3}} << 7.0;
    QTest::newRow("syntax error") << "100*(beta1" << bt << 0.0;
    QTest::newRow("unknown name") << "gamma9 * 2" << bt << 0.0;
    QTest::newRow("thrown number") << "throw 5" << bt << 0.0;
    QTest::newRow("division by zero") << "beta1/0" << bt << 0.0;
    QTest::newRow("not a number") << "'abc' * 1" << bt << 0.0;
    QTest::newRow("text result") << "'12x'" << bt << 0.0;
    QTest::newRow("throwing conversion") << "({valueOf: function() { throw 3; }})" << bt << 0.0;
    QTest::newRow("converted object") << "({valueOf: function() { return beta1 + 1; }})" << bt << 21.0;
}

void TestCustomAlgorithms::formulas()
{
    QFETCH(QString, formula);
    QFETCH(ValueMap, values);
    QFETCH(double, expected);
    CustomMathAlgorithm m(QStringLiteral("m"), QStringLiteral("c"), formula);
    m.setTimeBudget(FinishBudget);
    QCOMPARE(m.evaluate(values), expected);
    QCOMPARE(m.evaluate(values), expected); // the engine is reused
}

void TestCustomAlgorithms::clamping()
{
    CustomMathAlgorithm m(QStringLiteral("m"), QStringLiteral("c"), QStringLiteral("x"));
    m.setTimeBudget(FinishBudget);
    QCOMPARE(m.evaluate({{"x", 150}}), 150.0); // default range: maximum -1 < minimum 0
    // From here on, results are clamped into [0, 100]: 150 gives 100, -5 gives 0, and 42 passes
    // unchanged.
    m.setMinMax(0, 100);
    QCOMPARE(m.evaluate({{"x", 150}}), 100.0);
    QCOMPARE(m.evaluate({{"x", -5}}), 0.0);
    QCOMPARE(m.evaluate({{"x", 42}}), 42.0);
}

void TestCustomAlgorithms::coreValues()
{
    MapSource core;
    core.values = {{"alphaO1", 12}, {"alphaO2", 18}};
    CustomMathAlgorithm m(QStringLiteral("m"), QStringLiteral("c"), QStringLiteral("(alphaO1 + alphaO2) / 2"));
    // processResults reads the source on every call. (12 + 18) / 2 = 15, and after the map
    // changes, (12 + 28) / 2 = 20.
    m.setDudedeCore(&core);
    m.setTimeBudget(FinishBudget);
    QCOMPARE(m.processResults(), 15.0);
    core.values[QStringLiteral("alphaO2")] = 28;
    QCOMPARE(m.processResults(), 20.0);
}

void TestCustomAlgorithms::runawayScriptIsInterrupted()
{
    CustomMathAlgorithm m(QStringLiteral("runaway"), QStringLiteral("c"), QStringLiteral("while (true) {} 1"));
    // A fresh algorithm starts with the default time budget, which the test then shortens.
    QCOMPARE(m.timeBudget(), CustomMathAlgorithm::DefaultTimeBudget);
    m.setTimeBudget(RunawayBudget);
    // The endless loop is cut off at the budget, the result is 0, and the console message names
    // the index.
    QCOMPARE(m.evaluate({}), 0.0);
    QVERIFY(GlobalConsole::currentText().contains(QLatin1String("Index runaway: formula stopped")));
    QCOMPARE(m.evaluate({}), 0.0); // switched off: returns at once

    // Script run by the conversion of the result is under the same budget.
    CustomMathAlgorithm hidden(QStringLiteral("hidden"), QStringLiteral("c"),
                               QStringLiteral("({valueOf: function() { while (true) {} }})"));
    hidden.setTimeBudget(RunawayBudget);
    QCOMPARE(hidden.evaluate({}), 0.0);
    QVERIFY(GlobalConsole::currentText().contains(QLatin1String("Index hidden: formula stopped")));

    // An engine that was interrupted once works again for the next formula.
    CustomMathAlgorithm fine(QStringLiteral("fine"), QStringLiteral("c"), QStringLiteral("for (var i = 0; i < 1000; ++i) {} i"));
    fine.setTimeBudget(FinishBudget);
    QCOMPARE(fine.evaluate({}), 1000.0);
}

void TestCustomAlgorithms::runawayAllocationIsStopped_data()
{
    QTest::addColumn<QString>("formula");
    // The first two rows grow memory step by step inside a loop. The rest ask for one huge block
    // in a single call.
    QTest::newRow("strings piling up in a loop")
        << "var parts = []; for (;;) parts.push('x'.repeat(1 << 20) + parts.length); 1";
    QTest::newRow("small objects piling up in a loop")
        << "var all = {}; for (var i = 0; ; ++i) all['k' + i] = [i, i + 1, i + 2, 'v' + i]; 1";
    QTest::newRow("one huge string") << "'ab'.repeat(1e9).length";
    QTest::newRow("one huge padding") << "''.padStart(2e9).length";
    QTest::newRow("one huge typed array") << "new Float64Array(1e9).length";
    QTest::newRow("one huge buffer") << "new ArrayBuffer(4e9).byteLength";
    QTest::newRow("join of a long sparse array") << "var a = []; a.length = 1e9; a.join('--').length";
    QTest::newRow("fill of a long array") << "new Array(2e8).fill(0).length";
}

void TestCustomAlgorithms::runawayAllocationIsStopped()
{
    QFETCH(QString, formula);
    // 32 MB, the figure quoted in the console message checked below.
    constexpr qint64 Budget = 32LL * 1024 * 1024;
    // Past the budget: how far allocation may go on until the next check.
    constexpr qint64 Slack = 256LL * 1024 * 1024;
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    CustomMathAlgorithm m(name, QStringLiteral("c"), formula);
    QCOMPARE(m.memoryBudget(), CustomMathAlgorithm::DefaultMemoryBudget);
    m.setMemoryBudget(Budget);
    // The time budget alone would let it grow for half a minute.
    m.setTimeBudget(FinishBudget);
    // The peak-growth check runs only when the peak could be reset. The resident size before the
    // run must be a real reading either way.
    const bool peakKnown = resetPeakMemory();
    const qint64 before = ProcessMemory::residentBytes();
    QVERIFY(before > 0);

    // The formula is stopped at its memory budget, answers 0, switches off and logs the budget in
    // MB.
    QCOMPARE(m.evaluate({}), 0.0);
    QVERIFY(m.isSwitchedOff());
    QVERIFY(GlobalConsole::currentText().contains(
        QStringLiteral("Index %1: formula stopped at its memory budget of 32 MB and switched off").arg(name)));
    if (peakKnown) {
        const qint64 grown = peakMemory() - before;
        // Peak growth must stay below 32 + 256 = 288 MB. The failure message reports it in whole
        // MB via >> 20.
        QVERIFY2(grown < Budget + Slack, qPrintable(QStringLiteral("grew by %1 MB").arg(grown >> 20)));
    }
    QCOMPARE(m.evaluate({}), 0.0); // switched off: returns at once
}

void TestCustomAlgorithms::evaluationsShareNoState_data()
{
    // Each formula answers 2 when it finds what an earlier evaluation left
    // behind, else 1.
    QTest::addColumn<QString>("formula");
    // The rows try every place a value could outlive an evaluation: undeclared and var globals,
    // properties of the global object, defined globals, properties and methods of built-ins,
    // Object.prototype, a replaced global name, and String.prototype.repeat.
    QTest::newRow("undeclared name") << "var seen = typeof kept !== 'undefined'; kept = 1; seen ? 2 : 1";
    QTest::newRow("var declaration") << "var seen = typeof this.kept !== 'undefined'; var kept = 1; seen ? 2 : 1";
    QTest::newRow("property of the global object") << "var seen = this.kept !== undefined; this.kept = 1; seen ? 2 : 1";
    QTest::newRow("defined global")
        << "var seen = this.kept !== undefined; try { Object.defineProperty(this, 'kept', {value: 1}); } catch (e) {} seen ? 2 : 1";
    QTest::newRow("property of a built-in") << "var seen = Math.kept !== undefined; Math.kept = 1; seen ? 2 : 1";
    QTest::newRow("prototype of every object")
        << "var seen = ({}).kept !== undefined; Object.prototype.kept = [1]; seen ? 2 : 1";
    QTest::newRow("replaced built-in function")
        << "var seen = Math.max(1, 2) !== 2; Math.max = function () { return 7; }; seen ? 2 : 1";
    QTest::newRow("replaced global") << "var seen = typeof JSON !== 'object'; JSON = 5; seen ? 2 : 1";
    QTest::newRow("replaced guard") << "var seen = 'ab'.repeat(2) !== 'abab'; String.prototype.repeat = null; seen ? 2 : 1";
}

void TestCustomAlgorithms::evaluationsShareNoState()
{
    QFETCH(QString, formula);
    CustomMathAlgorithm m(QStringLiteral("state"), QStringLiteral("c"), formula);
    m.setTimeBudget(FinishBudget);
    // Three runs in a row must each answer 1, so none sees what the run before it left behind, and
    // the formula must stay switched on.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m.evaluate({}), 1.0);
    QVERIFY(!m.isSwitchedOff());
}

void TestCustomAlgorithms::tooLongFormula()
{
    CustomMathAlgorithm m(QStringLiteral("long"), QStringLiteral("c"),
                          QString(CustomMathAlgorithm::MaxFormulaLength, QLatin1Char('1')) + QStringLiteral("+1"));
    QCOMPARE(m.evaluate({}), 0.0);
    QVERIFY(GlobalConsole::currentText().contains(QLatin1String("Index long: formula longer than")));
}

void TestCustomAlgorithms::evaluatesOnWorkerThread()
{
    auto* m = new CustomMathAlgorithm(QStringLiteral("m"), QStringLiteral("c"), QStringLiteral("a * 3"));
    m->setTimeBudget(FinishBudget);
    QThread worker;
    worker.start();
    QObject context;
    // context lives on the worker thread, so runOn runs the lambda there: 2 * 3 = 6.
    context.moveToThread(&worker);
    QCOMPARE(runOn(&context, [m] { return m->evaluate({{"a", 2}}); }), 6.0);
    // Evaluating on another thread afterwards builds an engine there.
    QCOMPARE(m->evaluate({{"a", 5}}), 15.0);
    // Back on the worker thread: 1 * 3 = 3.
    QCOMPARE(runOn(&context, [m] { return m->evaluate({{"a", 1}}); }), 3.0);
    delete m; // its engine is released on the worker thread
    // The worker is stopped only after m has been deleted, and wait allows up to 10 s for it to
    // finish.
    worker.quit();
    QVERIFY(worker.wait(10000));
}

QTEST_GUILESS_MAIN(TestCustomAlgorithms)
#include "tst_customalgorithms.moc"
