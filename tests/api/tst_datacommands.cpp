// The data and index commands against real cores: slot 0 runs the signal
// generator (2 channels, 250 Hz) with spectra, indexes and custom indexes
// set up as the application does; slot 1 has no device.
#include "basedudedecorenodecommand.h"
#include "custombcialgorithm.h"
#include "dudedecore.h"
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "rawhttp.h"
#include "wsclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A custom index of fixed value, computed on every block.
class FixedIndex : public CustomBCIAlgorithm
{
public:
    // Checks the server's data and index commands end to end on a two-core context, with
    // FixedIndex supplying custom indexes of known value, including NaN, infinity and one hidden
    // from control. initTestCase sets core 0 up with a spectrum, two meta indexes and the custom
    // indexes, and stops core 1's device. Every test but endToEndOverHttpAndWebSocket goes through
    // ask, which hands a message to processManualMessage on this thread and parses the text it
    // returns. Grab mode is state shared by all tests on the cores, so each test sets it on or off
    // itself and drains the grab buffers before counting what a command returns. The free helpers
    // read the reply shapes: sample counts, entry times, and the order of entries from two
    // successive takes.
    FixedIndex(QString name, double value, bool visible = true)
        : m_name(std::move(name))
        , m_value(value)
    {
        // With false, as for "secret", the value is expected to stay out of the "bci" reply.
        setVisibleToControl(visible);
    }
    QString name() const override { return m_name; }
    QString color() const override { return QStringLiteral("#123456"); }
    CustomBCIAlgorithm_DataType dataType() const override { return DataType_Data; }

protected:
    // The block's samples are ignored, so every computation yields the same value and the replies
    // can be compared exactly.
    double internalProcessData(const QList<QList<float>>&) override { return m_value; }

private:
    QString m_name;
    double m_value;
};

const QString noNode = QStringLiteral("This node index does not exist");
const QString noDevice = QStringLiteral("Device is not connected");
const QString grabOff = QStringLiteral("For general optimisation this data is available in data grab mode only. "
                                       "Use command 'enableDataGrabMode' to start grabbing data history");

// Samples are written truncated to hundredths.
bool isHundredths(const QJsonValue& value)
{
    const double scaled = value.toDouble() * 100.0;
    return value.isDouble() && std::fabs(scaled - std::round(scaled)) < 1e-6;
}

qsizetype samplesOf(const QJsonObject& reply, const char* key = "data")
{
    // Only channel 0 is counted. A missing key or an empty list gives 0, because at(0) on an empty
    // QJsonArray yields an undefined value.
    return reply.value(key).toArray().at(0).toArray().size();
}

// An entry's time: an object with "t", or one such per channel.
double entryTime(const QJsonValue& entry)
{
    // For per-channel entries only channel 0's time is read. An entry without "t" reads as 0.
    const QJsonObject first = entry.isArray() ? entry.toArray().at(0).toObject() : entry.toObject();
    return first.value("t").toDouble();
}

// A take gives only what came since the one before, however much came in
// between: nothing in `later` is older than the newest of `earlier`.
bool nothingOlder(const QJsonArray& later, const QJsonArray& earlier)
{
    // Starting at 0 means an empty `earlier` accepts any `later`. std::all_of also accepts an
    // empty `later`.
    double newest = 0.0;
    for (const QJsonValue& entry : earlier)
        newest = std::max(newest, entryTime(entry));
    return std::all_of(later.begin(), later.end(), [newest](const QJsonValue& entry) { return entryTime(entry) >= newest; });
}

// The time of the oldest entry held; later than any when none is.
double oldestTime(const QJsonArray& entries)
{
    // With no entries the result is infinity, so a comparison "later store's oldest > earlier
    // store's oldest" holds when the later store is empty.
    double oldest = std::numeric_limits<double>::infinity();
    for (const QJsonValue& entry : entries)
        oldest = std::min(oldest, entryTime(entry));
    return oldest;
}

} // namespace

class TestDataCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusalsAndNeeds_data();
    void refusalsAndNeeds();
    void refusedGrabTakesNothing();
    void generatorWalk();
    void indexesAndCustomValues();
    void controlOptions();
    void endToEndOverHttpAndWebSocket();
    void commandsWhileTheDeviceStopsAndStarts();

private:
    QJsonObject ask(const QString& message);
    bool waitForGrabbedSpectra(int count, qint64 sinceMs);

    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
    DudedeCore* core = nullptr; // slot 0, the generator
    QList<CustomBCIAlgorithm*> algorithms;
};

QJsonObject TestDataCommands::ask(const QString& message)
{
    // A reply that is not a JSON object parses to an empty object, so every value looked up in it
    // is undefined.
    return QJsonDocument::fromJson(server->processManualMessage(message).toUtf8()).object();
}

// Grab mode on until the spectrum history (which fills only in grab mode,
// like the grab buffers and index histories) holds `count` windows computed
// after `sinceMs` (ms since the epoch): windows an earlier test left, which a
// reader still holds, say nothing of what came since.
bool TestDataCommands::waitForGrabbedSpectra(int count, qint64 sinceMs)
{
    // qWaitFor keeps the event loop running between polls, so the servers and cores can work. It
    // returns false after 30 s, which the callers' QVERIFY reports.
    return QTest::qWaitFor([&] {
        const QList<TimestampedData> windows = core->getSpectrumData();
        return std::count_if(windows.cbegin(), windows.cend(), [sinceMs](const TimestampedData& w) {
            // Strictly after: a window stamped exactly at `sinceMs` may have been computed from
            // data older than the call.
            return w.timestamp > sinceMs;
        }) >= count;
    }, 30000);
}

void TestDataCommands::initTestCase()
{
    context = new FakeApplicationContext(2, true);
    QVERIFY(context->isValid());
    core = context->core(0);
    DudedeCore* idle = context->core(1);
    // Slot 1 must have no device for the "no device" rows. Both waits confirm the states before
    // any index is set up.
    runOnThreadOf(idle, [idle] { idle->stopDevice(); });
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!idle->isDeviceStarted(), 10000);

    // As the application model sets a core up.
    QVERIFY(core->startSpectrumCalculation(1.0f, 0.2f, 10.0f));
    QVERIFY(core->startMetaIndexMetering(DudedeCore::Meditation, QList<int>{0, 1}, 0, 100, 0, 100, 0, 100, 1000,
                                         1000, 10, 16, true));
    QVERIFY(core->startMetaIndexMetering(DudedeCore::Concentration, QList<int>{0, 1}, 0, 100, 0, 100, 0, 100, 1000,
                                         1000, 10, 16, true));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Replies round down to hundredths: 12.349 becomes 12.34 and -12.341 becomes -12.35. NaN and
    // infinity must come out as JSON null.
    algorithms = {new FixedIndex("calm", 12.349), new FixedIndex("drive", -12.341), new FixedIndex("broken", nan),
                  new FixedIndex("huge", inf), new FixedIndex("secret", 5.0, false)};
    for (CustomBCIAlgorithm* algorithm : std::as_const(algorithms))
        core->addCustomBCIAlgorithm(algorithm);
    // Never computed: the core has no device.
    algorithms.append(new FixedIndex("calm", 1.0));
    idle->addCustomBCIAlgorithm(algorithms.last());

    // Started only in endToEndOverHttpAndWebSocket. The tests before it call processManualMessage
    // directly.
    server = new KelvoraDataServer(context, 0, 0, QString());
}

void TestDataCommands::cleanupTestCase()
{
    // The server was built on the context, so it is deleted first.
    delete server;
    delete context; // stops the cores before the algorithms they hold go
    qDeleteAll(algorithms);
}

