// Several clients of the take-and-clear commands against one generator core
// (2 channels, 250 Hz, random signal): two WebSocket connections and the
// window's page bridge grab at their own paces, and each gets every sample
// once; a client that falls behind is told how many it lost; a connection
// that closes holds nothing back.
#include "commandjson.h"
#include "dudedecore.h"
#include "fakeapplicationcontext.h"
#include "kelvoradataserver.h"
#include "referrer.h"
#include "wsclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QtTest>

#include <mutex>

namespace {

// One client's take-and-clear replies, in order.
struct Taken
{
    QList<double> samples; // channel 1, as the replies carry them
    QList<qint64> skipped; // per reply, 0 without the key
    int replies = 0;
    int refused = 0;

    void add(const QJsonObject& reply)
    {
        ++replies;
        if (!reply.value("result").toBool()) {
            ++refused;
            return;
        }
        for (const QJsonValue& v : reply.value("data").toArray().at(1).toArray())
            samples.append(v.toDouble());
        skipped.append(reply.contains("skipped") ? reply.value("skipped").toInteger(-1) : 0);
    }
};

const QString grab = QStringLiteral(R"({"command": "grabFilteredData"})");

qsizetype samplesTaken(const WsClient& client)
{
    Taken taken;
    for (int i = 0; i < client.texts.size(); ++i)
        taken.add(client.text(i));
    return taken.samples.size();
}

} // namespace

Q_DECLARE_METATYPE(Referrer)

class TestGrabReaders : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void readerIdentity_data();
    void readerIdentity();
    void readersAtTheirOwnPaceGetEverySample();
    void laggingClientIsToldWhatItLost();
    void closedConnectionHoldsNothingBack();
    void filterChangeIsCountedInSkipped();

private:
    QJsonObject bridge(const QString& message);
    // Where `taken` begins in what the core produced: -1 when nowhere.
    qsizetype findStart(const QList<double>& taken) const;
    // True when `taken` equals what the core produced from `start` on.
    bool matchesFrom(const QList<double>& taken, qsizetype start, QString* why) const;
    // True once `taken` is, in one piece, in what the core produced: a reply
    // may be written a moment before the block reaches `produced`.
    bool waitForProducedRun(const QList<double>& taken, QString* why) const;
    // Samples the core produced so far: the clock of these tests, which a
    // busy machine slows as it slows the device.
    qsizetype producedCount() const;

    FakeApplicationContext* context = nullptr;
    KelvoraDataServer* server = nullptr;
    DudedeCore* core = nullptr;
    // What the core produced (channel 1) since the start, as replies write it.
    // Filled on the core's thread as it emits: a queued copy would reach this
    // thread through Qt's event queue, which ThreadSanitizer cannot see into.
    QList<double> produced;
    mutable std::mutex producedLock;
};

void TestGrabReaders::initTestCase()
{
    context = new FakeApplicationContext(1, true);
    QVERIFY(context->isValid());
    core = context->core(0);
    QTRY_VERIFY_WITH_TIMEOUT(core->isDeviceStarted(), 10000);
    QVERIFY(core->startSpectrumCalculation(1.0f, 0.2f, 10.0f));
    server = new KelvoraDataServer(context, 0, 0, QString());
    QVERIFY(server->start());
    // Every block the core produced, in order; it reads nothing of the core.
    // Connected on the core's thread, which runs it: Qt hands a connection
    // made elsewhere to the emitting thread under a lock of its own.
    runOnThreadOf(core, [this] {
        connect(core, &DudedeCore::newDataByChannel, this, [this](const QList<QList<float>>& block) {
            const std::lock_guard<std::mutex> lock(producedLock);
            for (float v : block.value(1))
                produced.append(hundredthsTowardZero(v).toDouble());
        }, Qt::DirectConnection);
    });
}

void TestGrabReaders::cleanupTestCase()
{
    delete server;
    delete context;
}

void TestGrabReaders::init()
{
    core->enableDataGrabMode(false);
    core->setStorageTimeSeconds(10);
}

QJsonObject TestGrabReaders::bridge(const QString& message)
{
    return QJsonDocument::fromJson(server->processManualMessage(message).toUtf8()).object();
}

