// Who gives way at a connection cap, judged at one instant with the times
// given: the rule both ports' guards apply.
#include "placeranking.h"

#include <QtTest>

namespace {

constexpr qint64 Now = 1000000;
constexpr qint64 NoJudgement = -1;

using Holder = PlaceRanking::Holder;

// Connected `ago` ms before now, nothing sent since.
Holder silent(qint64 ago)
{
    Holder h;
    h.connectedMs = Now - ago;
    h.quietSinceMs = h.connectedMs;
    h.progress = h.connectedMs;
    return h;
}

// A request that began `ago` ms before now and has brought `bytes` so far.
Holder arriving(qint64 ago, qint64 bytes)
{
    Holder h = silent(ago + 10);
    h.sent = true;
    h.arriving = true;
    h.arrivingSinceMs = Now - ago;
    h.arrivedBytes = bytes;
    return h;
}

// Sent a whole request `ago` ms before now and owes nothing.
Holder between(qint64 ago)
{
    Holder h = silent(ago + 10);
    h.sent = true;
    h.quietSinceMs = Now - ago;
    h.progress = Now - ago;
    return h;
}

Holder stranger(Holder h)
{
    h.stranger = true;
    return h;
}

Holder busy(Holder h)
{
    h.busy = true;
    return h;
}

} // namespace

Q_DECLARE_METATYPE(QList<PlaceRanking::Holder>)

class TestPlaceRanking : public QObject
{
    Q_OBJECT
private slots:
    void whoGivesWay_data();
    void whoGivesWay();
};

