#include "recordhistory.h"

#include <QtTest>

// Records of several runs, pushed and dropped across chunk boundaries,
// against a plain list of lists.
class TestRecordHistory : public QObject
{
    Q_OBJECT
private slots:
    void matchesAListOfLists();
    void sameSizeAnywhereReusesChunks_data();
    void sameSizeAnywhereReusesChunks();
};

void TestRecordHistory::matchesAListOfLists()
{
    RecordHistory<float, qint64> history;
    QList<std::pair<qint64, QList<QList<float>>>> model;
    const auto check = [&] {
        QList<std::pair<qint64, QList<QList<float>>>> got;
        history.forEach([&](qint64 t, QList<QList<float>>&& parts) { got.append({t, std::move(parts)}); });
        QCOMPARE(got, model);
        QCOMPARE(history.size(), model.size());
        if (!model.isEmpty())
            QCOMPARE(history.frontTag(), model.first().first);
    };
    const qsizetype C = ChunkFifo<float>::ChunkSize;
    float next = 0;
    // Runs of a spectrum's length, empty runs and runs longer than a chunk.
    const QList<qsizetype> lengths{2049, 0, 7, C + 3, 2049, 1};
    for (int round = 0; round < 3; ++round) {
        for (qint64 t = 0; t < 40; ++t) {
            history.beginRecord(t);
            QList<QList<float>> parts;
            for (int p = 0; p < int(t % 4); ++p) {
                QList<float> run(lengths.at((t + p) % lengths.size()));
                for (float& v : run)
                    v = next++;
                history.addPart(run.constData(), run.size());
                parts.append(run);
            }
            model.append({t, parts});
            if (t % 3 == 2) {
                history.popFront();
                model.removeFirst();
            }
        }
        check();
        if (round == 1) {
            history.clear();
            model.clear();
            check();
        }
    }
    while (!model.isEmpty()) {
        history.popFront();
        model.removeFirst();
    }
    check();
    history.popFront(); // on an empty history: nothing happens
    QVERIFY(history.isEmpty());
}

void TestRecordHistory::sameSizeAnywhereReusesChunks_data()
{
    const qsizetype C = ChunkFifo<qint64>::ChunkSize;
    QTest::addColumn<qsizetype>("held");
    QTest::addColumn<qsizetype>("step");
    QTest::newRow("a spectrum record's length past a chunk") << C + 8 << qsizetype(40);
    QTest::newRow("exactly one chunk") << C << qsizetype(7);
    QTest::newRow("three chunks and a bit") << 3 * C + 100 << qsizetype(1000);
}

// A reader that stays the same number of values behind while the front
// moves through every position in a chunk: the values span one chunk more
// at some positions than at others, and those must not need new chunks
// once the store has held that many values.
void TestRecordHistory::sameSizeAnywhereReusesChunks()
{
    QFETCH(qsizetype, held);
    QFETCH(qsizetype, step);
    const qsizetype C = ChunkFifo<qint64>::ChunkSize;
    // Values count up, so a lost, repeated or stale value shows.
    ChunkFifo<qint64> fifo;
    qint64 next = 0;
    qint64 front = 0;
    std::vector<qint64> run;
    const auto push = [&](qsizetype n) {
        run.resize(size_t(n));
        for (qint64& v : run)
            v = next++;
        fifo.push(run.data(), n);
    };
    const auto pop = [&](qsizetype n) {
        fifo.pop(n);
        front += n;
    };
    push(held);
    push(step);
    pop(step);
    const qsizetype chunks = fifo.chunkCount();
    for (qsizetype moved = 0; moved < 2 * C; moved += step) {
        push(step);
        pop(step);
        QCOMPARE(fifo.chunkCount(), chunks);
    }
    QCOMPARE(fifo.size(), held);
    std::vector<qint64> out(static_cast<size_t>(held));
    fifo.copy(0, held, out.data());
    for (qsizetype i = 0; i < held; ++i)
        QCOMPARE(out[size_t(i)], front + i);
    // A drained store starts over at the front of a chunk: no growth either.
    pop(held);
    push(held + step);
    QCOMPARE(fifo.chunkCount(), chunks);
    QCOMPARE(fifo.at(0), front);
    QCOMPARE(fifo.back(), next - 1);
}

QTEST_GUILESS_MAIN(TestRecordHistory)
#include "tst_recordhistory.moc"