qsizetype TestGrabReaders::findStart(const QList<double>& taken) const
{
    // Random samples: three in a row pin the place down.
    if (taken.size() < 3)
        return -1;
    const std::lock_guard<std::mutex> lock(producedLock);
    for (qsizetype i = 0; i + 2 < produced.size(); ++i)
        if (produced.at(i) == taken.at(0) && produced.at(i + 1) == taken.at(1) && produced.at(i + 2) == taken.at(2))
            return i;
    return -1;
}

bool TestGrabReaders::matchesFrom(const QList<double>& taken, qsizetype start, QString* why) const
{
    if (start < 0) {
        *why = QStringLiteral("first samples not produced");
        return false;
    }
    const std::lock_guard<std::mutex> lock(producedLock);
    if (start + taken.size() > produced.size()) {
        *why = QStringLiteral("%1 samples from %2, only %3 produced").arg(taken.size()).arg(start).arg(produced.size());
        return false;
    }
    for (qsizetype k = 0; k < taken.size(); ++k) {
        if (taken.at(k) != produced.at(start + k)) {
            *why = QStringLiteral("sample %1 is %2, produced %3").arg(k).arg(taken.at(k)).arg(produced.at(start + k));
            return false;
        }
    }
    return true;
}

bool TestGrabReaders::waitForProducedRun(const QList<double>& taken, QString* why) const
{
    return QTest::qWaitFor([&] { return matchesFrom(taken, findStart(taken), why); }, 10000);
}

qsizetype TestGrabReaders::producedCount() const
{
    const std::lock_guard<std::mutex> lock(producedLock);
    return produced.size();
}

void TestGrabReaders::readerIdentity_data()
{
    QTest::addColumn<Referrer>("a");
    QTest::addColumn<Referrer>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("HTTP requests share one reader") << Referrer(ReferrerHttp) << Referrer(ReferrerHttp, 7) << true;
    QTest::newRow("two connections are two readers")
        << Referrer(ReferrerMessage, 1) << Referrer(ReferrerMessage, 2) << false;
    QTest::newRow("a connection is not the bridge") << Referrer(ReferrerMessage, 1) << Referrer(ReferrerBridge) << false;
    QTest::newRow("a connection is not HTTP") << Referrer(ReferrerMessage, 1) << Referrer(ReferrerHttp) << false;
    QTest::newRow("the bridge is not HTTP") << Referrer(ReferrerBridge) << Referrer(ReferrerHttp) << false;
    QTest::newRow("a message naming no connection is the shared reader")
        << Referrer(ReferrerMessage) << Referrer(ReferrerHttp) << true;
}

void TestGrabReaders::readerIdentity()
{
    QFETCH(Referrer, a);
    QFETCH(Referrer, b);
    QFETCH(bool, same);
    QCOMPARE(a.reader() == b.reader(), same);
}

void TestGrabReaders::readersAtTheirOwnPaceGetEverySample()
{
    WsClient fast;
    WsClient slow;
    QVERIFY(fast.open(quint16(server->portWebSocket())));
    QVERIFY(slow.open(quint16(server->portWebSocket())));
    // Before grab mode: refused alike for every reader, and nothing taken.
    QCOMPARE(bridge(grab).value("result"), QJsonValue(false));
    core->enableDataGrabMode(true);

    Taken fromBridge;
    int fastSent = 0;
    int slowSent = 0;
    QTimer fastTimer;
    QTimer slowTimer;
    QTimer bridgeTimer;
    connect(&fastTimer, &QTimer::timeout, this, [&] { fast.send(grab); ++fastSent; });
    connect(&slowTimer, &QTimer::timeout, this, [&] { slow.send(grab); ++slowSent; });
    connect(&bridgeTimer, &QTimer::timeout, this, [&] { fromBridge.add(bridge(grab)); });
    fastTimer.start(30);
    slowTimer.start(450);
    bridgeTimer.start(70);
    // Until each has taken more than two seconds' worth, however slowly the machine runs.
    QVERIFY(QTest::qWaitFor([&] { return samplesTaken(fast) > 700 && samplesTaken(slow) > 700 && fromBridge.samples.size() > 700; },
                            60000));
    fastTimer.stop();
    slowTimer.stop();
    bridgeTimer.stop();
    QVERIFY(fast.waitForTexts(fastSent));
    QVERIFY(slow.waitForTexts(slowSent));

    Taken fromFast;
    Taken fromSlow;
    for (int i = 0; i < fast.texts.size(); ++i)
        fromFast.add(fast.text(i));
    for (int i = 0; i < slow.texts.size(); ++i)
        fromSlow.add(slow.text(i));
    const struct
    {
        const char* name;
        const Taken& taken;
    } readers[] = {{"fast", fromFast}, {"slow", fromSlow}, {"bridge", fromBridge}};
    for (const auto& r : readers) {
        QVERIFY2(r.taken.refused == 0, r.name);
        QVERIFY2(!r.taken.skipped.contains(qint64(-1)) && r.taken.skipped.count(0) == r.taken.skipped.size(), r.name);
        QVERIFY2(r.taken.samples.size() > 700, qPrintable(QString("%1: %2").arg(r.name).arg(r.taken.samples.size())));
        QString why;
        QVERIFY2(waitForProducedRun(r.taken.samples, &why), qPrintable(QString("%1: %2").arg(r.name, why)));
    }
    core->enableDataGrabMode(false);
}

