#include "autorunhelper.h"
#include "collectionnotifier.h"
#include "nbackgroundthread.h"
#include "notifystring.h"
#include "ovthread.h"

#include <QMetaClassInfo>
#include <QSemaphore>
#include <QtTest>

#include <atomic>

namespace {
class CountingThread : public OvThread
{
public:
    std::atomic<int> steps{0};
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
    QSemaphore* gate = nullptr;    // when set, each step waits for a permit
    QSemaphore entered;            // released as each step begins

    ~CountingThread() override { stopAndWait(); }

    void startwork() override { ++starts; }
    void endwork() override { ++ends; }
    void process() override
    {
        entered.release();
        if (gate)
            gate->acquire();
        ++steps;
    }
};
} // namespace

class TestWorkerThreads : public QObject
{
    Q_OBJECT

private slots:
    void ovThreadIdlesUntilProcessing()
    {
        CountingThread t;
        std::atomic<int> idles{0};
        connect(&t, &OvThread::idle, &t, [&] { ++idles; }, Qt::DirectConnection);
        t.init();
        QVERIFY(t.isWorking());
        QTRY_VERIFY(idles.load() >= 1);
        QCOMPARE(t.steps.load(), 0);
        QCOMPARE(t.starts.load(), 1);
        t.startProcessing();
        QTRY_VERIFY(t.steps.load() >= 3);
        t.stopProcessing();
        QVERIFY(!t.isProcessing());
        t.finish();
        QVERIFY(t.wait(10000));
        QCOMPARE(t.ends.load(), 1);
        QVERIFY(!t.isWorking());
    }

    void ovThreadFinishLetsTheStepComplete()
    {
        QSemaphore gate;
        CountingThread t;
        t.gate = &gate;
        t.initAndStart();
        QVERIFY(t.entered.tryAcquire(1, 10000));
        QVERIFY(t.isCurrentlyProcessing());
        t.finish();
        gate.release(); // the step that runs when finish() came
        QVERIFY(t.wait(10000));
        QCOMPARE(t.steps.load(), 1);
        QVERIFY(!t.isCurrentlyProcessing());

        // It can be started again after it has ended.
        gate.release(100);
        t.initAndStart();
        QTRY_VERIFY(t.steps.load() >= 2);
        t.stopAndWait();
        QVERIFY(t.isFinished());
    }

    void destroyingRunningThreadsStopsAndWaits()
    {
        // QThread itself aborts the process when destroyed while running.
        auto* t = new CountingThread;
        t->initAndStart();
        QTRY_VERIFY(t->steps.load() >= 1);
        delete t;

        auto* b = new NBackgroundThread(60000);
        b->startWorking();
        QTRY_VERIFY(b->cycles() >= 1); // now asleep for a minute
        delete b;                      // cuts the sleep short
    }

    void backgroundThreadBackToBack()
    {
        NBackgroundThread t(0);
        std::atomic<int> calls{0};
        connect(&t, &NBackgroundThread::doWork, &t, [&] { ++calls; }, Qt::DirectConnection);
        QVERIFY(!t.isRunning());
        t.startWorking();
        QVERIFY(t.isWorking());
        QTRY_VERIFY(calls.load() >= 1000);
        t.stopWorking();
        QVERIFY(t.wait(10000));
        QVERIFY(!t.isRunning());
        QVERIFY(!t.isCurrentlyProcessing());
        QCOMPARE(t.cycles(), quint64(calls.load()));
    }

    void backgroundThreadStartedWithoutWorkEndsAtOnce()
    {
        NBackgroundThread t(100, true);
        QSignalSpy work(&t, &NBackgroundThread::doWork);
        QVERIFY(t.wait(10000));
        QCOMPARE(t.cycles(), quint64(0));
        QVERIFY(!t.isRunning());
        QCoreApplication::processEvents();
        QCOMPARE(work.size(), 0);
    }

    void backgroundThreadRestartIsNeverLost()
    {
        NBackgroundThread t(1);
        for (int round = 0; round < 50; ++round) {
            t.startWorking();
            t.stopWorking();
        }
        t.startWorking();
        const quint64 before = t.cycles();
        QTRY_VERIFY(t.cycles() > before + 5);
        QVERIFY(t.isRunning());
        // A receiver on the main thread gets queued calls there.
        int onMain = 0;
        QObject receiver;
        connect(&t, &NBackgroundThread::doWork, &receiver, [&] {
            QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread());
            ++onMain;
        });
        QTRY_VERIFY(onMain >= 2);
        t.stopWorking();
        QVERIFY(t.wait(10000));
    }

    void notifiers()
    {
        NotifyString s("a");
        QSignalSpy spy(&s, &NotifyString::changedValue);
        s.setValue("a");
        s.setValue("b");
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("a"));
        QCOMPARE(s.getValue(), QStringLiteral("b"));
        QVERIFY(s.setProperty("Value", "c"));
        QCOMPARE(spy.size(), 3);
        const QMetaObject* mo = s.metaObject();
        const int info = mo->indexOfClassInfo("ValueEditable");
        QVERIFY(info >= 0);
        QCOMPARE(QString::fromLatin1(mo->classInfo(info).value()), QStringLiteral("true"));

        CollectionNotifier n;
        QSignalSpy any(&n, &CollectionNotifier::itemAnyPropertyChanged);
        connect(&s, &NotifyString::changedValue, &n, &CollectionNotifier::onItemChangedProperty);
        s.setValue("d");
        QCOMPARE(any.size(), 1);

        AutorunHelper a{1, "n", "p", "args"};
        AutorunHelper b = a;
        QCOMPARE(b.path, QStringLiteral("p"));
    }
};

QTEST_GUILESS_MAIN(TestWorkerThreads)
#include "tst_workerthreads.moc"