void TestDataCommands::refusalsAndNeeds_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("node");
    QTest::addColumn<bool>("grabMode");
    QTest::addColumn<QString>("error"); // empty: answers true

    // The rows give the order of checks. With node 2 and grab on the answer is noNode, so the node
    // is checked first. With no device and grab off it is noDevice, so the device is checked
    // before grab mode.
    const QStringList deviceAndGrab = {"meditationhistory", "concentrationhistory", "grabfiltereddata",
                                       "grabrawdata", "rhythmshistory", "lastspectrum", "grabspectrum",
                                       "getspectrum"};
    // These commands refuse node -1 and answer with grab mode off.
    const QStringList deviceOnly = {"meditation", "concentration", "bci", "filtereddata", "rawdata", "rhythms"};
    for (const QString& c : deviceAndGrab) {
        QTest::addRow("%s: node 2", qPrintable(c)) << c << "2" << true << noNode;
        QTest::addRow("%s: no device, grab off", qPrintable(c)) << c << "1" << false << noDevice;
        QTest::addRow("%s: no device, grab on", qPrintable(c)) << c << "1" << true << noDevice;
        QTest::addRow("%s: device, grab off", qPrintable(c)) << c << "0" << false << grabOff;
        QTest::addRow("%s: device, grab on", qPrintable(c)) << c << "0" << true << QString();
    }
    for (const QString& c : deviceOnly) {
        QTest::addRow("%s: node -1", qPrintable(c)) << c << "-1" << false << noNode;
        QTest::addRow("%s: no device", qPrintable(c)) << c << "1" << true << noDevice;
        QTest::addRow("%s: device, grab off", qPrintable(c)) << c << "0" << false << QString();
    }
    // Switching grab mode needs a valid node but no device.
    for (const QString c : {"enabledatagrabmode", "disabledatagrabmode"}) {
        QTest::addRow("%s: node 2", qPrintable(c)) << c << "2" << false << noNode;
        QTest::addRow("%s: no device", qPrintable(c)) << c << "1" << false << QString();
    }
    // Node 7 is out of range, yet both commands answer true, so they ignore the node.
    QTest::newRow("bcis: never refused") << "bcis" << "7" << false << QString();
    QTest::newRow("controloptions: never refused") << "controloptions" << "7" << false << QString();
}

void TestDataCommands::refusalsAndNeeds()
{
    QFETCH(QString, command);
    QFETCH(QString, node);
    QFETCH(bool, grabMode);
    QFETCH(QString, error);

    // Set on every core before each row, so no row inherits the grab mode the previous row left.
    for (int i = 0; i < context->coreCount(); ++i)
        context->core(i)->enableDataGrabMode(grabMode);
    const QJsonObject reply = ask(QStringLiteral("{\"command\":\"%1\",\"node\":\"%2\"}").arg(command, node));
    QCOMPARE(reply.value("command").toString(), command);
    QCOMPARE(reply.value("error").toString(), error);
    QCOMPARE(reply.value("result").toBool(), error.isEmpty());
    // A refusal carries only these four keys. QJsonObject::keys() returns keys in sorted order,
    // which is why the expected lists here and below are alphabetical.
    if (!error.isEmpty())
        QCOMPARE(reply.keys(), QStringList({"command", "error", "result", "time"}));
}

void TestDataCommands::refusedGrabTakesNothing()
{
    // Drains the filtered buffer before the wait, so the checks below see only data grabbed in
    // this test.
    core->grabFilteredData();
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    core->enableDataGrabMode(true);
    QVERIFY(waitForGrabbedSpectra(2, since));
    core->enableDataGrabMode(false);

    // A bare name carries no node and is answered for core 0 here, as the grab-mode error shows.
    for (const QString c : {"grabfiltereddata", "grabrawdata", "grabspectrum", "meditationhistory",
                            "concentrationhistory", "rhythmshistory"})
        QCOMPARE(ask(c).value("error").toString(), grabOff);

    // Each buffer would be empty had a refused command taken its data.
    QVERIFY(!core->grabFilteredData().value(0).isEmpty());
    QVERIFY(!core->grabOriginalData().value(0).isEmpty());
    QVERIFY(!core->grabSpectrumData().isEmpty());
    QVERIFY(!core->grabMetaIndexData(DudedeCore::Meditation).isEmpty());
    QVERIFY(!core->grabMetaIndexData(DudedeCore::Concentration).isEmpty());
    QVERIFY(!core->grabLastStandartRhythms().isEmpty());
}

