#include "ringbuffer.h"

#include <QtTest>

class TestRingBuffer : public QObject
{
    Q_OBJECT
private slots:
    void keepsNewestUpToCapacity();
    void longRunKeepsItsTail();
    void shrinkingKeepsNewest();
    void shrinkingGivesMemoryBack();
    void takeAllEmpties();
    void readerCopyIsIndependent();
    void zeroCapacityHoldsNothing();
    void wrapsAfterGrabAndRegrowth();
    void wrapsAcrossChunks();
    void runsAcrossBoundaries_data();
    void runsAcrossBoundaries();
};

void TestRingBuffer::keepsNewestUpToCapacity()
{
    RingBuffer<float> r(5);
    for (int i = 0; i < 12; ++i)
        r.append(float(i));
    QCOMPARE(r.size(), 5);
    QCOMPARE(r.toList(), (QList<float>{7, 8, 9, 10, 11}));
    QCOMPARE(r.first(), 7.0f);
    QCOMPARE(r.last(), 11.0f);
    r.removeFirst();
    QCOMPARE(r.toList(), (QList<float>{8, 9, 10, 11}));
}

void TestRingBuffer::longRunKeepsItsTail()
{
    RingBuffer<float> r(4);
    r.append(QList<float>{1, 2});
    r.append(QList<float>{3, 4, 5, 6, 7, 8, 9});
    QCOMPARE(r.toList(), (QList<float>{6, 7, 8, 9}));
}

void TestRingBuffer::shrinkingKeepsNewest()
{
    RingBuffer<int> r(6);
    for (int i = 0; i < 9; ++i)
        r.append(i);
    r.setCapacity(3);
    QCOMPARE(r.toList(), (QList<int>{6, 7, 8}));
    r.setCapacity(5);
    r.append(9);
    QCOMPARE(r.toList(), (QList<int>{6, 7, 8, 9}));
}

void TestRingBuffer::shrinkingGivesMemoryBack()
{
    constexpr int Chunk = RingBuffer<float>::ChunkSize;
    RingBuffer<float> r(20 * Chunk);
    QCOMPARE(r.allocatedBytes(), 0);
    QList<float> run(10 * Chunk + 5, 1.0f);
    run.last() = 7.0f;
    r.append(run);
    QCOMPARE(r.allocatedBytes(), 11 * Chunk * qsizetype(sizeof(float)));
    r.setCapacity(100);
    QCOMPARE(r.allocatedBytes(), 100 * qsizetype(sizeof(float)));
    QCOMPARE(r.size(), 100);
    QCOMPARE(r.last(), 7.0f);
}

void TestRingBuffer::takeAllEmpties()
{
    RingBuffer<QList<float>> r(3);
    r.append(QList<float>{1});
    r.append(QList<float>{2});
    QCOMPARE(r.takeAll().size(), 2);
    QVERIFY(r.isEmpty());
    QVERIFY(r.takeAll().isEmpty());
}

void TestRingBuffer::readerCopyIsIndependent()
{
    RingBuffer<float> r(3);
    r.append(QList<float>{1, 2, 3});
    const QList<float> copy = r.toList();
    r.append(4.0f);
    QCOMPARE(copy, (QList<float>{1, 2, 3}));
    QCOMPARE(r.toList(), (QList<float>{2, 3, 4}));
}

void TestRingBuffer::zeroCapacityHoldsNothing()
{
    RingBuffer<float> r(0);
    r.append(QList<float>{1, 2});
    QVERIFY(r.toList().isEmpty());
    r.setCapacity(-3);
    QCOMPARE(r.capacity(), 0);
}

void TestRingBuffer::wrapsAfterGrabAndRegrowth()
{
    RingBuffer<int> r(4);
    int cap = 4;
    QList<int> expected;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < round % 7; ++i) {
            r.append(round * 10 + i);
            expected.append(round * 10 + i);
        }
        while (expected.size() > cap)
            expected.removeFirst();
        QCOMPARE(r.toList(), expected);
        if (round % 5 == 4) {
            QCOMPARE(r.takeAll(), expected);
            expected.clear();
        }
        if (round == 20 || round == 33) {
            cap = round == 20 ? 6 : 2;
            r.setCapacity(cap);
            while (expected.size() > cap)
                expected.removeFirst();
            QCOMPARE(r.toList(), expected);
        }
    }
}

