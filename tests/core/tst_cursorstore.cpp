// The shared take-and-clear stores: every reader takes what came since its
// own last take, a slow one loses its oldest values and is told how many,
// and readers that stop or go hold nothing back for long.
#include "cursorfifo.h"
#include "cursorhistory.h"

#include <QtTest>

namespace {

// One step of a script. 'a': append n values; 't': reader takes at time t
// and gets `count` values from `first` on with `skipped`; 'r': reader is
// released; 'c': capacity n; 'z': reset. `held` (when >= 0): values the
// store holds after the step.
struct Step
{
    char op;
    char reader = 0;
    qint64 n = 0;
    qint64 t = 0;
    qint64 count = 0;
    qint64 first = 0;
    qint64 skipped = 0;
    qint64 held = -1;
};

Step add(qint64 n, qint64 held = -1) { return {'a', 0, n, 0, 0, 0, 0, held}; }
Step take(char reader, qint64 t, qint64 count, qint64 first, qint64 skipped = 0, qint64 held = -1)
{
    return {'t', reader, 0, t, count, first, skipped, held};
}
Step release(char reader, qint64 held = -1) { return {'r', reader, 0, 0, 0, 0, 0, held}; }
Step capacity(qint64 n, qint64 held = -1) { return {'c', 0, n, 0, 0, 0, 0, held}; }
Step reset() { return {'z'}; }

// Channel 1 carries channel 0's value plus this, so a channel mix-up shows.
constexpr float ChannelOffset = 100000.0f;

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestCursorStore : public QObject
{
    Q_OBJECT
private slots:
    void fifoScripts_data();
    void fifoScripts();
    void historyScripts_data();
    void historyScripts();
    void stoppedReaderGivesMemoryBack();
    void appendingAtCapacityAllocatesNoChunks();
    void returningLagReusesChunks();
};

void TestCursorStore::fifoScripts_data()
{
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QList<Step>>("steps");

    QTest::newRow("one reader takes what came since its last take")
        << qint64(100)
        << QList<Step>{add(5), take('A', 0, 5, 0, 0, 0), add(3), take('A', 1, 3, 5, 0, 0), take('A', 2, 0, 8)};
    QTest::newRow("no reader yet: the first take finds what is held, up to the capacity")
        << qint64(10) << QList<Step>{add(25, 10), take('A', 0, 10, 15, 0, 0)};
    QTest::newRow("two readers each get every value once")
        << qint64(100)
        << QList<Step>{add(5),         take('A', 0, 5, 0),  take('B', 0, 0, 5), add(5),
                       take('A', 1, 5, 5, 0, 5), add(2), take('B', 2, 7, 5, 0, 2), take('A', 3, 2, 10, 0, 0)};
    QTest::newRow("a new reader starts at the oldest value an active reader has not taken")
        << qint64(100) << QList<Step>{add(5), take('A', 0, 5, 0), add(3), take('B', 1, 3, 5, 0, 3)};
    QTest::newRow("a lagging reader loses the oldest and is told how many")
        << qint64(10)
        << QList<Step>{take('A', 0, 0, 0), take('B', 0, 0, 0), add(8), take('A', 1, 8, 0, 0, 8),
                       add(8, 10),         take('B', 2, 10, 6, 6, 8), take('A', 3, 8, 8, 0, 0)};
    QTest::newRow("an idle reader holds nothing back and is told what it missed")
        << qint64(100)
        << QList<Step>{take('A', 0, 0, 0), take('B', 0, 0, 0), add(5), take('A', 500, 5, 0, 0, 5), add(5),
                       take('A', 1600, 5, 5, 0, 0), add(1), take('B', 1700, 1, 10, 10, 1)};
    QTest::newRow("a forgotten reader starts afresh")
        << qint64(100)
        << QList<Step>{take('B', 0, 0, 0), add(5), take('A', 6000, 5, 0, 0, 0), add(2),
                       take('B', 6100, 2, 5, 0, 2)};
    QTest::newRow("a released reader holds nothing back")
        << qint64(100)
        << QList<Step>{take('A', 0, 0, 0), take('B', 0, 0, 0), add(5), take('A', 1, 5, 0, 0, 5), release('B', 0)};
    QTest::newRow("a smaller capacity drops the oldest at once")
        << qint64(10) << QList<Step>{take('A', 0, 0, 0), add(8), capacity(4, 4), take('A', 1, 4, 4, 4, 0)};
    // What a reset drops is a loss like any other: counted for every reader
    // that had not taken it, by its own position.
    QTest::newRow("a reset counts what a reader had not taken")
        << qint64(10)
        << QList<Step>{take('A', 0, 0, 0), take('B', 0, 0, 0), add(5), take('B', 1, 5, 0, 0), add(3), reset(),
                       add(2), take('A', 2, 2, 8, 8, 2), take('B', 3, 2, 8, 3, 0), take('C', 4, 0, 10, 0, 0)};
    QTest::newRow("a reset costs a reader that took everything nothing")
        << qint64(10) << QList<Step>{take('A', 0, 0, 0), add(5), take('A', 1, 5, 0), reset(), add(2),
                                     take('A', 2, 2, 5, 0, 0)};
    QTest::newRow("a reset counts for a reader that lagged past the capacity too")
        << qint64(4) << QList<Step>{take('A', 0, 0, 0), add(6, 4), reset(), add(1), take('A', 1, 1, 6, 6, 0)};
    QTest::newRow("capacity zero keeps nothing")
        << qint64(0) << QList<Step>{add(5, 0), take('A', 0, 0, 0, 0, 0)};
}

void TestCursorStore::fifoScripts()
{
    QFETCH(qint64, cap);
    QFETCH(QList<Step>, steps);
    CursorFifo<float> store;
    store.reset(2);
    store.setCapacity(cap);
    // Idle after 1 s, forgotten after 5 s.
    store.cursors().setTimeouts(1000, 5000);
    qint64 next = 0;
    for (int i = 0; i < steps.size(); ++i) {
        const Step& s = steps.at(i);
        const QByteArray where = "step " + QByteArray::number(i);
        switch (s.op) {
        case 'a':
            for (qint64 k = 0; k < s.n; ++k, ++next) {
                const float v[2] = {float(next), float(next) + ChannelOffset};
                store.append(0, &v[0], 1);
                store.append(1, &v[1], 1);
                store.commit(1);
            }
            break;
        case 't': {
            qint64 skipped = -1;
            const QList<QList<float>> got = store.take(ReaderCursors::Reader(s.reader), s.t, &skipped);
            QVERIFY2(got.size() == 2, where);
            QVERIFY2(got.at(0).size() == s.count, where + " got " + QByteArray::number(got.at(0).size()));
            for (qint64 k = 0; k < s.count; ++k) {
                QVERIFY2(got.at(0).at(k) == float(s.first + k), where);
                QVERIFY2(got.at(1).at(k) == float(s.first + k) + ChannelOffset, where);
            }
            QVERIFY2(skipped == s.skipped, where + " skipped " + QByteArray::number(skipped));
            break;
        }
        case 'r':
            store.release(ReaderCursors::Reader(s.reader), 0);
            break;
        case 'c':
            store.setCapacity(s.n);
            break;
        case 'z':
            store.reset(2);
            break;
        }
        if (s.held >= 0)
            QVERIFY2(store.size() == s.held, where + " holds " + QByteArray::number(store.size()));
    }
}

void TestCursorStore::historyScripts_data()
{
    // Records are tagged 0, 1, 2, ...; the owner keeps at most `cap` of them
    // (as the core bounds the rhythm history). count/first are in records.
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QList<Step>>("steps");
    QTest::newRow("two readers each get every record once")
        << qint64(100)
        << QList<Step>{add(3), take('A', 0, 3, 0, 0, 0), add(2), take('B', 0, 2, 3, 0, 2), add(1),
                       take('A', 1, 3, 3, 0, 1), take('B', 1, 1, 5, 0, 0)};
    QTest::newRow("a lagging reader loses the oldest records and is told how many")
        << qint64(4)
        << QList<Step>{take('A', 0, 0, 0), take('B', 0, 0, 0), add(3), take('A', 1, 3, 0, 0, 3), add(3, 4),
                       take('B', 2, 4, 2, 2, 3), take('A', 3, 3, 3, 0, 0)};
    QTest::newRow("a cleared history counts what a reader had not taken")
        << qint64(100)
        << QList<Step>{take('A', 0, 0, 0), take('B', 0, 0, 0), add(3), take('B', 1, 3, 0), add(2), reset(), add(1),
                       take('A', 2, 1, 5, 5, 1), take('B', 3, 1, 5, 2, 0)};
}

void TestCursorStore::historyScripts()
{
    QFETCH(qint64, cap);
    QFETCH(QList<Step>, steps);
    CursorHistory<float, qint64> history;
    qint64 next = 0;
    for (int i = 0; i < steps.size(); ++i) {
        const Step& s = steps.at(i);
        const QByteArray where = "step " + QByteArray::number(i);
        switch (s.op) {
        case 'a':
            for (qint64 k = 0; k < s.n; ++k, ++next) {
                history.beginRecord(next);
                const float run[3] = {float(next), float(next) + 0.5f, float(next) + ChannelOffset};
                history.addPart(run, 2);
                history.addPart(run + 2, 1);
                while (history.size() > cap)
                    history.popFront();
            }
            break;
        case 't': {
            QList<qint64> tags;
            bool partsRight = true;
            const qint64 skipped = history.take(ReaderCursors::Reader(s.reader), s.t,
                                                [&](qint64 tag, QList<QList<float>>&& parts) {
                                                    tags.append(tag);
                                                    partsRight = partsRight && parts.size() == 2 &&
                                                                 parts.at(0) == QList<float>{float(tag), float(tag) + 0.5f} &&
                                                                 parts.at(1) == QList<float>{float(tag) + ChannelOffset};
                                                });
            QVERIFY2(partsRight, where);
            QVERIFY2(tags.size() == s.count, where + " got " + QByteArray::number(tags.size()));
            for (qint64 k = 0; k < s.count; ++k)
                QVERIFY2(tags.at(k) == s.first + k, where);
            QVERIFY2(skipped == s.skipped, where + " skipped " + QByteArray::number(skipped));
            break;
        }
        case 'z':
            history.clear();
            break;
        default:
            QFAIL("not a history step");
        }
        if (s.held >= 0)
            QVERIFY2(history.size() == s.held, where + " holds " + QByteArray::number(history.size()));
    }
}

// One reader keeps taking while another stopped: the store grows only until
// the stopped one counts as idle, then gives its memory back.
void TestCursorStore::stoppedReaderGivesMemoryBack()
{
    CursorFifo<float> store;
    store.reset(8);
    const qint64 cap = 1'000'000;
    store.setCapacity(cap);
    store.cursors().setTimeouts(1000, 60000);
    std::vector<float> block(10, 1.0f);
    // Each step brings 10 000 values per channel.
    const auto feed = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (int c = 0; c < 8; ++c)
                store.append(c, block.data(), qsizetype(block.size()));
            store.commit(qsizetype(block.size()));
        }
    };
    qint64 now = 0;
    store.take('A', now);
    store.take('B', now);
    // A takes every 30 ms; B has stopped.
    for (; now < 900; now += 30) {
        feed(1000);
        store.take('A', now);
    }
    const qint64 pinned = store.size();
    QVERIFY2(pinned > 2 * ChunkFifo<float>::ChunkSize, qPrintable(QString::number(pinned)));
    for (; now < 4000; now += 30) {
        feed(1000);
        store.take('A', now);
    }
    // Idle B holds nothing back: A's takes leave the store empty, and only
    // the chunks kept for reuse stay allocated.
    QCOMPARE(store.size(), qsizetype(0));
    QVERIFY2(store.chunkCount() <= 8 * qsizetype(CursorFifo<float>::KeptSpareChunks),
             qPrintable(QString::number(store.chunkCount())));
    // B comes back and is told what it missed.
    qint64 skipped = 0;
    QVERIFY(store.take('B', now, &skipped).at(0).isEmpty());
    QVERIFY(skipped > pinned);
}

