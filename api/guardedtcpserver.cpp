#include "guardedtcpserver.h"

#include "monotonicclock.h"
#include "placeranking.h"

#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

// GuardedTcpServer: who holds a place (the connections, newcomers waiting
// for one, the sweep of those past their time); reading requests and their
// replies is in guardedtcpserver_requests.cpp, a client's end in
// guardedtcpserver_end.cpp.

GuardedTcpServer::GuardedTcpServer(const ServerLimits& limits, QObject* parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_sweepTimer(new QTimer(this))
    , m_pausedTimer(new QTimer(this))
    , m_newcomerTimer(new QTimer(this))
{
    setMaxPendingConnections(limits.maxPendingConnections);
    const int shortest = qMin(qMin(limits.httpHeaderTimeoutMs, limits.httpIdleTimeoutMs), limits.httpRequestTimeoutMs);
    m_sweepTimer->setInterval(qBound(20, shortest / 4, 1000));
    connect(m_sweepTimer, &QTimer::timeout, this, &GuardedTcpServer::sweep);
    m_pausedTimer->setInterval(PausedCheckMs);
    connect(m_pausedTimer, &QTimer::timeout, this, &GuardedTcpServer::checkPaused);
    m_newcomerTimer->setSingleShot(true);
    connect(m_newcomerTimer, &QTimer::timeout, this, &GuardedTcpServer::seatNewcomers);
}

qint64 GuardedTcpServer::nowMs()
{
    return MonotonicClock::nowMs();
}

bool GuardedTcpServer::full(bool stranger) const
{
    return m_connections.size() >= m_limits.maxHttpConnections ||
           (stranger && strangerCount() >= m_limits.maxHttpConnectionsWithoutToken);
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    HttpReply refusal;
    const QHostAddress peer = socket->peerAddress();
    // A peer that may not connect at all costs no one a place.
    if (m_peerFilter && !m_peerFilter(peer, &refusal)) {
        refuseNewcomer(socket, refusal);
        return;
    }
    const bool stranger = m_isLocal && !m_isLocal(peer);
    watchTheEnd(socket);
    if (m_newcomers.empty() && !full(stranger)) {
        welcome(socket, stranger);
        return;
    }
    if (stranger || int(m_newcomers.size()) >= m_limits.maxPendingConnections) {
        // A stranger never waits, nor anyone when too many wait already: a
        // place now, or none.
        if (!full(stranger)) {
            welcome(socket, stranger);
            return;
        }
        PlaceRanking ranking = rank(stranger);
        if (ranking.outcome(false) == PlaceRanking::Leaves) {
            drop(ranking.leaving());
            welcome(socket, stranger);
        } else {
            refuseNewcomer(socket, HttpReply::refusal(503, QStringLiteral("Too many connections")));
        }
        return;
    }
    // Takes its turn after the newcomers before it. Nothing of it is read
    // meanwhile but a little into the socket's buffer: its request waits in
    // the system's.
    socket->setReadBufferSize(WaitingReadBufferBytes);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_newcomers.push_back({socket, stranger, nowMs()});
    seatNewcomers();
}

void GuardedTcpServer::refuseNewcomer(QTcpSocket* socket, const HttpReply& refusal)
{
    // Never handed to the HTTP server and never counted: this guard owns and ends it.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->setReadBufferSize(PausedReadBufferBytes);
    socket->write(refusal.serialise(false));
    socket->disconnectFromHost();
    QTimer::singleShot(RefusalLingerMs, socket, [socket] { socket->abort(); });
}

void GuardedTcpServer::seatNewcomers()
{
    // Dropping a connection for a newcomer signals its end, which asks for
    // this again: the loop running already looks again.
    if (m_seating)
        return;
    m_seating = true;
    const auto done = qScopeGuard([this] { m_seating = false; });
    m_newcomerTimer->stop();
    while (!m_newcomers.empty()) {
        const Newcomer newcomer = m_newcomers.front();
        QTcpSocket* socket = newcomer.socket;
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            // It left while it waited (its end deletes it).
            m_newcomers.pop_front();
            continue;
        }
        if (!full(newcomer.stranger)) {
            m_newcomers.pop_front();
            welcome(socket, newcomer.stranger, newcomer.ended);
            continue;
        }
        const qint64 now = nowMs();
        // Only a client of this machine (or one with the token) waits, and
        // no longer than its request's header may take to arrive.
        const qint64 waitUntil = newcomer.sinceMs + m_limits.httpHeaderTimeoutMs;
        const bool mayWait = !newcomer.stranger && now < waitUntil;
        PlaceRanking ranking = rank(newcomer.stranger);
        switch (ranking.outcome(mayWait)) {
        case PlaceRanking::Leaves:
            m_newcomers.pop_front();
            drop(ranking.leaving());
            welcome(socket, newcomer.stranger, newcomer.ended);
            break;
        case PlaceRanking::Waits:
            m_newcomerTimer->start(int(qBound(qint64(1), qMin(ranking.nextJudgementMs(), waitUntil) - now, qint64(60000))));
            return;
        case PlaceRanking::Refused:
            m_newcomers.pop_front();
            refuseNewcomer(socket, HttpReply::refusal(503, QStringLiteral("Too many connections")));
            break;
        }
    }
}

