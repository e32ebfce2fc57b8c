#pragma once

#include "replydraft.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

// The replies of each connection (an HTTP connection or a WebSocket client),
// handed over in the order their requests arrived, whichever is ready first.
// Replies with long parts (see ReplyDraft) are written on worker threads
// while the main thread answers everyone else; a reply that has to wait for
// a remote service holds its place meanwhile.
//
// Memory is bounded by what is in flight, not by what peers ask for: a reply
// goes to its connection while what the connection still has to send (the
// reply in flight) is small, and a long reply is only written once its
// connection has taken nearly all it was given before (one at a time per
// connection) and all connections together hold less than the program-wide
// cap (what is being written, waiting here and in flight on the sockets).
// Ready replies waiting here count against a connection's own cap: a
// connection past it when its next reply is ready is reported through its
// sink, while one large reply that is being read is never counted against
// the small ones behind it. A connection whose unsent replies do not move
// for the stall time is reported the same way, whatever it still owes.
// When a connection closes, its queued work goes at once (files with it)
// and a reply being written for it stops at its writer's next chunk.
//
// Lives on the main thread; the sinks and every callback run there.
class ReplyQueue : public QObject
{
    Q_OBJECT
public:
    // A reply as it goes out.
    struct Outgoing
    {
        QByteArray head;    // HTTP status line and headers
        QByteArray bytes;   // HTTP body, a binary WebSocket message, or a long text one in UTF-8
        QString text;       // a text WebSocket message
        bool binary = false;
        bool closeAfter = false; // end the connection once this reply is handed over

        qint64 size() const { return head.size() + bytes.size() + text.size(); }
    };
    // Turns a reply's JSON text into what goes out. Runs on a worker thread
    // for the replies written there: it must own what it reads.
    using Wrap = std::function<Outgoing(QByteArray&& json)>;

    struct Sink
    {
        std::function<void(Outgoing&& reply)> write;
        // Bytes handed over and not yet sent (a sink may flush first).
        std::function<qint64()> inFlight;
        // The connection leaves its replies unread: the sink closes it (and
        // the queue forgets it).
        std::function<void()> overLimit;
    };

    // Handed over while less than this is in flight.
    static constexpr qint64 InFlightMark = 1024 * 1024;

    struct Limits
    {
        // Ready replies of one connection waiting here.
        qint64 maxWaitingBytes = 64ll * 1024 * 1024;
        // All connections together: replies being written, waiting here and
        // in flight. A long reply waits for its turn past it (one larger
        // than the cap is written once little else is held).
        qint64 maxHeldBytes = 384ll * 1024 * 1024;
        // Unsent replies that do not move this long close their connection.
        int stallTimeoutMs = 30000;
    };

    explicit ReplyQueue(const Limits& limits, QObject* parent = nullptr);
    // Drops the queued work, stops the replies being written at their next
    // chunk and waits for the writers.
    ~ReplyQueue() override;

    void open(quint64 connection, Sink sink);
    // Forgets the connection: its queued work (and the files it holds) goes
    // now, a reply being written for it stops at its writer's next chunk.
    void close(quint64 connection);

    // A reply that is ready now: handed to the sink at once when nothing of
    // its connection waits here and less than InFlightMark is in flight.
    void send(quint64 connection, Outgoing&& reply);
    // The reply of one dispatch: `result` (with "result" and "time") plus
    // what `draft` leaves to do. A deferred answer's keys and "result" join
    // `result` when it comes, with a new "time".
    void answer(quint64 connection, QJsonObject result, ReplyDraft&& draft, Wrap wrap, bool indented = false);

    // A reply of this connection is still being built or awaited.
    bool isAwaiting(quint64 connection) const;
    // Replies of this connection still being built or awaited.
    int awaitedCount(quint64 connection) const;
    // What all connections hold: replies being written, waiting here and in
    // flight (as last seen).
    qint64 heldBytes() const { return m_heldBytes; }
    // Bytes of ready replies waiting here plus those in flight on the connection.
    qint64 unsentBytes(quint64 connection) const;
    // Hands over what may go now; call when the connection has written bytes.
    void flush(quint64 connection);
    // flush(), then unsentBytes(); asked on every read of a connection.
    qint64 flushAndCount(quint64 connection);

    // Threads that write long replies.
    static constexpr int WorkerThreads = 2;

private:
    struct Slot
    {
        quint64 ticket = 0;
        bool ready = false;
        Outgoing reply;
    };
    struct Connection
    {
        std::shared_ptr<const Sink> sink;
        std::deque<Slot> replies;
        qint64 waitingBytes = 0; // ready replies not handed over
        qint64 buildingBytes = 0; // the reply being written for it (its size hint)
        qint64 inFlight = 0;     // on its socket, as last seen
        int building = 0;        // replies not ready
        bool writing = false;    // a worker writes one of its replies
        bool flushing = false;
        // Set when the connection goes: its reply being written stops.
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
        // Stall watch: when its unsent replies last moved, and how much was unsent then.
        qint64 movedMs = 0;
        qint64 unsentWhenMoved = 0;
    };

    // A reply with long parts, waiting for a worker.
    struct Job
    {
        quint64 connection = 0;
        quint64 ticket = 0;
        QJsonObject result;
        QList<JsonText::RawMember> members;
        Wrap wrap;
        bool indented = false;
        qint64 size = 0; // expected bytes
    };
    // A reply a worker has written, waiting for the main thread.
    struct Written
    {
        quint64 connection = 0;
        quint64 ticket = 0;
        qint64 size = 0; // the job's expected bytes
        bool cancelled = false;
        Outgoing reply;
    };

    quint64 reserve(quint64 connection);
    void fill(quint64 connection, quint64 ticket, Outgoing&& reply);
    // Takes what the workers have written (main thread).
    void takeWritten();
    void build(quint64 connection, quint64 ticket, QJsonObject result, QList<JsonText::RawMember> members,
               Wrap wrap, bool indented);
    // Starts the queued jobs that may start now, in arrival order.
    void startJobs();
    bool mayStart(const Connection& c, qint64 size) const;
    void run(Job&& job, Connection& c);
    // Writes the oldest job handed over (on a worker thread).
    void write();
    // Keeps the connection's and the program's counts in step.
    void setInFlight(Connection& c, qint64 inFlight);
    void forget(QHash<quint64, Connection>::iterator it);
    // Reports the connections whose unsent replies have not moved for the stall time.
    void checkStalled();
    static qint64 nowMs();

    Limits m_limits;
    QHash<quint64, Connection> m_connections;
    quint64 m_nextTicket = 1;
    std::deque<Job> m_jobs;
    int m_running = 0;
    qint64 m_heldBytes = 0;
    QTimer* m_stallTimer;
    // A job on its way to a worker, with its connection's cancel flag.
    struct Started
    {
        Job job;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    // Jobs go to the workers, and their replies come back, through these
    // lists under their locks: the thread pool and the event queue order the
    // hand-overs too, but with locks inside Qt that a race checker cannot
    // see, so a real race on a job's data would be lost among false ones.
    std::mutex m_startedLock;
    std::deque<Started> m_started;
    // Workers hand their replies over here and wake the main thread.
    std::mutex m_writtenLock;
    std::vector<Written> m_written;
    QThreadPool m_workers;
};
