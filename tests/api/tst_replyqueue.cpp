// The reply queue on its own, with peers that are plain counters: what it
// holds while peers do not read, what it lets go when a connection goes, and
// sinks that end their connection while they are asked.
#include "replydraft.h"
#include "replyqueue.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// A peer as the queue sees it: what it was handed, what it has not read.
struct FakePeer
{
    qint64 inFlight = 0;
    QList<QByteArray> received;
    bool overLimit = false;
    // Runs each time the queue asks what is in flight.
    std::function<void()> whenAsked;

    ReplyQueue::Sink sink()
    {
        ReplyQueue::Sink s;
        s.write = [this](ReplyQueue::Outgoing&& reply) {
            inFlight += reply.size();
            received.append(reply.bytes);
        };
        s.inFlight = [this] {
            if (whenAsked)
                whenAsked();
            return inFlight;
        };
        s.overLimit = [this] { overLimit = true; };
        return s;
    }
};

// What one long member's writer does, seen from the test.
struct Probe
{
    std::atomic<bool> started{false};
    std::atomic<bool> stoppedEarly{false};
    std::atomic<bool> release{false};
};

// A reply with one long member (written on a worker) whose writer waits for
// its release or its cancellation. The writer owns the probe, as a command's
// writer owns its files: the probe's last owner tells when it was let go.
ReplyDraft longDraft(const std::shared_ptr<Probe>& probe, qsizetype sizeHint = ReplyDraft::OffThreadBytes)
{
    ReplyDraft draft(ReplyDraft::Deferrable);
    draft.addMember(
        QStringLiteral("text"),
        [probe](QByteArray& out) {
            probe->started = true;
            QElapsedTimer clock;
            clock.start();
            // A bound for a broken queue only.
            while (!probe->release && !ReplyCancel::requested() && clock.elapsed() < 20000)
                QThread::msleep(1);
            probe->stoppedEarly = ReplyCancel::requested();
            out.append("\"written\"");
        },
        sizeHint);
    return draft;
}

ReplyQueue::Outgoing asBytes(QByteArray&& json)
{
    ReplyQueue::Outgoing out;
    out.bytes = std::move(json);
    return out;
}

void answerLong(ReplyQueue& queue, quint64 connection, const std::shared_ptr<Probe>& probe,
                qsizetype sizeHint = ReplyDraft::OffThreadBytes)
{
    queue.answer(connection, QJsonObject{{QStringLiteral("result"), true}}, longDraft(probe, sizeHint), asBytes);
}

ReplyQueue::Outgoing small(const QByteArray& text)
{
    ReplyQueue::Outgoing out;
    out.bytes = text;
    return out;
}

} // namespace

class TestReplyQueue : public QObject
{
    Q_OBJECT
private slots:
    void sinkThatEndsItsConnectionWhileAskedGetsNothingMore();
    void longReplyWaitsUntilItsConnectionHasTakenTheOneBefore();
    void allConnectionsTogetherHoldLongRepliesBack();
    void replyLargerThanTheCapGoesAlone();
    void connectionWhoseRepliesDoNotMoveIsReported();
    void connectionThatReadsOrOwesNothingIsKept();
    void closingDropsQueuedWorkAndStopsTheWriter();
    void oneConnectionNeverTakesEveryWorker();
    void writersReadWhatTheirDispatchPrepared();
    void destroyingTheQueueStopsItsWriters();
};

// A sink may flush while it is asked, and its connection may end right
// there: the reply then goes nowhere and nothing of the connection is left.
void TestReplyQueue::sinkThatEndsItsConnectionWhileAskedGetsNothingMore()
{
    ReplyQueue queue(ReplyQueue::Limits{});
    FakePeer peer;
    queue.open(1, peer.sink());
    peer.inFlight = 2 * ReplyQueue::InFlightMark; // the branch that queues the reply
    peer.whenAsked = [&] {
        peer.whenAsked = nullptr;
        queue.close(1);
    };
    queue.send(1, small("late"));
    QVERIFY(peer.received.isEmpty());
    QVERIFY(!queue.isAwaiting(1));
    QCOMPARE(queue.unsentBytes(1), 0);
    // Nothing was left behind for a later flush to reach.
    peer.inFlight = 0;
    queue.flush(1);
    QVERIFY(peer.received.isEmpty());
    QCOMPARE(queue.heldBytes(), 0);
}

