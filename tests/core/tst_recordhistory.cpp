#include "recordhistory.h"

#include <QtTest>

// Records of several runs, pushed and dropped across chunk boundaries,
// against a plain list of lists.
class TestRecordHistory : public QObject
{
    Q_OBJECT
private slots:
    void matchesAListOfLists();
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

QTEST_GUILESS_MAIN(TestRecordHistory)
#include "tst_recordhistory.moc"