void TestGrabReaders::laggingClientIsToldWhatItLost()
{
    // One second is kept: 250 samples per channel.
    core->setStorageTimeSeconds(1);
    WsClient lagging;
    QVERIFY(lagging.open(quint16(server->portWebSocket())));
    core->enableDataGrabMode(true);
    // What the store kept from before grab mode went off goes to the bridge.
    bridge(grab);
    const qsizetype atStart = producedCount();
    QVERIFY(QTest::qWaitFor([&] { return producedCount() >= atStart + 75; }, 30000));
    lagging.send(grab);
    QVERIFY(lagging.waitForTexts(1));
    // The bridge keeps up meanwhile and never loses anything; the lagging
    // client waits two and a half of the seconds kept.
    Taken fromBridge;
    QTimer bridgeTimer;
    connect(&bridgeTimer, &QTimer::timeout, this, [&] { fromBridge.add(bridge(grab)); });
    bridgeTimer.start(50);
    const qsizetype atFirstTake = producedCount();
    QVERIFY(QTest::qWaitFor([&] { return producedCount() >= atFirstTake + 625 && fromBridge.samples.size() > 500; },
                            60000));
    lagging.send(grab);
    QVERIFY(lagging.waitForTexts(2));
    bridgeTimer.stop();

    const QJsonObject first = lagging.text(0);
    const QJsonObject late = lagging.text(1);
    QVERIFY(!first.contains("skipped"));
    QVERIFY2(late.value("skipped").isDouble(), qPrintable(QJsonDocument(late).toJson(QJsonDocument::Compact).left(300)));
    const qint64 skipped = late.value("skipped").toInteger();
    QVERIFY2(skipped > 250, qPrintable(QString::number(skipped)));
    Taken before;
    before.add(first);
    Taken after;
    after.add(late);
    QVERIFY(after.samples.size() <= 250);
    // What it lost is exactly the gap between its two takes.
    QString why;
    QVERIFY2(waitForProducedRun(before.samples, &why), qPrintable(why));
    QVERIFY2(waitForProducedRun(after.samples, &why), qPrintable(why));
    const qsizetype end = findStart(before.samples) + before.samples.size();
    QCOMPARE(findStart(after.samples) - end, skipped);

    QCOMPARE(fromBridge.skipped.count(0), fromBridge.skipped.size());
    QVERIFY2(waitForProducedRun(fromBridge.samples, &why), qPrintable(why));
    core->enableDataGrabMode(false);
}

