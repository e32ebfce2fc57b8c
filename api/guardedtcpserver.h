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
// headers past their size or time, bodies past their size (from
// Content-Length before they arrive), connections past their number, idle
// connections, and WebSocket upgrades (those belong to the WebSocket port).
// Peers that may not connect at all are answered and closed before anything
// is parsed.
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
    };

    explicit GuardedTcpServer(const ServerLimits& limits, QObject* parent = nullptr);

    // Decides at accept time; refused peers get the reply and are closed.
    void setPeerFilter(std::function<bool(const QHostAddress&, HttpReply*)> filter) { m_peerFilter = std::move(filter); }

    // Called when Qt's parser hands over a complete request: the next bytes
    // start a new one. The request is in progress until replySent(): a
    // connection that owes a reply is never idle.
    RequestInfo takeRequest(QTcpSocket* socket);
    void replySent(QTcpSocket* socket);

    int connectionCount() const { return int(m_connections.size()); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    enum class Phase { Idle, Header, Body };
    struct Connection
    {
        Phase phase = Phase::Idle;
        QByteArray header;
        qint64 bodyExpected = 0; // -1: chunked, counted as it comes
        qint64 bodySeen = 0;
        qint64 requestStartMs = 0;
        qint64 lastActivityMs = 0;
        int repliesOwed = 0;
        RequestInfo info;
    };

    void inspect(QTcpSocket* socket);
    // Parses a complete header; false (with the reply) when it is refused.
    bool examineHeader(Connection& connection, HttpReply* refusal) const;
    void refuse(QTcpSocket* socket, const HttpReply& reply);
    void sweep();
    static qint64 nowMs();

    ServerLimits m_limits;
    std::function<bool(const QHostAddress&, HttpReply*)> m_peerFilter;
    QHash<QTcpSocket*, Connection> m_connections;
    QTimer* m_sweepTimer;
};
