#include "connectionhelper.h"
#include "dbuskeepawake.h"
#include "ntimer.h"
#include "oshelper.h"
#include "updatetimer.h"

#include <QtTest>

namespace {
// Set before main, while no other thread can read the environment: no
// session bus for this process.
const bool g_noSessionBus = qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvora-test-bus");

QStringList g_messages;
void captureHandler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    g_messages << msg;
}

struct FakeKeepAwake : KeepAwake
{
    int* keeps;
    int* releases;
    FakeKeepAwake(int* k, int* r) : keeps(k), releases(r) {}
    void keepAwake() override { ++*keeps; }
    void release() override { ++*releases; }
};

QTimer* innerTimer(QObject* owner)
{
    return owner->findChild<QTimer*>();
}
} // namespace

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void ping();
};

class TestTimers : public QObject
{
    Q_OBJECT

private slots:
    void ntimerLogsNamedStops()
    {
        g_messages.clear();
        const QtMessageHandler old = qInstallMessageHandler(captureHandler);
        {
            NTimer unnamed;
            unnamed.start(1000);
            unnamed.stop();
            QVERIFY(!unnamed.isActive());
            QVERIFY(g_messages.isEmpty());

            NTimer named;
            named.setObjectName("watchdog");
            named.setInterval(1000);
            named.start();
            QVERIFY(named.isActive());
            named.stop();
            QCOMPARE(g_messages, QStringList{"\"watchdog\" stopped"});
        }
        qInstallMessageHandler(old);
        QCOMPARE(g_messages.count("Destroy ntimer"), 2);
    }

    void updateTimerSingleNotice()
    {
        UpdateTimer t(20, 20);
        QSignalSpy spy(&t, &UpdateTimer::update);
        t.start();
        QVERIFY(t.isActive());
        QVERIFY(spy.wait(5000));
        QTest::qWait(60);
        QCOMPARE(spy.size(), 1);
        QVERIFY(!t.isActive());
    }

    void updateTimerCoalesces()
    {
        // maxUpdates 3: the first two notices postpone the update, the third
        // leaves the timer running out; one update follows the whole burst.
        // Time passes between the notices without the event loop: the update
        // cannot fire in the middle, however long a busy machine makes it.
        UpdateTimer t(255, 3);
        QSignalSpy spy(&t, &UpdateTimer::update);
        QTimer* timer = innerTimer(&t);
        t.start();
        QThread::msleep(30);
        const int beforeSecond = timer->remainingTime();
        t.start();
        QVERIFY2(timer->remainingTime() > beforeSecond, "the second notice must postpone the update");
        QThread::msleep(30);
        const int beforeThird = timer->remainingTime();
        t.start();
        t.start();
        QVERIFY2(timer->remainingTime() <= beforeThird, "the third notice must not postpone it");
        QCOMPARE(spy.size(), 0);
        QVERIFY(spy.wait(5000));
        QTest::qWait(30);
        QCOMPARE(spy.size(), 1);
        // The firing reset the count: the next notice starts the timer again.
        t.start();
        QVERIFY(t.isActive());
        t.cancel();
    }

    void updateTimerMaxZeroOrOne_data()
    {
        QTest::addColumn<int>("maxUpdates");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
    }
    void updateTimerMaxZeroOrOne()
    {
        QFETCH(int, maxUpdates);
        UpdateTimer t(10, uchar(maxUpdates));
        for (int i = 0; i < 300; ++i)
            t.start();
        QVERIFY(!t.isActive());
        QSignalSpy spy(&t, &UpdateTimer::update);
        t.restartTimer();
        QVERIFY(t.isActive());
        QVERIFY(spy.wait(5000));
    }

    void updateTimerCancelKeepsCount()
    {
        UpdateTimer t(10, 3);
        t.start();
        t.start();
        t.cancel();
        QVERIFY(!t.isActive());
        t.start(); // third notice: counted, does not start
        QVERIFY(!t.isActive());
        QSignalSpy spy(&t, &UpdateTimer::update);
        t.restartTimer();
        QVERIFY(spy.wait(5000));
        t.start();
        QVERIFY(t.isActive());

        t.setTimeout(50);
        QVERIFY(!t.isActive());
        QCOMPARE(innerTimer(&t)->interval(), 50);
        int value = 7;
        t.setInfoValue(value);
        t.setInfoObject(&t);
        QCOMPARE(t.getInfoValue(), 7);
        QCOMPARE(t.getInfoObject(), &t);
    }

    void connectionHelper()
    {
        Emitter e;
        int hits = 0;
        ConnectionHelper helper;
        helper << QObject::connect(&e, &Emitter::ping, [&] { ++hits; })
               << QObject::connect(&e, &Emitter::ping, [&] { hits += 10; });
        emit e.ping();
        QCOMPARE(hits, 11);
        ConnectionHelper copy = helper;
        helper.clear();
        emit e.ping();
        QCOMPARE(hits, 11);
        QCOMPARE(helper.size(), 0);
        QCOMPARE(copy.size(), 2); // holds the ended handles
        helper.clear();
        copy.clear();

        {
            ConnectionHelper scoped;
            scoped << QObject::connect(&e, &Emitter::ping, [&] { ++hits; });
            emit e.ping();
        }
        emit e.ping();
        QCOMPARE(hits, 12);

        // Destroying a copy cuts the connections of the original too.
        ConnectionHelper original;
        original << QObject::connect(&e, &Emitter::ping, [&] { ++hits; });
        { ConnectionHelper copy2 = original; }
        emit e.ping();
        QCOMPARE(hits, 12);
    }

    void osHelperRenewsThroughItsBackend()
    {
        int keeps = 0, releases = 0;
        {
            OSHelper helper(nullptr, std::make_unique<FakeKeepAwake>(&keeps, &releases));
            QVERIFY(!innerTimer(&helper));
            helper.keepScreenAwake();
            QTimer* timer = innerTimer(&helper);
            QVERIFY(timer && timer->isActive());
            QCOMPARE(timer->interval(), OSHelper::RenewIntervalMs);
            QCOMPARE(keeps, 0); // the first request waits one interval

            timer->setInterval(5); // no test waits ten seconds
            helper.keepScreenAwake();
            QTRY_VERIFY(keeps >= 2);
            helper.stopKeepingScreenAwake();
            QVERIFY(!timer->isActive());
            QCOMPARE(releases, 1);
            const int settled = keeps;
            QTest::qWait(30);
            QCOMPARE(keeps, settled);
        }
        QCOMPARE(releases, 2);
    }

    void dbusKeepAwakeWithoutBusIsALoggedNoOp()
    {
        QVERIFY(g_noSessionBus);
        g_messages.clear();
        const QtMessageHandler old = qInstallMessageHandler(captureHandler);
        {
            DBusKeepAwake awake;
            awake.keepAwake();
            awake.keepAwake();
            QVERIFY(!awake.isInhibiting());
            awake.release();
        }
        qInstallMessageHandler(old);
        QCOMPARE(g_messages.size(), 1);
        QVERIFY(g_messages.first().startsWith("Keep-awake:"));
    }
};

QTEST_GUILESS_MAIN(TestTimers)
#include "tst_timers.moc"
