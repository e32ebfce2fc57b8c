// The bases of the node commands: which core "node" addresses, the order of
// the refusals and their texts, requests with a body, and the JSON forms of
// samples, spectra and index values.
#include "basedudedecorenodecommand.h"
#include "commandjson.h"
#include "dudedecore.h"
#include "dudedecoreresult.h"
#include "fakeapplicationcontext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Answers the slot of the core it was given.
class ProbeNode : public BaseDudedeCoreNodeCommand
{
    Q_OBJECT
public:
    using BaseDudedeCoreNodeCommand::BaseDudedeCoreNodeCommand;

protected:
    // The base runs its checks first, so reaching this method means they passed. "slot" records
    // which core "node" selected, and a refusal shows as its absence.
    bool processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&) override
    {
        result.insert(QStringLiteral("slot"), context()->coreIndex(core));
        return true;
    }
};

// Also handles bodies.
class ProbeNodeWithBody : public ProbeNode
{
    Q_OBJECT
public:
    using ProbeNode::ProbeNode;

protected:
    // Records the body, then answers as ProbeNode does, so "body" appears only when the checks
    // pass.
    bool processNodeCommandWithBody(DudedeCore* core, Referrer referrer, QJsonObject& result,
                                    QMap<QString, QString>& args, QByteArray& body) override
    {
        result.insert(QStringLiteral("body"), QString::fromUtf8(body));
        return processNodeCommand(core, referrer, result, args);
    }
};

// Refusal when "node" names no core.
const QString noNode = QStringLiteral("This node index does not exist");
// Refusal when the selected core's device is not started.
const QString noDevice = QStringLiteral("Device is not connected");
// Refusal when the command needs grab mode and the core is not in it.
const QString grabOff = QStringLiteral("For general optimisation this data is available in data grab mode only. "
                                       "Use command 'enableDataGrabMode' to start grabbing data history");
// Marks a row without the "node" key.
const QString absent = QStringLiteral("<absent>");

// Writes one JSON value in compact form by wrapping it in an array and cutting the brackets,
// because QJsonDocument writes only arrays and objects. For example, 3 is written "[3]", which
// gives "3".
QString compact(const QJsonValue& value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

class TestNodeCommandBases : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusalOrder_data();
    void refusalOrder();
    void bodyWithoutBodyHandling();
    void hundredths_data();
    void hundredths();
    void downwardHundredthsAndWholeNumbers_data();
    void downwardHundredthsAndWholeNumbers();
    void channelAndSpectrumArrays();

private:
    // Slot 0 runs the generator; slot 1 has no device.
    FakeApplicationContext* context = nullptr;
};