void TestDataCommands::generatorWalk()
{
    // Off first, so the command below is seen switching it on.
    core->enableDataGrabMode(false);
    QCOMPARE(ask("enabledatagrabmode").value("result"), QJsonValue(true));
    // Polled rather than read once: the switch may take effect after the reply.
    QTRY_VERIFY_WITH_TIMEOUT(core->isDataGrabModeEnabled(), 10000);
    // Clear what an earlier test left, then collect a few windows (over 1 s).
    core->grabFilteredData();
    core->grabOriginalData();
    core->grabSpectrumData();
    core->grabLastStandartRhythms();
    core->grabMetaIndexData(DudedeCore::Meditation);
    core->grabMetaIndexData(DudedeCore::Concentration);
    // Only windows newer than this moment count, so leftovers from earlier tests cannot satisfy
    // the wait.
    QVERIFY(waitForGrabbedSpectra(6, QDateTime::currentMSecsSinceEpoch()));

    // Grabs: everything since grab mode came on, then only what came since.
    for (const QString c : {"grabfiltereddata", "grabrawdata"}) {
        const QJsonObject first = ask(c);
        QCOMPARE(first.value("result"), QJsonValue(true));
        const QJsonArray channels = first.value("data").toArray();
        QCOMPARE(channels.size(), 2);
        const qsizetype n = channels.at(0).toArray().size();
        // 200 samples are 0.8 s at 250 Hz, less than the time six spectrum windows take after the
        // drain.
        QVERIFY2(n >= 200, qPrintable(QString::number(n)));
        QCOMPARE(channels.at(1).toArray().size(), n);
        for (const QJsonValue& v : channels.at(0).toArray())
            QVERIFY2(isHundredths(v), qPrintable(QString::number(v.toDouble(), 'g', 17)));
        // Not all of them again (what came meanwhile depends on the machine's speed).
        const qsizetype again = samplesOf(ask(c));
        // The second grab returns only what arrived after the first.
        QVERIFY2(again < n, qPrintable(QStringLiteral("%1 then %2").arg(n).arg(again)));
    }

    // Plain data: the last samples of the storage time, each time.
    const QJsonObject filtered = ask("filtereddata");
    QCOMPARE(filtered.value("data").toArray().size(), 2);
    const qsizetype kept = samplesOf(filtered);
    // At most 10 s at 250 Hz, that is 2500 samples per channel.
    QVERIFY(kept > 0 && kept <= 10 * 250);
    // Plain data does not consume: a second read is at least as long.
    QVERIFY(samplesOf(ask("filtereddata")) >= kept);
    QVERIFY(samplesOf(ask("rawdata")) > 0);

    // Spectra: "getspectrum" keeps, "grabspectrum" takes.
    const QJsonObject kept1 = ask("getspectrum");
    const qsizetype windows = kept1.value("spectrum").toArray().size();
    QVERIFY2(windows >= 6, qPrintable(QString::number(windows)));
    QVERIFY(ask("getspectrum").value("spectrum").toArray().size() >= windows);
    const QJsonObject grabbed = ask("grabspectrum");
    const QJsonArray entries = grabbed.value("spectrum").toArray();
    QVERIFY(entries.size() >= windows);
    for (const QJsonValue& entry : entries) {
        const QJsonObject e = entry.toObject();
        QCOMPARE(e.keys(), QStringList({"d", "t"}));
        // "t" is in milliseconds since the epoch. A time in seconds, or one counted from zero,
        // falls below 1.6e12.
        QVERIFY(e.value("t").toDouble() > 1.6e12);
        QCOMPARE(e.value("d").toArray().size(), 2);
    }
    QVERIFY(nothingOlder(ask("grabspectrum").value("spectrum").toArray(), entries));
    // What every reader took left the store: its oldest window is a later one now.
    QVERIFY(oldestTime(ask("getspectrum").value("spectrum").toArray()) > oldestTime(kept1.value("spectrum").toArray()));

    // Written as text, the reply reads byte for byte as the object model writes it.
    for (const QString& command : {"lastspectrum", "grabfiltereddata"}) {
        // The raw text must equal Qt's compact re-serialization, so the server writes no spaces,
        // sorts keys and formats numbers the way QJsonDocument does.
        const QByteArray text = server->processManualMessage(command).toUtf8();
        QCOMPARE(QJsonDocument::fromJson(text).toJson(QJsonDocument::Compact), text);
    }
    const QJsonObject last = ask("lastspectrum");
    QCOMPARE(last.value("result"), QJsonValue(true));
    QCOMPARE(last.keys(), QStringList({"command", "deviceFrequencyHz", "frequencyStepHz", "hanningPercent",
                                       "result", "spectrum", "time", "windowSeconds", "windowStepSeconds"}));
    const QJsonArray spectrum = last.value("spectrum").toArray();
    QCOMPARE(spectrum.size(), 2);
    QVERIFY(!spectrum.at(0).toArray().isEmpty());
    QCOMPARE(spectrum.at(0).toArray().size(), core->getCurrentSpectrumFrequencies().size());
    QCOMPARE(last.value("deviceFrequencyHz").toDouble(), 250.0);
    QCOMPARE(last.value("windowSeconds").toDouble(), 1.0);
    QCOMPARE(last.value("windowStepSeconds").toDouble(), double(0.2f)); // widened, not 0.2
    QCOMPARE(last.value("hanningPercent").toDouble(), 10.0);
    // The step is a float, so it is compared after the same conversion to double.
    QCOMPARE(last.value("frequencyStepHz").toDouble(), double(core->getSpectrumFrequencyStep()));
    QVERIFY(last.value("frequencyStepHz").toDouble() > 0.0);

    // Rhythms: the last window per channel; the history takes.
    const QJsonArray rhythms = ask("rhythms").value("rhythms").toArray();
    QCOMPARE(rhythms.size(), 2);
    for (const QJsonValue& r : rhythms) {
        QCOMPARE(r.toObject().keys(), QStringList({"alpha", "beta", "delta", "gamma", "t", "theta"}));
        QVERIFY(r.toObject().value("t").toDouble() > 1.6e12);
    }
    const QJsonArray rhythmHistory = ask("rhythmshistory").value("history").toArray();
    // At least six, matching the six spectrum windows waited for.
    QVERIFY2(rhythmHistory.size() >= 6, qPrintable(QString::number(rhythmHistory.size())));
    QCOMPARE(rhythmHistory.at(0).toArray().size(), 2);
    QCOMPARE(rhythmHistory.at(0).toArray().at(0).toObject().keys(), rhythms.at(0).toObject().keys());
    QVERIFY(nothingOlder(ask("rhythmshistory").value("history").toArray(), rhythmHistory));

    // Index histories.
    for (const QString c : {"meditationhistory", "concentrationhistory"}) {
        const QJsonArray history = ask(c).value("history").toArray();
        QVERIFY2(history.size() >= 6, qPrintable(c + QString::number(history.size())));
        for (const QJsonValue& sample : history) {
            QCOMPARE(sample.toObject().keys(), QStringList({"t", "v"}));
            QVERIFY(sample.toObject().value("t").toDouble() > 1.6e12);
            const double v = sample.toObject().value("v").toDouble();
            // Besides 0 to 100, -1 is the only accepted value.
            QVERIFY2(v == -1.0 || (v >= 0.0 && v <= 100.0), qPrintable(QString::number(v)));
        }
        QVERIFY(nothingOlder(ask(c).value("history").toArray(), history));
    }

    // Off at once, and what was collected stays.
    QTest::qWait(300);
    QCOMPARE(ask("disabledatagrabmode").value("result"), QJsonValue(true));
    // Read back at once, unlike the enable, so the disable takes effect before its reply.
    QVERIFY(!core->isDataGrabModeEnabled());
    // Turning grab mode off does not clear what was already collected.
    QVERIFY(!core->grabFilteredData().value(0).isEmpty());
}

