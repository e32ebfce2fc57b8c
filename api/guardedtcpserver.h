#pragma once

#include "httpheadreader.h"
#include "httpreply.h"
#include "placeranking.h"
#include "serverlimits.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>

#include <climits>
#include <deque>
#include <functional>

class QTcpSocket;
class QTimer;

// The listening socket under the HTTP server. It sees every byte before Qt's
// HTTP parser does and closes what that parser would accept without bound:
// headers past their size or time, bodies past their size whatever their
// framing (from Content-Length before they arrive, otherwise as they come),
// requests past their deadline, framings the parser and this guard might read
// differently, connections past their number (at the cap the connection that
// has given the least gives way to a newcomer: see PlaceRanking; a newcomer
// may wait a little for a request in its grace time to show its pace), idle
// connections, and WebSocket upgrades (those belong to the WebSocket port).
// Every request a client sent before it closed its sending side is answered
// before the connection ends. Peers that may not connect
// at all are answered and closed before anything is parsed, and the header
// filter refuses a request before its body is read. A connection that leaves
// its replies unread is not read from until it catches up.
//
// Lives on the main thread with the HTTP server that owns it.
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    // What the guard learnt from a request's header.
    struct RequestInfo
    {
        bool closeAfterReply = false; // HTTP/1.0 without keep-alive, or "Connection: close"
        // The header filter accepted this very request's head, each field
        // it reads given once (what it decided holds for the request).
        bool headerAccepted = false;
    };
    // The header fields the header filter decides on.
    using RequestHead = HttpHeadReader::Fields;
    using HeaderFilter =
        std::function<bool(QTcpSocket* socket, const QHostAddress& peer, const RequestHead& head, HttpReply* refusal)>;

    explicit GuardedTcpServer(const ServerLimits& limits, QObject* parent = nullptr);

    // Decides at accept time; refused peers get the reply and are closed.
    void setPeerFilter(std::function<bool(const QHostAddress&, HttpReply*)> filter) { m_peerFilter = std::move(filter); }
    // Which peers are this machine; the others count as strangers until the
    // header filter accepts one of their requests (it lets a remote peer in
    // only with the token). Without it every peer is local.
    void setLocalPeerCheck(std::function<bool(const QHostAddress&)> check) { m_isLocal = std::move(check); }
    // Decides once a request's header is complete, before its body is read.
    void setHeaderFilter(HeaderFilter filter) { m_headerFilter = std::move(filter); }
    // Replies of a connection may wait in a queue before they reach its
    // socket; the backlog hands over what may go now and tells the bytes the
    // connection still has to send, queued or on the socket. Without it the
    // socket's own buffer is all there is.
    void setReplyBacklog(std::function<qint64(QTcpSocket*)> backlog) { m_replyBacklog = std::move(backlog); }

    // Called when Qt's parser hands over a complete request: the next bytes
    // start a new one. The request is in progress until replySent(): a
    // connection that owes a reply is never idle.
    RequestInfo takeRequest(QTcpSocket* socket);
    void replySent(QTcpSocket* socket);

    int connectionCount() const { return int(m_connections.size()); }
    // Connections whose request is arriving, or that owe a reply or have one
    // on its way out.
    int connectionsAtWork() const;
    // Connections of peers that have not shown the token yet.
    int strangerCount() const;
    // Replies the open connections hold that the system has not taken yet.
    qint64 unsentBytes() const;