void TestNodeCommandBases::initTestCase()
{
    // Core 1's device is stopped on its own thread, and both states are awaited for up to ten
    // seconds. So every test starts with core 0 running and core 1 stopped.
    context = new FakeApplicationContext(2, true);
    QVERIFY(context->isValid());
    DudedeCore* idle = context->core(1);
    runOnThreadOf(idle, [idle] { idle->stopDevice(); });
    QTRY_VERIFY_WITH_TIMEOUT(context->core(0)->isDeviceStarted(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!idle->isDeviceStarted(), 10000);
}

void TestNodeCommandBases::cleanupTestCase()
{
    delete context;
}

void TestNodeCommandBases::refusalOrder_data()
{
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QString>("node");
    QTest::addColumn<bool>("grabMode");
    QTest::addColumn<int>("slot");    // the slot that answers, -1 for a refusal
    QTest::addColumn<QString>("error");

    // The checks are bits that combine: "both" requires a device and grab mode.
    const unsigned none = BaseDudedeCoreNodeCommand::NoChecks;
    const unsigned device = BaseDudedeCoreNodeCommand::NeedsDevice;
    const unsigned grab = BaseDudedeCoreNodeCommand::NeedsGrabMode;
    const unsigned both = device | grab;

    // Without a "node" key the command acts on core 0.
    QTest::newRow("no node key: node 0") << both << absent << true << 0 << QString();
    QTest::newRow("node 1") << none << "1" << false << 1 << QString();
    // Text that is not a whole number within int range reads as 0. So do "x", the empty string,
    // "1.5" and 99999999999.
    QTest::newRow("node x reads as 0") << both << "x" << true << 0 << QString();
    QTest::newRow("empty node reads as 0") << both << "" << true << 0 << QString();
    QTest::newRow("node 1.5 reads as 0") << none << "1.5" << false << 0 << QString();
    QTest::newRow("node above int range reads as 0") << none << "99999999999" << false << 0 << QString();
    // -1 and the core count itself both lie outside 0 to coreCount-1.
    QTest::newRow("node -1") << none << "-1" << true << -1 << noNode;
    QTest::newRow("node = core count") << none << "2" << true << -1 << noNode;
    // The checks run in a fixed order: node index, then device, then grab mode. Each of these rows
    // fails two checks to show which one is reported.
    QTest::newRow("no such node before no device") << both << "7" << false << -1 << noNode;
    QTest::newRow("no device before grab mode off") << both << "1" << false << -1 << noDevice;
    QTest::newRow("no device, grab mode on") << both << "1" << true << -1 << noDevice;
    QTest::newRow("device, grab mode off") << both << "0" << false << -1 << grabOff;
    QTest::newRow("device, grab mode on") << both << "0" << true << 0 << QString();
    QTest::newRow("device only: grab mode off is fine") << device << "0" << false << 0 << QString();
    QTest::newRow("device only: no device") << device << "1" << true << -1 << noDevice;
    // NeedsGrabMode alone does not ask for a device, so core 1 answers without one.
    QTest::newRow("grab only: no device is fine") << grab << "1" << true << 1 << QString();
    QTest::newRow("grab only: grab mode off") << grab << "1" << false << -1 << grabOff;
    QTest::newRow("no checks: no device, grab off") << none << "1" << false << 1 << QString();
}

void TestNodeCommandBases::refusalOrder()
{
    QFETCH(unsigned, flags);
    QFETCH(QString, node);
    QFETCH(bool, grabMode);
    QFETCH(int, slot);
    QFETCH(QString, error);

    // Grab mode is set on every core, so the row's setting holds whichever node is selected.
    for (int i = 0; i < context->coreCount(); ++i)
        context->core(i)->enableDataGrabMode(grabMode);
    ProbeNode command(flags, context);
    // The accessors report exactly the bits given to the constructor.
    QCOMPARE(command.needsDevice(), (flags & BaseDudedeCoreNodeCommand::NeedsDevice) != 0);
    QCOMPARE(command.needsGrabMode(), (flags & BaseDudedeCoreNodeCommand::NeedsGrabMode) != 0);

    QMap<QString, QString> args;
    if (node != absent)
        args.insert(QStringLiteral("node"), node);
    QJsonObject result;
    const bool ok = command.processCommand(ReferrerHttp, result, args);
    QCOMPARE(ok, slot >= 0);
    if (slot >= 0) {
        QCOMPARE(result.value("slot").toInt(-1), slot);
        QVERIFY(!result.contains("error"));
    } else {
        QCOMPARE(result.value("error").toString(), error);
        QVERIFY2(!result.contains("slot"), "the command ran after a refusal");
    }

    // A body changes nothing in the checks.
    ProbeNodeWithBody withBody(flags, context);
    QJsonObject bodyResult;
    QByteArray body("payload");
    // "error" is compared even when empty, so a successful call with a body must carry no error
    // text.
    QCOMPARE(withBody.processCommandWithBody(ReferrerHttp, bodyResult, args, body), slot >= 0);
    QCOMPARE(bodyResult.value("error").toString(), error);
    QCOMPARE(bodyResult.contains("body"), slot >= 0);
}

void TestNodeCommandBases::bodyWithoutBodyHandling()
{
    // "result" false, no text; a refusal still says why.
    ProbeNode command(BaseDudedeCoreNodeCommand::NeedsDevice, context);
    QByteArray body("x");
    QMap<QString, QString> args;
    QJsonObject result;
    // Without "node" the checks pass on core 0's running device. So the false result and the empty
    // object come from ProbeNode having no body handler.
    QVERIFY(!command.processCommandWithBody(ReferrerHttp, result, args, body));
    QVERIFY(result.isEmpty());

    args.insert(QStringLiteral("node"), QStringLiteral("1"));
    // Core 1 has no device, so the device refusal is reported even though this command cannot take
    // a body.
    QVERIFY(!command.processCommandWithBody(ReferrerHttp, result, args, body));
    QCOMPARE(result.value("error").toString(), noDevice);
}

void TestNodeCommandBases::hundredths_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("json");
    const float inf = std::numeric_limits<float>::infinity();
    // Values are cut at hundredths toward zero: 12.349 gives 12.34, not the rounded 12.35.
    QTest::newRow("12.349") << 12.349f << "12.34";
    QTest::newRow("-12.349") << -12.349f << "-12.34";
    QTest::newRow("3.0 as an integer") << 3.0f << "3";
    // -0.004 is cut to zero, which is written without a minus sign.
    QTest::newRow("-0.004 as zero") << -0.004f << "0";
    // The hundredfold product of 0.29f in single precision must still give 0.29, not 0.28.
    QTest::newRow("0.29 (single-precision product)") << 0.29f << "0.29";
    // 3e7 times 100 is 3e9, more than a 32-bit signed int holds, yet the value is written exactly.
    QTest::newRow("hundredfold past 32 bits") << 3.0e7f << "30000000";
    QTest::newRow("negative, past 32 bits") << -2.5e8f << "-250000000";
    // Each non-finite value is written as null.
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << "null";
    QTest::newRow("infinity") << inf << "null";
    QTest::newRow("minus infinity") << -inf << "null";
}

