#pragma once

#include "httpreply.h"
#include "serverlimits.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>

#include <functional>

class QTcpSocket;
class QTimer;

// The listening socket under the HTTP server. It sees every byte before Qt's
// HTTP parser does and closes what that parser would accept without bound:
// headers past their size or time, bodies past their size whatever their
// framing (from Content-Length before they arrive, otherwise as they come),
// requests past their deadline, framings the parser and this guard might read
// differently, connections past their number (at the cap the connection that
// made the least progress gives way to a newcomer: one that never sent a byte
// first, never one at work), idle connections, and WebSocket upgrades (those
// belong to the WebSocket port). Peers that may not connect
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
    struct RequestHead
    {
        QByteArray target; // as on the request line
        QByteArray host;
        QByteArray origin;
        QByteArray authorization;
        QByteArray fetchSite; // Sec-Fetch-Site
        QByteArray referer;
        bool repeated = false; // one of the fields above came more than once
    };
    using HeaderFilter =
        std::function<bool(QTcpSocket* socket, const QHostAddress& peer, const RequestHead& head, HttpReply* refusal)>;

    explicit GuardedTcpServer(const ServerLimits& limits, QObject* parent = nullptr);

    // Decides at accept time; refused peers get the reply and are closed.
    void setPeerFilter(std::function<bool(const QHostAddress&, HttpReply*)> filter) { m_peerFilter = std::move(filter); }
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
    // on its way out: none of them gives way at the cap.
    int connectionsAtWork() const;
    // Replies the open connections hold that the system has not taken yet.
    qint64 unsentBytes() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    enum class Phase { Idle, Header, Body };
    struct Connection
    {
        Phase phase = Phase::Idle;
        QByteArray header;
        qint64 bodyExpected = 0; // -1: chunked, counted as it comes
        qint64 requestBytes = 0; // header and body so far, whatever the framing
        qint64 requestStartMs = 0;
        qint64 lastActivityMs = 0;
        // Where its last complete request (its connection, before the first)
        // stands among all connections' (m_progressCount): the lowest has
        // gone longest without one.
        quint64 progress = 0;
        // It has sent a byte: a connection that never did gives way first.
        bool used = false;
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
    // At the connection cap: the oldest connection that never sent a byte
    // gives its place, or else the one between requests longest without a
    // complete request (one whose request is arriving, or that owes a reply,
    // never does). False when none may go.
    bool makeRoom();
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
    HeaderFilter m_headerFilter;
    std::function<qint64(QTcpSocket*)> m_replyBacklog;
    QHash<QTcpSocket*, Connection> m_connections;
    QTimer* m_sweepTimer;
    QTimer* m_pausedTimer;
    int m_pausedCount = 0;
    quint64 m_progressCount = 0;
};
