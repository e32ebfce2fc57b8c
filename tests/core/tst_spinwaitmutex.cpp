#include "spinwaitmutex.h"

#include <QMutexLocker>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

// The core's lock spins briefly before it sleeps: it must still exclude, and a
// holder that keeps it far longer than the spin must still hand it over.
class TstSpinWaitMutex : public QObject
{
    Q_OBJECT
private slots:
    void excludesUnderContention()
    {
        SpinWaitMutex mutex;
        qint64 counter = 0; // deliberately not atomic: only the lock keeps it right
        constexpr int Threads = 4;
        constexpr int Rounds = 50000;
        std::vector<QThread*> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.push_back(QThread::create([&] {
                for (int i = 0; i < Rounds; ++i) {
                    QMutexLocker lock(&mutex);
                    const qint64 seen = counter;
                    if (i % 1000 == 0)
                        QThread::usleep(30); // now and then a hold beyond the spin
                    counter = seen + 1;
                }
            }));
            threads.back()->start();
        }
        for (QThread* t : threads) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        QCOMPARE(counter, qint64(Threads) * Rounds);
    }

    void longHoldIsHandedOver()
    {
        SpinWaitMutex mutex;
        mutex.lock();
        std::atomic<bool> got{false};
        QThread* waiter = QThread::create([&] {
            QMutexLocker lock(&mutex);
            got = true;
        });
        waiter->start();
        QThread::msleep(50); // far past the spin: the waiter sleeps in the lock
        QVERIFY(!got);
        QVERIFY(!mutex.tryLock());
        mutex.unlock();
        QVERIFY(waiter->wait(10000));
        QVERIFY(got);
        delete waiter;
        QVERIFY(mutex.tryLock());
        mutex.unlock();
    }
};

QTEST_GUILESS_MAIN(TstSpinWaitMutex)
#include "tst_spinwaitmutex.moc"