protected:
    void incomingConnection(qintptr descriptor) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Time a refused peer gets to take its answer before the socket is dropped.
    static constexpr int RefusalLingerMs = 5000;
    // What a connection that does not read its replies may still have buffered
    // from its side: past this the system's buffers fill and the peer waits.
    static constexpr qint64 PausedReadBufferBytes = 64 * 1024;
    static constexpr int PausedCheckMs = 10;
    // What a newcomer waiting for a place may have buffered from its side.
    static constexpr qint64 WaitingReadBufferBytes = 4096;

    enum class Phase { Idle, Header, Body };
    struct Connection
    {
        Phase phase = Phase::Idle;
        QByteArray header;
        qint64 bodyExpected = 0; // -1: chunked, counted as it comes
        qint64 requestBytes = 0; // header and body so far, whatever the framing
        qint64 requestStartMs = 0;
        qint64 lastActivityMs = 0;
        qint64 connectedMs = 0;
        // Where its last complete request (its connection, before the first)
        // stands among all connections' (m_progressCount): the lowest has
        // gone longest without one.
        quint64 progress = 0;
        // It has sent a byte: a connection that never did gives way first.
        bool used = false;
        // A remote peer none of whose requests was accepted yet.
        bool stranger = false;
        // Its peer closed its sending side while owed replies: Qt's socket is
        // kept from reading that end (it would close the whole connection),
        // and the last reply closes it.
        bool peerDone = false;
        int repliesOwed = 0;
        RequestInfo info;
        bool afterParseConnected = false;
        // Not read from while its unread replies are over the cap.
        bool paused = false;
        // A later request was refused while earlier ones were still owed a
        // reply: nothing more is read, and the refusal follows their replies.
        QByteArray refusalAfterReplies;
        qint64 unsentWhenChecked = 0;
    };

    bool isAtWork(QTcpSocket* socket, const Connection& connection) const;
    bool full(bool stranger) const;
    // Where each connection stands for a newcomer (a stranger when strangersOnly).
    PlaceRanking rank(bool strangersOnly) const;
    // Gives the newcomers waiting for a place their places in arrival order,
    // as the holders give way; a newcomer for whom none will is refused.
    void seatNewcomers();
    // Hands a newcomer to the HTTP server: it holds a place from here on.
    // (ended: its peer closed its sending side while it waited.)
    void welcome(QTcpSocket* socket, bool stranger, bool ended = false);
    void refuseNewcomer(QTcpSocket* socket, const HttpReply& refusal);
    void placeFreed();
    // Closes the holder the ranking chose (it owes nothing).
    void drop(quint64 leaving);
    // The bytes of a request waiting unread, in the socket's or the system's buffer (0: none), or
    // WholeRequestWaiting for a whole request (or more than a few KiB of one:
    // a request coming at a real client's pace).
    static constexpr qint64 WholeRequestWaiting = LLONG_MAX;
    static qint64 waitingRequestBytes(QTcpSocket* socket);
    // What the system holds of the peer's side that Qt has not read.
    enum class PeerSide { Sending, Ended, Gone };
    static PeerSide peerSide(QTcpSocket* socket);
    // Replies owed, on their way, or requests still to be read.
    bool owesTheRest(QTcpSocket* socket, const Connection& connection) const;
    // Sees a closed sending side before Qt's socket reads it (eventFilter).
    void watchTheEnd(QTcpSocket* socket);
    // Closes a connection whose client closed its sending side once nothing
    // more is owed to it.
    void endIfDone(QTcpSocket* socket);
    void inspect(QTcpSocket* socket);
    void afterParse(QTcpSocket* socket);
    // Parses a complete header; false (with the reply) when it is refused.
    bool examineHeader(QTcpSocket* socket, Connection& connection, HttpReply* refusal) const;
    void refuse(QTcpSocket* socket, const HttpReply& reply);
    // Stops reading the connection for good; what the peer sent and still
    // sends is skipped.
    void stopReading(QTcpSocket* socket);
    // Writes the reply and closes; the peer gets a while to take it.
    void answerAndClose(QTcpSocket* socket, const QByteArray& reply);
    static void lingerThenAbort(QTcpSocket* socket, qint64 unsent);
    // Ends a connection for good: whatever it still had to send is dropped.
    void drop(QTcpSocket* socket);
    void pause(QTcpSocket* socket, Connection& connection);
    void resume(QTcpSocket* socket, Connection& connection);
    void checkPaused();
    void sweep();
    static qint64 nowMs();
    qint64 pendingBytes(QTcpSocket* socket) const;

    ServerLimits m_limits;
    std::function<bool(const QHostAddress&, HttpReply*)> m_peerFilter;
    std::function<bool(const QHostAddress&)> m_isLocal;
    HeaderFilter m_headerFilter;
    std::function<qint64(QTcpSocket*)> m_replyBacklog;
    QHash<QTcpSocket*, Connection> m_connections;
    QTimer* m_sweepTimer;
    QTimer* m_pausedTimer;
    // Newcomers waiting for a place, in arrival order.
    struct Newcomer
    {
        QPointer<QTcpSocket> socket;
        bool stranger = false;
        qint64 sinceMs = 0;
        bool ended = false; // its peer closed its sending side meanwhile
    };
    std::deque<Newcomer> m_newcomers;
    QTimer* m_newcomerTimer;
    bool m_seating = false;
    // Each connection's read notifier, watched for the peer's end.
    QHash<const QObject*, QTcpSocket*> m_readNotifiers;
    int m_pausedCount = 0;
    quint64 m_progressCount = 0;
};