void TestReplyQueue::longReplyWaitsUntilItsConnectionHasTakenTheOneBefore()
{
    ReplyQueue queue(ReplyQueue::Limits{});
    FakePeer peer;
    queue.open(1, peer.sink());
    const auto first = std::make_shared<Probe>();
    first->release = true;
    answerLong(queue, 1, first);
    QTRY_COMPARE(peer.received.size(), 1);
    // The peer reads nothing of it: the next long reply is not written.
    peer.inFlight = 5 * ReplyQueue::InFlightMark;
    const auto second = std::make_shared<Probe>();
    second->release = true;
    answerLong(queue, 1, second);
    QTest::qWait(100);
    QVERIFY(!second->started);
    QVERIFY(queue.isAwaiting(1));
    // Once it has read, it is.
    peer.inFlight = 0;
    queue.flush(1);
    QTRY_COMPARE(peer.received.size(), 2);
    QVERIFY(second->started);
}

void TestReplyQueue::allConnectionsTogetherHoldLongRepliesBack()
{
    ReplyQueue::Limits limits;
    limits.maxHeldBytes = 2 * ReplyQueue::InFlightMark;
    ReplyQueue queue(limits);
    FakePeer a;
    FakePeer b;
    FakePeer c;
    queue.open(1, a.sink());
    queue.open(2, b.sink());
    queue.open(3, c.sink());
    // Two peers hold 1.4 MiB unread between them (each below its own mark).
    queue.send(1, small(QByteArray(700 * 1024, 'a')));
    queue.send(2, small(QByteArray(700 * 1024, 'b')));
    QVERIFY(queue.heldBytes() >= 1400 * 1024);
    const auto waiting = std::make_shared<Probe>();
    waiting->release = true;
    answerLong(queue, 3, waiting, 800 * 1024);
    QTest::qWait(100);
    QVERIFY(!waiting->started);
    // One of them reads: there is room now.
    a.inFlight = 0;
    queue.flush(1);
    QTRY_COMPARE(c.received.size(), 1);
}

void TestReplyQueue::replyLargerThanTheCapGoesAlone()
{
    ReplyQueue::Limits limits;
    limits.maxHeldBytes = 512 * 1024;
    ReplyQueue queue(limits);
    FakePeer peer;
    queue.open(1, peer.sink());
    const auto big = std::make_shared<Probe>();
    big->release = true;
    answerLong(queue, 1, big, 4 * 1024 * 1024);
    QTRY_COMPARE(peer.received.size(), 1);
}

void TestReplyQueue::connectionWhoseRepliesDoNotMoveIsReported()
{
    ReplyQueue::Limits limits;
    limits.stallTimeoutMs = 200;
    ReplyQueue queue(limits);
    FakePeer peer;
    queue.open(1, peer.sink());
    queue.send(1, small("never read"));
    // It still owes a reply: that keeps it no longer.
    answerLong(queue, 1, std::make_shared<Probe>());
    QTRY_VERIFY_WITH_TIMEOUT(peer.overLimit, 10000);
    QVERIFY(!queue.isAwaiting(1));
}

void TestReplyQueue::connectionThatReadsOrOwesNothingIsKept()
{
    ReplyQueue::Limits limits;
    limits.stallTimeoutMs = 1000;
    ReplyQueue queue(limits);
    FakePeer reading;
    FakePeer waiting;
    queue.open(1, reading.sink());
    queue.open(2, waiting.sink());
    // The second only waits for its reply, which is the server's delay.
    const auto probe = std::make_shared<Probe>();
    answerLong(queue, 2, probe);
    // The first always has something unsent, and reads a little of it now and then.
    for (int i = 0; i < 30; ++i) {
        queue.send(1, small(QByteArray(1000, 'r')));
        reading.inFlight = qMax<qint64>(100, reading.inFlight - 900);
        QTest::qWait(100);
    }
    QVERIFY(!reading.overLimit);
    QVERIFY(!waiting.overLimit);
    probe->release = true;
    QTRY_COMPARE(waiting.received.size(), 1);
}

