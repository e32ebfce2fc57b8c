#include "guardedtcpserver.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Time a refused peer gets to take its answer before the socket is dropped.
constexpr int RefusalLingerMs = 5000;

bool allDigits(const QByteArray& text)
{
    return !text.isEmpty() && text.size() <= 18 &&
           std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hasToken(const QByteArray& headerValue, const QByteArray& token)
{
    for (const QByteArray& part : headerValue.split(',')) {
        if (part.trimmed().toLower() == token)
            return true;
    }
    return false;
}

} // namespace

GuardedTcpServer::GuardedTcpServer(const ServerLimits& limits, QObject* parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_sweepTimer(new QTimer(this))
{
    setMaxPendingConnections(limits.maxPendingConnections);
    const int shortest = qMin(limits.httpHeaderTimeoutMs, limits.httpIdleTimeoutMs);
    m_sweepTimer->setInterval(qBound(20, shortest / 4, 1000));
    connect(m_sweepTimer, &QTimer::timeout, this, &GuardedTcpServer::sweep);
}

qint64 GuardedTcpServer::nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    HttpReply refusal;
    bool refused = false;
    if (m_connections.size() >= m_limits.maxHttpConnections) {
        refusal = HttpReply::refusal(503, QStringLiteral("Too many connections"));
        refused = true;
    } else if (m_peerFilter && !m_peerFilter(socket->peerAddress(), &refusal)) {
        refused = true;
    }
    if (refused) {
        // Never handed to the HTTP server: this guard owns and ends it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(refusal.serialise(false));
        socket->disconnectFromHost();
        QTimer::singleShot(RefusalLingerMs, socket, [socket] { socket->abort(); });
        return;
    }

    Connection connection;
    connection.lastActivityMs = nowMs();
    m_connections.insert(socket, connection);
    // Connected before the HTTP server connects its own reader, so the guard
    // sees each chunk of bytes first.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        const auto it = m_connections.find(socket);
        if (it != m_connections.end())
            it->lastActivityMs = nowMs();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { m_connections.remove(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });
    if (!m_sweepTimer->isActive())
        m_sweepTimer->start();
    addPendingConnection(socket);
}

GuardedTcpServer::RequestInfo GuardedTcpServer::takeRequest(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return {};
    const RequestInfo info = it->info;
    ++it->repliesOwed;
    it->phase = Phase::Idle;
    it->header.clear();
    it->bodySeen = 0;
    it->bodyExpected = 0;
    it->info = {};
    return info;
}

void GuardedTcpServer::replySent(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->repliesOwed = qMax(0, it->repliesOwed - 1);
    it->lastActivityMs = nowMs();
}

void GuardedTcpServer::inspect(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection& c = *it;
    // Only the bytes the HTTP parser has not taken yet: it reads inside a
    // transaction that keeps the whole request, so these are the new ones.
    const qint64 available = socket->bytesAvailable();
    if (available <= 0)
        return;
    const qint64 now = nowMs();
    c.lastActivityMs = now;

    qint64 bodyBytes = available;
    if (c.phase == Phase::Idle) {
        c.phase = Phase::Header;
        c.requestStartMs = now;
        c.header.clear();
    }
    if (c.phase == Phase::Header) {
        const qint64 room = qint64(m_limits.maxHttpHeaderBytes) + 4 - c.header.size();
        const QByteArray fresh = socket->peek(qMin(available, qMax<qint64>(room, 0)));
        const qsizetype searchFrom = qMax<qsizetype>(0, c.header.size() - 3);
        c.header += fresh;
        const qsizetype end = c.header.indexOf("\r\n\r\n", searchFrom);
        if (end < 0) {
            if (c.header.size() > m_limits.maxHttpHeaderBytes)
                refuse(socket, HttpReply::refusal(431, QStringLiteral("Request header too large")));
            return;
        }
        const qsizetype headerEnd = end + 4;
        bodyBytes = (c.header.size() - headerEnd) + (available - fresh.size());
        c.header.truncate(headerEnd);
        HttpReply refusal;
        if (!examineHeader(c, &refusal)) {
            refuse(socket, refusal);
            return;
        }
        c.phase = Phase::Body;
        c.bodySeen = 0;
        // A client that waits for "100 Continue" before it sends its body.
        if (c.bodyExpected != 0 && bodyBytes == 0 && c.header.toLower().contains("\r\nexpect: 100-continue"))
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        c.header.clear();
    }
    c.bodySeen += bodyBytes;
    // Chunked bodies have no length to check up front: count them as they
    // come (the chunk framing is a small part of the bytes).
    if (c.bodyExpected < 0 && c.bodySeen > m_limits.maxHttpBodyBytes + m_limits.maxHttpBodyBytes / 64 + 4096)
        refuse(socket, HttpReply::refusal(413, QStringLiteral("Request body too large")));
}