void TestGrabReaders::closedConnectionHoldsNothingBack()
{
    // The spectrum store shows what is held: getSpectrum reads it whole.
    core->enableDataGrabMode(true);
    const QString grabSpectrum = QStringLiteral(R"({"command": "grabSpectrum"})");
    QVERIFY(bridge(grabSpectrum).value("result").toBool());
    {
        WsClient gone;
        QVERIFY(gone.open(quint16(server->portWebSocket())));
        gone.send(grabSpectrum);
        QVERIFY(gone.waitForTexts(1));
        gone.socket.close();
        QVERIFY(gone.waitDisconnected());
    }
    // The bridge takes them as they come: once it has had eight, a closed
    // connection that held them back would hold eight.
    qsizetype bridgeTook = 0;
    QTimer bridgeTimer;
    connect(&bridgeTimer, &QTimer::timeout, this,
            [&] { bridgeTook += bridge(grabSpectrum).value("spectrum").toArray().size(); });
    bridgeTimer.start(50);
    QVERIFY(QTest::qWaitFor([&] { return bridgeTook >= 8; }, 60000));
    bridgeTimer.stop();
    bridge(grabSpectrum);
    QVERIFY2(core->getSpectrumData().size() <= 2, qPrintable(QString::number(core->getSpectrumData().size())));

    // An open connection that took once and stopped holds them back (until it counts as idle).
    WsClient stopped;
    QVERIFY(stopped.open(quint16(server->portWebSocket())));
    stopped.send(grabSpectrum);
    QVERIFY(stopped.waitForTexts(1));
    bridgeTimer.start(50);
    QVERIFY2(QTest::qWaitFor([&] { return core->getSpectrumData().size() >= 5; }, 20000),
             qPrintable(QString::number(core->getSpectrumData().size())));
    bridgeTimer.stop();
    core->enableDataGrabMode(false);
}

// A filter change rebuilds the chains and drops the filtered samples held: a
// client that had not taken them is told in "skipped" of its next
// "grabFilteredData"; its raw samples go on without a gap.
void TestGrabReaders::filterChangeIsCountedInSkipped()
{
    const QString grabRaw = QStringLiteral(R"({"command": "grabRawData"})");
    WsClient client;
    QVERIFY(client.open(quint16(server->portWebSocket())));
    const float hpf = core->getHPF();
    core->enableDataGrabMode(true);
    // Counted in the samples the core produces, not in time a busy machine stretches.
    const auto samplesMore = [this](qsizetype count) {
        const qsizetype from = producedCount();
        return QTest::qWaitFor([&] { return producedCount() >= from + count; }, 30000);
    };
    client.send(grab);
    client.send(grabRaw);
    QVERIFY(client.waitForTexts(2));
    QVERIFY(samplesMore(50));
    client.send(grab);
    client.send(grabRaw);
    QVERIFY(client.waitForTexts(4));
    // 100 samples arrive, then the high-pass filter changes.
    QVERIFY(samplesMore(100));
    QVERIFY(bridge(QStringLiteral(R"({"command": "setHPF", "value": "%1"})").arg(hpf > 1.0f ? 0.5 : 1.5))
                .value("result")
                .toBool());
    QVERIFY(samplesMore(50));
    client.send(grab);
    client.send(grabRaw);
    QVERIFY(client.waitForTexts(6));

    const QJsonObject filtered = client.text(4);
    QVERIFY2(filtered.value("skipped").toInteger() > 50,
             qPrintable(QJsonDocument(filtered).toJson(QJsonDocument::Compact).left(300)));
    Taken before;
    before.add(client.text(2));
    Taken after;
    after.add(filtered);
    // What it was told it lost is exactly the gap between its two takes.
    QString why;
    QVERIFY2(waitForProducedRun(after.samples, &why), qPrintable(why));
    const qsizetype end = findStart(before.samples) + before.samples.size();
    QCOMPARE(findStart(after.samples) - end, filtered.value("skipped").toInteger());
    const QJsonObject raw = client.text(5);
    QVERIFY(raw.value("result").toBool());
    QVERIFY2(!raw.contains("skipped"), qPrintable(QJsonDocument(raw).toJson(QJsonDocument::Compact).left(300)));
    QVERIFY(raw.value("data").toArray().at(1).toArray().size() > 100);
    QVERIFY(bridge(QStringLiteral(R"({"command": "setHPF", "value": "%1"})").arg(double(hpf)))
                .value("result")
                .toBool());
    core->enableDataGrabMode(false);
}

QTEST_MAIN(TestGrabReaders)
#include "tst_grabreaders.moc"