void TestDataCommands::indexesAndCustomValues()
{
    // Custom values appear only once a block has been processed. Waiting for "huge" makes the NaN
    // and infinity cases present.
    QTRY_VERIFY_WITH_TIMEOUT(core->getCustomValues().contains("huge"), 10000);

    const QJsonObject bci = ask("bci");
    QCOMPARE(bci.value("result"), QJsonValue(true));
    for (const char* key : {"meditation", "concentration"}) {
        const QJsonValue v = bci.value(key);
        // The two meta indexes must be whole numbers, with -1 allowed as well.
        QVERIFY2(v.isDouble() && v.toDouble() == std::trunc(v.toDouble()), key);
        QVERIFY(v.toDouble() >= -1.0 && v.toDouble() <= 100.0);
    }
    QCOMPARE(bci.value("calm"), QJsonValue(12.34));
    QCOMPARE(bci.value("drive"), QJsonValue(-12.35));
    QCOMPARE(bci.value("broken"), QJsonValue(QJsonValue::Null)); // NaN
    QCOMPARE(bci.value("huge"), QJsonValue(QJsonValue::Null));   // infinity
    QVERIFY(!bci.contains("secret"));
    // Whole replies stay valid JSON (no NaN or Infinity tokens).
    const QString text = server->processManualMessage("bci");
    QVERIFY2(!text.contains("nan", Qt::CaseInsensitive) && !text.contains("inf", Qt::CaseInsensitive),
             qPrintable(text));
    // NaN is written as an explicit null, not left out like "secret".
    QVERIFY(text.contains("\"broken\":null"));

    const double meditation = ask("meditation").value("meditation").toDouble();
    QVERIFY(meditation == -1.0 || (meditation >= 0.0 && meditation <= 100.0));
    QVERIFY(ask("concentration").value("concentration").isDouble());

    const QJsonObject bcis = ask("bcis");
    QCOMPARE(bcis.value("result"), QJsonValue(true));
    const QJsonArray results = bcis.value("results").toArray();
    // One entry per core, in core order, each tagged with its node.
    QCOMPARE(results.size(), 2);
    QCOMPARE(results.at(0).toObject().value("node"), QJsonValue(0));
    QCOMPARE(results.at(0).toObject().value("calm"), QJsonValue(12.34));
    const QJsonObject idle = results.at(1).toObject();
    QCOMPARE(idle.value("node"), QJsonValue(1));
    QCOMPARE(idle.value("meditation"), QJsonValue(-1));
    QCOMPARE(idle.value("concentration"), QJsonValue(-1));
    // Core 1's "calm" is never computed, so the key is absent, not null.
    QVERIFY(!idle.contains("calm")); // no value yet
    // The same idle core that "bcis" lists is refused by "bci" through the query-string form.
    QCOMPARE(ask("bci?node=1").value("error").toString(), noDevice);
}