bool GuardedTcpServer::examineHeader(Connection& c, HttpReply* refusal) const
{
    const QList<QByteArray> lines = c.header.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray method = requestLine.value(0).toUpper();
    const QByteArray version = requestLine.value(2).toUpper();

    QByteArray contentLength;
    QByteArray connection;
    bool chunked = false;
    bool upgrade = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            if (!allDigits(value) || (!contentLength.isEmpty() && contentLength != value)) {
                *refusal = HttpReply::refusal(400, QStringLiteral("Invalid Content-Length"));
                return false;
            }
            contentLength = value;
        } else if (name == "transfer-encoding") {
            chunked = chunked || hasToken(value, "chunked");
        } else if (name == "upgrade") {
            upgrade = true;
        } else if (name == "connection") {
            connection += ',' + value;
        }
    }
    if (method == "CONNECT" || (upgrade && hasToken(connection, "upgrade"))) {
        *refusal = HttpReply::refusal(400, QStringLiteral("WebSocket connections use the WebSocket port"));
        return false;
    }
    if (chunked) {
        c.bodyExpected = -1;
    } else {
        c.bodyExpected = contentLength.isEmpty() ? 0 : contentLength.toLongLong();
        if (c.bodyExpected > m_limits.maxHttpBodyBytes) {
            *refusal = HttpReply::refusal(413, QStringLiteral("Request body too large"));
            return false;
        }
    }
    if (version == "HTTP/1.0")
        c.info.closeAfterReply = !hasToken(connection, "keep-alive");
    else
        c.info.closeAfterReply = hasToken(connection, "close");
    return true;
}

void GuardedTcpServer::refuse(QTcpSocket* socket, const HttpReply& reply)
{
    // The HTTP parser must not see this connection again.
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    m_connections.remove(socket);
    socket->write(reply.serialise(false));
    socket->disconnectFromHost();
    QTimer::singleShot(RefusalLingerMs, socket, [socket] { socket->abort(); });
}

void GuardedTcpServer::sweep()
{
    const qint64 now = nowMs();
    QList<QTcpSocket*> late;
    QList<QTcpSocket*> idle;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection& c = it.value();
        if (c.phase == Phase::Header && now - c.requestStartMs > m_limits.httpHeaderTimeoutMs)
            late.append(it.key());
        else if (now - c.lastActivityMs > m_limits.httpIdleTimeoutMs && c.phase != Phase::Idle)
            late.append(it.key());
        else if (now - c.lastActivityMs > m_limits.httpIdleTimeoutMs && c.repliesOwed == 0)
            idle.append(it.key());
    }
    for (QTcpSocket* socket : late)
        refuse(socket, HttpReply::refusal(408, QStringLiteral("Request not received in time")));
    for (QTcpSocket* socket : idle) {
        m_connections.remove(socket);
        socket->disconnectFromHost();
    }
    if (m_connections.isEmpty())
        m_sweepTimer->stop();
}