void TestNodeCommandBases::hundredths()
{
    QFETCH(float, value);
    QFETCH(QString, json);
    QCOMPARE(compact(hundredthsTowardZero(value)), json);
}

void TestNodeCommandBases::downwardHundredthsAndWholeNumbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("downward");
    QTest::addColumn<QString>("whole");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("12.349") << 12.349 << "12.34" << "12";
    // Downward, -12.341 becomes -12.35, while the whole-number form cuts it toward zero to -12.
    QTest::newRow("-12.341") << -12.341 << "-12.35" << "-12";
    // -0.4 is already at hundredths and stays -0.4 downward; toward zero it becomes 0, written
    // without a sign.
    QTest::newRow("-0.4") << -0.4 << "-0.4" << "0";
    // -1 passes through both forms unchanged.
    QTest::newRow("-1 (no sample yet)") << -1.0 << "-1" << "-1";
    QTest::newRow("past 32 bits") << 5.0e9 << "5000000000" << "5000000000";
    // 1e308 times 100 overflows a double, so both forms write the value unchanged.
    QTest::newRow("hundredfold overflows") << 1.0e308 << "1e+308" << "1e+308";
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "null" << "null";
    QTest::newRow("infinity") << inf << "null" << "null";
    QTest::newRow("minus infinity") << -inf << "null" << "null";
}

void TestNodeCommandBases::downwardHundredthsAndWholeNumbers()
{
    QFETCH(double, value);
    QFETCH(QString, downward);
    QFETCH(QString, whole);
    QCOMPARE(compact(hundredthsDownward(value)), downward);
    QCOMPARE(compact(wholeTowardZero(value)), whole);
}

void TestNodeCommandBases::channelAndSpectrumArrays()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Channel values take the hundredths form: 1.005f is written as 1 and NaN as null, and an
    // empty channel stays an empty array.
    const QList<QList<float>> channels = {{1.005f, -2.5f, nan}, {}, {0.0f}};
    QCOMPARE(QJsonDocument(channelDataToJson(channels)).toJson(QJsonDocument::Compact),
             QByteArray("[[1,-2.5,null],[],[0]]"));
    QCOMPARE(channelDataToJson({}), QJsonArray());

    // Each history entry becomes an object with its timestamp under "t" and its channels under
    // "d". An entry without channels gets an empty "d".
    const QList<TimestampedData> history = {TimestampedData(1767225600123, {{1.5f}, {2.25f}}),
                                            TimestampedData(1767225600323, {})};
    QCOMPARE(QJsonDocument(spectrumHistoryToJson(history)).toJson(QJsonDocument::Compact),
             QByteArray(R"([{"d":[[1.5],[2.25]],"t":1767225600123},{"d":[],"t":1767225600323}])"));
    QCOMPARE(spectrumHistoryToJson({}), QJsonArray());
}

QTEST_MAIN(TestNodeCommandBases)
#include "tst_nodecommandbases.moc"