void GuardedTcpServer::welcome(QTcpSocket* socket, bool stranger, bool ended)
{
    // A newcomer that waited: the HTTP server owns its end from here on.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    Connection connection;
    connection.lastActivityMs = nowMs();
    connection.connectedMs = connection.lastActivityMs;
    connection.progress = ++m_progressCount;
    connection.stranger = stranger;
    connection.peerDone = ended;
    m_connections.insert(socket, connection);
    // Connected before the HTTP server connects its own reader, so the guard
    // sees each chunk of bytes first.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        const auto it = m_connections.find(socket);
        if (it != m_connections.end())
            it->lastActivityMs = nowMs();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_connections.remove(socket);
        placeFreed();
    });
    connect(socket, &QObject::destroyed, this, [this, socket] {
        const auto it = m_connections.find(socket);
        if (it != m_connections.end()) {
            m_pausedCount -= it->paused ? 1 : 0;
            m_connections.erase(it);
            placeFreed();
        }
    });
    // The HTTP server connects its reader when it takes the connection, after
    // this returns; a reader connected after that one sees what a request's
    // reply left unsent.
    QMetaObject::invokeMethod(
        this,
        [this, socket] {
            const auto it = m_connections.find(socket);
            if (it == m_connections.end() || it->afterParseConnected)
                return;
            it->afterParseConnected = true;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { afterParse(socket); });
        },
        Qt::QueuedConnection);
    if (!m_sweepTimer->isActive())
        m_sweepTimer->start();
    socket->setReadBufferSize(0);
    addPendingConnection(socket);
    // What came while it waited is in the socket's buffer already, and may
    // be all there is: no new bytes would signal it.
    if (socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(
            socket,
            [socket] {
                if (socket->bytesAvailable() > 0)
                    emit socket->readyRead();
            },
            Qt::QueuedConnection);
    }
}

void GuardedTcpServer::placeFreed()
{
    if (!m_newcomers.empty() && !m_seating)
        QMetaObject::invokeMethod(this, &GuardedTcpServer::seatNewcomers, Qt::QueuedConnection);
}

bool GuardedTcpServer::isAtWork(QTcpSocket* socket, const Connection& c) const
{
    return c.phase != Phase::Idle || c.repliesOwed > 0 || c.paused || !c.refusalAfterReplies.isEmpty() ||
           pendingBytes(socket) > 0;
}

int GuardedTcpServer::connectionsAtWork() const
{
    int count = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        count += isAtWork(it.key(), it.value()) ? 1 : 0;
    return count;
}

int GuardedTcpServer::strangerCount() const
{
    int count = 0;
    for (const Connection& c : m_connections)
        count += c.stranger ? 1 : 0;
    return count;
}

