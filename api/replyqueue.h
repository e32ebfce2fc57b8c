#pragma once

#include "replydraft.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The replies of each connection (an HTTP connection or a WebSocket client),
// handed over in the order their requests arrived, whichever is ready first.
// Replies with long parts (see ReplyDraft) are written on worker threads
// while the main thread answers everyone else; a reply that has to wait for
// a remote service holds its place meanwhile.
//
// A reply goes to its connection while what the connection still has to
// send (the reply in flight) is small; otherwise it waits here. What waits
// here is what counts against the limit of unread replies: a connection past
// it when its next reply is ready is reported through its sink, while one
// large reply that is being read is never counted against the small ones
// behind it.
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

    explicit ReplyQueue(qint64 maxWaitingBytes, QObject* parent = nullptr);
    ~ReplyQueue() override;

    void open(quint64 connection, Sink sink);
    // Forgets the connection; replies still being built for it are dropped.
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
        int building = 0;        // replies not ready
        bool flushing = false;
    };

    // A reply a worker has written, waiting for the main thread.
    struct Written
    {
        quint64 connection = 0;
        quint64 ticket = 0;
        Outgoing reply;
    };

    quint64 reserve(quint64 connection);
    void fill(quint64 connection, quint64 ticket, Outgoing&& reply);
    // Takes what the workers have written (main thread).
    void takeWritten();
    void build(quint64 connection, quint64 ticket, QJsonObject result, QList<JsonText::RawMember> members,
               Wrap wrap, bool indented);

    qint64 m_maxWaitingBytes;
    QHash<quint64, Connection> m_connections;
    quint64 m_nextTicket = 1;
    // Workers hand their replies over here (under the lock, so the hand-over
    // is a plain one that any checker sees) and wake the main thread.
    std::mutex m_writtenLock;
    std::vector<Written> m_written;
    QThreadPool m_workers;
};