void TestPlaceRanking::whoGivesWay_data()
{
    QTest::addColumn<QList<Holder>>("holders");
    QTest::addColumn<bool>("strangerComes"); // the newcomer is a stranger
    QTest::addColumn<bool>("mayWait");       // the newcomer may wait for a judgement
    QTest::addColumn<qint64>("quietMs");     // WebSocket rules when set: between messages, it gives way once quiet this long
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("leaving");        // index of the holder that goes, -1 for none
    QTest::addColumn<int>("tier");
    QTest::addColumn<qint64>("judgedAt");

    using R = PlaceRanking;
    // The limits' own grace time (2 s) and minimum rate (1 KiB/s).
    const ServerLimits limits;
    const qint64 grace = limits.slowSenderGraceMs;

    // A header in two writes 100 ms apart, its first 40 bytes in: it keeps
    // its place while connections that sent nothing hold theirs.
    QTest::newRow("head in two writes, beside one that sent nothing")
        << QList<Holder>{arriving(100, 40), silent(50)} << false << false << qint64(0) << int(R::Leaves) << 1
        << int(R::Newcomer) << Now - 100 + grace;
    QTest::newRow("head in two writes, beside one silent for long")
        << QList<Holder>{arriving(100, 40), silent(5000)} << false << true << qint64(0) << int(R::Leaves) << 1
        << int(R::Silent) << Now - 100 + grace;
    // An upload at 4 KiB/s 400 ms in has brought less than the grace time's worth.
    QTest::newRow("upload at 4 KiB/s in its first second, beside a slow one")
        << QList<Holder>{arriving(400, 1638), arriving(3000, 100)} << false << true << qint64(0) << int(R::Leaves)
        << 1 << int(R::Slow) << Now - 400 + grace;
    // Past the grace time the rate is its bytes over its whole time.
    QTest::newRow("past the grace time at the minimum rate keeps its place")
        << QList<Holder>{arriving(3000, 3072), silent(100)} << false << true << qint64(0) << int(R::Leaves) << 1
        << int(R::Newcomer) << NoJudgement;
    QTest::newRow("past the grace time below the minimum rate goes before a newcomer")
        << QList<Holder>{silent(100), arriving(3000, 3000)} << false << true << qint64(0) << int(R::Leaves) << 1
        << int(R::Slow) << NoJudgement;
    QTest::newRow("the slowest first")
        << QList<Holder>{arriving(3000, 2000), arriving(4000, 1000), arriving(3000, 1500)} << false << true
        << qint64(0) << int(R::Leaves) << 1 << int(R::Slow) << NoJudgement;
    QTest::newRow("silent for long before the slow")
        << QList<Holder>{arriving(3000, 10), silent(2500)} << false << true << qint64(0) << int(R::Leaves) << 1
        << int(R::Silent) << NoJudgement;
    QTest::newRow("the oldest silent first")
        << QList<Holder>{silent(2500), silent(9000), silent(3000)} << false << true << qint64(0) << int(R::Leaves)
        << 1 << int(R::Silent) << NoJudgement;
    // Strangers give way first whatever their pace, and take only each other's places.
    QTest::newRow("a stranger first")
        << QList<Holder>{silent(9000), stranger(arriving(3000, 1000000))} << false << true << qint64(0)
        << int(R::Leaves) << 1 << int(R::Stranger) << NoJudgement;
    QTest::newRow("a stranger that sent nothing before one that sends")
        << QList<Holder>{stranger(arriving(100, 10)), stranger(silent(10))} << true << false << qint64(0)
        << int(R::Leaves) << 1 << int(R::StrangerSilent) << NoJudgement;
    QTest::newRow("a stranger takes no place of this machine's clients")
        << QList<Holder>{silent(9000), arriving(3000, 10)} << true << false << qint64(0) << int(R::Refused) << -1
        << int(R::Keeps) << NoJudgement;
    // While a request in its grace time will be judged, a newcomer waits
    // rather than close a client that just connected or one between requests.
    QTest::newRow("a request in its grace time and a keep-alive client: the newcomer waits")
        << QList<Holder>{arriving(500, 100), between(10)} << false << true << qint64(0) << int(R::Waits) << 1
        << int(R::Between) << Now - 500 + grace;
    QTest::newRow("a request in its grace time and a newcomer: the newcomer waits")
        << QList<Holder>{silent(20), arriving(1500, 100), arriving(500, 100)} << false << true << qint64(0)
        << int(R::Waits) << 0 << int(R::Newcomer) << Now - 1500 + grace;
    QTest::newRow("one that may not wait takes the keep-alive client's place")
        << QList<Holder>{arriving(500, 100), between(10)} << false << false << qint64(0) << int(R::Leaves) << 1
        << int(R::Between) << Now - 500 + grace;
    QTest::newRow("only requests in their grace time: refused when it may not wait")
        << QList<Holder>{arriving(500, 100), arriving(10, 10)} << false << false << qint64(0) << int(R::Refused) << -1
        << int(R::Keeps) << Now - 500 + grace;
    QTest::newRow("the longest without a complete request first")
        << QList<Holder>{between(10), between(300), between(20)} << false << true << qint64(0) << int(R::Leaves) << 1
        << int(R::Between) << NoJudgement;
    // A WebSocket client between messages gives way only once quiet for the idle time.
    QTest::newRow("quiet less than the idle time keeps its place")
        << QList<Holder>{between(10000)} << false << true << qint64(30000) << int(R::Refused) << -1 << int(R::Keeps)
        << NoJudgement;
    QTest::newRow("quiet for the idle time")
        << QList<Holder>{between(10000), between(31000)} << false << true << qint64(30000) << int(R::Leaves) << 1
        << int(R::Between) << NoJudgement;
    // A WebSocket client can send only once its handshake is answered: one
    // that has sent nothing keeps its place for the grace time, then goes first.
    QTest::newRow("a WebSocket client that has just connected keeps its place")
        << QList<Holder>{silent(100), silent(1500)} << false << true << qint64(30000) << int(R::Refused) << -1
        << int(R::Keeps) << NoJudgement;
    QTest::newRow("a WebSocket client silent since it connected, past the grace time")
        << QList<Holder>{silent(100), silent(2500), between(31000)} << false << true << qint64(30000)
        << int(R::Leaves) << 1 << int(R::Silent) << NoJudgement;
    // Owing a reply, or having one on its way, it never gives way.
    QTest::newRow("busy never")
        << QList<Holder>{busy(silent(9000)), busy(arriving(9000, 1)), busy(between(9000))} << false << false
        << qint64(0) << int(R::Refused) << -1 << int(R::Keeps) << NoJudgement;
}

void TestPlaceRanking::whoGivesWay()
{
    QFETCH(QList<Holder>, holders);
    QFETCH(bool, strangerComes);
    QFETCH(bool, mayWait);
    QFETCH(qint64, quietMs);
    QFETCH(int, outcome);
    QFETCH(int, leaving);
    QFETCH(int, tier);
    QFETCH(qint64, judgedAt);

    const ServerLimits limits;
    PlaceRanking::Rules rules;
    if (quietMs > 0)
        rules = {.quietBeforeGivingWayMs = quietMs, .silentKeepTheirGrace = true};
    PlaceRanking ranking(limits, Now, strangerComes, rules);
    for (int i = 0; i < holders.size(); ++i)
        ranking.consider(quint64(i + 1), ranking.standing(holders.at(i)));
    QCOMPARE(int(ranking.outcome(mayWait)), outcome);
    QCOMPARE(int(ranking.leaving()) - 1, leaving);
    QCOMPARE(int(ranking.leavingTier()), tier);
    QCOMPARE(ranking.nextJudgementMs(), judgedAt);
}

QTEST_GUILESS_MAIN(TestPlaceRanking)
#include "tst_placeranking.moc"