void TestDataCommands::controlOptions()
{
    QCOMPARE(ask("controloptions").value("controls"), QJsonValue(QJsonArray()));
    // The first list becomes "proportional" controls and the second "discrete" ones, in list
    // order. A colour with no control ("unused") is not emitted, and a control with no colour gets
    // "".
    context->setControls({"meditation", "concentration", "calm"}, {"switch"},
                         {{"meditation", "#ff0000"}, {"calm", "#00ff00"}, {"unused", "#000000"}});
    const QJsonObject reply = ask("controloptions");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QByteArray controls = QJsonDocument(reply.value("controls").toArray()).toJson(QJsonDocument::Compact);
    QCOMPARE(controls, QByteArray(R"([{"color":"#ff0000","name":"meditation","type":"proportional"},)"
                                  R"({"color":"","name":"concentration","type":"proportional"},)"
                                  R"({"color":"#00ff00","name":"calm","type":"proportional"},)"
                                  R"({"color":"","name":"switch","type":"discrete"}])"));
    // Cleared so later tests see no controls.
    context->setControls({}, {}, {});
}

void TestDataCommands::endToEndOverHttpAndWebSocket()
{
    QVERIFY(server->start());
    const quint16 port = quint16(server->portHTTP());
    // The upper-case path is still answered, and "pretty" gives the indented layout matched below.
    const RawReply get = rawGet(port, "/BCI?node=0&pretty");
    QCOMPARE(get.status, 200);
    QVERIFY(get.body.contains("\n    \"calm\": 12.34,"));

    // A body to a node command that does not take one: false, no text.
    RawHttpConnection post(port);
    QVERIFY(post.isConnected());
    // "bci" takes no body, so this request must be refused with result false.
    post.write(requestBytes("POST", "/bci", port, "Content-Type: text/plain\r\n", "x"));
    const QJsonObject refused = QJsonDocument::fromJson(post.readReply().body).object();
    QCOMPARE(refused.value("command").toString(), QStringLiteral("bci"));
    QCOMPARE(refused.value("result"), QJsonValue(false));
    QVERIFY(!refused.contains("error"));

    // Grab mode is on and given 200 ms to collect, so grabFilteredData has data to return.
    core->enableDataGrabMode(true);
    QTest::qWait(200);
    WsClient client;
    QVERIFY(client.open(quint16(server->portWebSocket())));
    client.send(R"({"command": "grabFilteredData", "node": "0"})");
    client.send(R"({"command": "lastSpectrum", "node": 0})"); // a number reads as node 0
    QVERIFY(client.waitForTexts(2));
    // The reply names the command in lower case, whatever case was sent.
    QCOMPARE(client.text(0).value("command").toString(), QStringLiteral("grabfiltereddata"));
    QCOMPARE(client.text(0).value("data").toArray().size(), 2);
    QCOMPARE(client.text(1).value("spectrum").toArray().size(), 2);
    core->enableDataGrabMode(false);
}