PlaceRanking GuardedTcpServer::rank(bool strangersOnly) const
{
    const qint64 now = nowMs();
    PlaceRanking ranking(m_limits, now, strangersOnly);
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection& c = it.value();
        PlaceRanking::Holder holder;
        holder.stranger = c.stranger;
        holder.sent = c.used;
        holder.connectedMs = c.connectedMs;
        holder.progress = qint64(c.progress);
        holder.arriving = c.phase != Phase::Idle;
        holder.arrivingSinceMs = c.requestStartMs;
        holder.arrivedBytes = c.requestBytes;
        holder.busy = c.repliesOwed > 0 || c.paused || !c.refusalAfterReplies.isEmpty() || pendingBytes(it.key()) > 0;
        PlaceRanking::Standing standing = ranking.standing(holder);
        if (c.phase == Phase::Idle && ranking.goesBefore(standing)) {
            // A client that sent its request the moment it connected may not
            // have been read yet (newcomers accepted together are taken
            // before their bytes): what waits in the system's buffer counts.
            // A whole request is as good as received; the start of one is a
            // request that began just now.
            const qint64 waiting = waitingRequestBytes(it.key());
            if (waiting == WholeRequestWaiting)
                continue;
            if (waiting > 0 && !c.stranger) {
                holder.sent = true;
                holder.arriving = true;
                holder.arrivingSinceMs = now;
                holder.arrivedBytes = waiting;
                standing = ranking.standing(holder);
            }
        }
        ranking.consider(quint64(quintptr(it.key())), standing);
    }
    return ranking;
}

void GuardedTcpServer::drop(quint64 leaving)
{
    // Nothing to answer: it owes no reply.
    drop(reinterpret_cast<QTcpSocket*>(quintptr(leaving)));
}

void GuardedTcpServer::drop(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it != m_connections.end()) {
        m_pausedCount -= it->paused ? 1 : 0;
        m_connections.erase(it);
    }
    socket->blockSignals(false);
    // A graceful close would wait for the peer to take what is still unsent,
    // which a peer that does not read never does.
    socket->abort();
}

qint64 GuardedTcpServer::unsentBytes() const
{
    qint64 total = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        total += pendingBytes(it.key());
    return total;
}

qint64 GuardedTcpServer::waitingRequestBytes(QTcpSocket* socket)
{
    // A request's header ends within its first few KiB, or it comes at a
    // real client's pace.
    char head[4096];
    // What the socket took in before the guard looked (a newcomer that
    // waited for its place), then what the system holds.
    qint64 got = qMax<qint64>(socket->peek(head, sizeof head), 0);
    const qintptr descriptor = socket->socketDescriptor();
    if (got < qint64(sizeof head) && descriptor >= 0) {
#ifdef Q_OS_WIN
        const int more = ::recv(SOCKET(descriptor), head + got, int(sizeof head - got), MSG_PEEK);
#else
        const auto more = ::recv(int(descriptor), head + got, sizeof head - got, MSG_PEEK | MSG_DONTWAIT);
#endif
        got += qMax<qint64>(more, 0);
    }
    if (got <= 0)
        return 0;
    if (got == qint64(sizeof head))
        return WholeRequestWaiting;
    // Whole when its header has ended and its body, if it announces one,
    // has come too (a chunked body is taken as still arriving).
    return HttpHeadReader::holdsWholeRequest(QByteArrayView(head, got)) ? WholeRequestWaiting : got;
}

qint64 GuardedTcpServer::pendingBytes(QTcpSocket* socket) const
{
    return m_replyBacklog ? m_replyBacklog(socket) : socket->bytesToWrite();
}

void GuardedTcpServer::sweep()
{
    const qint64 now = nowMs();
    QList<QTcpSocket*> late;
    QList<QTcpSocket*> idle;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection& c = it.value();
        // A client that closed its sending side is no longer read: one gone
        // for good since (a reset) is seen here, and its work is dropped.
        if (c.peerDone && peerSide(it.key()) == PeerSide::Gone) {
            idle.append(it.key());
            continue;
        }
        if (c.paused)
            continue; // checkPaused() watches these
        if (c.phase == Phase::Header && now - c.requestStartMs > m_limits.httpHeaderTimeoutMs)
            late.append(it.key());
        else if (c.phase != Phase::Idle && now - c.requestStartMs > m_limits.httpRequestTimeoutMs)
            late.append(it.key());
        else if (now - c.lastActivityMs > m_limits.httpIdleTimeoutMs && c.phase != Phase::Idle)
            late.append(it.key());
        // A connection that still owes a reply is not idle: its command is running.
        else if (now - c.lastActivityMs > m_limits.httpIdleTimeoutMs && c.repliesOwed == 0)
            idle.append(it.key());
    }
    for (QTcpSocket* socket : late)
        refuse(socket, HttpReply::refusal(408, QStringLiteral("Request not received in time")));
    for (QTcpSocket* socket : idle)
        drop(socket);
    if (m_connections.isEmpty())
        m_sweepTimer->stop();
}