// At its capacity with nobody taking, the store reuses the chunks it drops.
void TestCursorStore::appendingAtCapacityAllocatesNoChunks()
{
    CursorFifo<float> store;
    store.reset(2);
    store.setCapacity(3 * ChunkFifo<float>::ChunkSize);
    std::vector<float> block(100, 0.0f);
    const auto feed = [&](qint64 values) {
        for (qint64 v = 0; v < values; v += qint64(block.size())) {
            store.append(0, block.data(), qsizetype(block.size()));
            store.append(1, block.data(), qsizetype(block.size()));
            store.commit(qsizetype(block.size()));
        }
    };
    feed(5 * ChunkFifo<float>::ChunkSize);
    const qsizetype chunks = store.chunkCount();
    feed(20 * ChunkFifo<float>::ChunkSize);
    QCOMPARE(store.chunkCount(), chunks);
    QCOMPARE(store.size(), 3 * ChunkFifo<float>::ChunkSize);

    // A shorter storage time gives the memory back at once, not when a reader leaves.
    store.setCapacity(100);
    QCOMPARE(store.size(), qsizetype(100));
    QVERIFY2(store.chunkCount() <= 2 * (2 + qsizetype(CursorFifo<float>::KeptSpareChunks)),
             qPrintable(QStringLiteral("%1 chunks, %2 before").arg(store.chunkCount()).arg(chunks)));
}

// A reader that now and then falls behind (a stalled thread, a slow reply)
// and catches up: once the store has grown to hold the longest lag, the
// next ones find their chunks kept.
void TestCursorStore::returningLagReusesChunks()
{
    CursorFifo<float> store;
    store.reset(2);
    store.setCapacity(1'000'000);
    std::vector<float> block(100, 0.0f);
    const auto feed = [&](qint64 values) {
        for (qint64 v = 0; v < values; v += qint64(block.size())) {
            store.append(0, block.data(), qsizetype(block.size()));
            store.append(1, block.data(), qsizetype(block.size()));
            store.commit(qsizetype(block.size()));
        }
    };
    qint64 now = 0;
    qsizetype chunks = -1;
    for (int stall = 0; stall < 5; ++stall) {
        for (int i = 0; i < 20; ++i) {
            feed(300);
            store.take('A', now += 30);
        }
        feed(4 * ChunkFifo<float>::ChunkSize);
        store.take('A', now += 30);
        if (chunks < 0)
            chunks = store.chunkCount();
        QCOMPARE(store.chunkCount(), chunks);
    }
    QCOMPARE(store.size(), qsizetype(0));
}

QTEST_GUILESS_MAIN(TestCursorStore)
#include "tst_cursorstore.moc"