void TestRingBuffer::wrapsAcrossChunks()
{
    const int cap = 3 * RingBuffer<float>::ChunkSize + 17;
    RingBuffer<float> r(cap);
    QList<float> block(1000);
    float next = 0;
    for (int b = 0; b < 60; ++b) {
        for (float& v : block)
            v = next++;
        r.append(block);
    }
    const QList<float> all = r.toList();
    QCOMPARE(all.size(), cap);
    for (int i = 0; i < cap; ++i)
        QVERIFY2(all[i] == next - float(cap) + float(i), qPrintable(QString::number(i)));
    r.setCapacity(100);
    QCOMPARE(r.toList().first(), next - 100.0f);
    QCOMPARE(r.last(), next - 1.0f);
}

void TestRingBuffer::runsAcrossBoundaries_data()
{
    // Runs are appended in order; after run `changeAfter` the capacity
    // becomes `newCap` (-1: never).
    QTest::addColumn<int>("cap");
    QTest::addColumn<QList<int>>("runs");
    QTest::addColumn<int>("changeAfter");
    QTest::addColumn<int>("newCap");
    const int C = RingBuffer<float>::ChunkSize;
    QTest::newRow("inside one chunk") << 100 << QList<int>{30, 30} << -1 << 0;
    QTest::newRow("exactly full") << 64 << QList<int>{64, 64} << -1 << 0;
    QTest::newRow("wraps inside a run") << 50 << QList<int>{40, 30, 30} << -1 << 0;
    QTest::newRow("crosses a chunk") << 2 * C + 5 << QList<int>{C - 3, 10, C} << -1 << 0;
    QTest::newRow("crosses chunk and wrap") << C + 7 << QList<int>{C, 20, C + 3, 1} << -1 << 0;
    QTest::newRow("longer than the ring") << C + 7 << QList<int>{5, 3 * C} << -1 << 0;
    QTest::newRow("grows mid-stream") << 3 << QList<int>{2, 2, 5, 9} << 1 << 10;
    QTest::newRow("shrinks across chunks") << 2 * C + 1 << QList<int>{2 * C, C} << 0 << C / 2;
    QTest::newRow("grows across chunks") << C / 2 << QList<int>{C, 3 * C} << 0 << 2 * C + 3;
    QTest::newRow("from zero") << 0 << QList<int>{5, 3, 2} << 0 << 4;
    QTest::newRow("to zero") << 10 << QList<int>{5, 3} << 0 << 0;
}

void TestRingBuffer::runsAcrossBoundaries()
{
    QFETCH(int, cap);
    QFETCH(QList<int>, runs);
    QFETCH(int, changeAfter);
    QFETCH(int, newCap);
    RingBuffer<float> r(cap);
    QList<float> expected;
    float next = 0;
    for (int i = 0; i < runs.size(); ++i) {
        QList<float> run(runs[i]);
        for (float& v : run)
            v = next++;
        r.append(run.constData(), run.size());
        expected.append(run);
        // What the ring held before a capacity change is all it can keep.
        for (const int keep : {cap, i == changeAfter ? newCap : cap})
            if (expected.size() > keep)
                expected.remove(0, expected.size() - keep);
        if (i == changeAfter) {
            cap = newCap;
            r.setCapacity(cap);
        }
        QCOMPARE(r.size(), int(expected.size()));
        QCOMPARE(r.toList(), expected);
    }
    if (!expected.isEmpty()) {
        QCOMPARE(r.first(), expected.first());
        QCOMPARE(r.last(), expected.last());
    }
}

QTEST_GUILESS_MAIN(TestRingBuffer)
#include "tst_ringbuffer.moc"