void TestDataCommands::commandsWhileTheDeviceStopsAndStarts()
{
    core->enableDataGrabMode(true);
    const QStringList commands = {"grabfiltereddata", "filtereddata", "rawdata", "bci", "rhythms",
                                  "lastspectrum", "grabspectrum", "meditationhistory", "bcis"};
    int refused = 0;
    int answered = 0;
    // Even rounds stop the device and odd rounds start it. With 8 rounds the last (7) is a start,
    // which the wait after the loop relies on.
    for (int round = 0; round < 8; ++round) {
        // The core's thread stops or restarts its device while requests arrive.
        QMetaObject::invokeMethod(core, [this, round] {
            if (round % 2 == 0) {
                core->stopDevice();
            } else {
                core->startDeviceSearch();
                for (const DeviceInfo& info : core->getFoundDevices()) {
                    if (info.name == QLatin1String("GeneratorDevice"))
                        core->startDevice(info, {}, -1);
                }
            }
        }, Qt::QueuedConnection);
        // 30 passes of 9 commands per round: 270 requests per round, 2160 in all, spread over the
        // change.
        for (int i = 0; i < 30; ++i) {
            for (const QString& c : commands) {
                const QJsonObject reply = ask(c);
                if (reply.value("result").toBool()) {
                    ++answered;
                    continue;
                }
                // A failed answer must be exactly the no-device refusal; any other error fails the
                // test.
                QCOMPARE(reply.value("error").toString(), noDevice);
                ++refused;
            }
            QTest::qWait(1);
        }
    }
    // Both counts above zero show the requests really overlapped the device's absence and
    // presence.
    QVERIFY(answered > 0);
    QVERIFY(refused > 0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
    // Once restarted, grabbing works again.
    QCOMPARE(ask("grabfiltereddata").value("result"), QJsonValue(true));
    core->enableDataGrabMode(false);
}

QTEST_MAIN(TestDataCommands)
#include "tst_datacommands.moc"