void TestReplyQueue::closingDropsQueuedWorkAndStopsTheWriter()
{
    ReplyQueue queue(ReplyQueue::Limits{});
    FakePeer peer;
    queue.open(1, peer.sink());
    const auto running = std::make_shared<Probe>();
    answerLong(queue, 1, running);
    QTRY_VERIFY(running->started);
    // Queued behind it (one at a time per connection).
    const auto queued = std::make_shared<Probe>();
    answerLong(queue, 1, queued);
    const std::weak_ptr<Probe> queuedOwned = queued;
    const std::weak_ptr<Probe> runningOwned = running;
    queue.close(1);
    // Queued work is let go at once, with what it holds.
    QVERIFY(!queued->started);
    QCOMPARE(queuedOwned.use_count(), 1);
    // The writer stops at its next look, and lets go too.
    QTRY_VERIFY(running->stoppedEarly);
    QTRY_COMPARE(runningOwned.use_count(), 1);
    QVERIFY(peer.received.isEmpty());
}

void TestReplyQueue::oneConnectionNeverTakesEveryWorker()
{
    ReplyQueue queue(ReplyQueue::Limits{});
    FakePeer greedy;
    FakePeer other;
    queue.open(1, greedy.sink());
    queue.open(2, other.sink());
    QList<std::shared_ptr<Probe>> held;
    for (int i = 0; i < ReplyQueue::WorkerThreads + 2; ++i) {
        held.append(std::make_shared<Probe>());
        answerLong(queue, 1, held.last());
    }
    const auto quick = std::make_shared<Probe>();
    quick->release = true;
    answerLong(queue, 2, quick);
    QTRY_COMPARE(other.received.size(), 1);
    QVERIFY(greedy.received.isEmpty());
    for (const auto& probe : std::as_const(held))
        probe->release = true;
    QTRY_COMPARE(greedy.received.size(), ReplyQueue::WorkerThreads + 2);
}

// Many long replies, so that the writer threads are reused from job to job:
// each writer reads what its dispatch prepared on this thread and nothing
// else, and every reply reaches its own connection, in order. Under
// ThreadSanitizer a job handed to a writer without an order it can follow
// shows up here.
void TestReplyQueue::writersReadWhatTheirDispatchPrepared()
{
    ReplyQueue queue(ReplyQueue::Limits{});
    constexpr int Connections = 3;
    constexpr int Rounds = 20;
    FakePeer peers[Connections];
    for (int c = 0; c < Connections; ++c)
        queue.open(quint64(c + 1), peers[c].sink());
    const auto expected = [](int round, int c) { return QByteArray::number(round * Connections + c).repeated(50); };
    for (int round = 0; round < Rounds; ++round) {
        for (int c = 0; c < Connections; ++c) {
            auto text = std::make_shared<QByteArray>(expected(round, c));
            ReplyDraft draft(ReplyDraft::Deferrable);
            draft.addMember(
                QStringLiteral("text"), [text](QByteArray& out) { out += '"' + *text + '"'; },
                ReplyDraft::OffThreadBytes);
            queue.answer(quint64(c + 1), QJsonObject{{QStringLiteral("result"), true}}, std::move(draft), asBytes);
        }
    }
    for (int c = 0; c < Connections; ++c)
        QTRY_COMPARE(peers[c].received.size(), Rounds);
    for (int c = 0; c < Connections; ++c) {
        for (int round = 0; round < Rounds; ++round) {
            const QJsonObject reply = QJsonDocument::fromJson(peers[c].received.at(round)).object();
            QCOMPARE(reply.value("text").toString().toLatin1(), expected(round, c));
        }
    }
}

void TestReplyQueue::destroyingTheQueueStopsItsWriters()
{
    QList<std::shared_ptr<Probe>> probes;
    QList<FakePeer*> peers;
    {
        auto* queue = new ReplyQueue(ReplyQueue::Limits{});
        for (quint64 connection = 1; connection <= 4; ++connection) {
            peers.append(new FakePeer);
            queue->open(connection, peers.last()->sink());
            for (int i = 0; i < 3; ++i) {
                probes.append(std::make_shared<Probe>());
                answerLong(*queue, connection, probes.last());
            }
        }
        QTRY_VERIFY(probes.at(0)->started && probes.at(3)->started);
        delete queue; // returns once the running writers have stopped
    }
    int stopped = 0;
    for (const auto& probe : std::as_const(probes)) {
        QCOMPARE(probe.use_count(), 1); // nothing holds what the work held
        stopped += probe->stoppedEarly ? 1 : 0;
        QVERIFY(!probe->started || probe->stoppedEarly);
    }
    QCOMPARE(stopped, ReplyQueue::WorkerThreads);
    qDeleteAll(peers);
}

QTEST_GUILESS_MAIN(TestReplyQueue)
#include "tst_replyqueue.moc"
