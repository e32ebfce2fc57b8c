#include "guardedtcpserver.h"

#include "httpheadreader.h"
#include "monotonicclock.h"
#include "placeranking.h"

#include <QEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include <algorithm>

namespace {

// Time a refused peer gets to take its answer before the socket is dropped.
constexpr int RefusalLingerMs = 5000;
// What a connection that does not read its replies may still have buffered
// from its side: past this the system's buffers fill and the peer waits.
constexpr qint64 PausedReadBufferBytes = 64 * 1024;
constexpr int PausedCheckMs = 10;
// What a newcomer waiting for a place may have buffered from its side.
constexpr qint64 WaitingReadBufferBytes = 4096;

} // namespace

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
    if (int(m_newcomers.size()) >= m_limits.maxPendingConnections) {
        // Too many wait already: a place now, or none.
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

GuardedTcpServer::RequestInfo GuardedTcpServer::takeRequest(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return {};
    const RequestInfo info = it->info;
    ++it->repliesOwed;
    it->progress = ++m_progressCount;
    it->phase = Phase::Idle;
    HttpHeadReader::reuse(it->header);
    it->requestBytes = 0;
    it->bodyExpected = 0;
    it->info = {};
    return info;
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

qint64 GuardedTcpServer::unsentBytes() const
{
    qint64 total = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it)
        total += pendingBytes(it.key());
    return total;
}

void GuardedTcpServer::replySent(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->repliesOwed = qMax(0, it->repliesOwed - 1);
    it->lastActivityMs = nowMs();
    if (it->repliesOwed == 0 && it->peerDone && it->refusalAfterReplies.isEmpty()) {
        // Its client sends nothing more: the connection ends once this last
        // reply (written right after this call) has gone out, unless a
        // request it sent before its end is still to be read.
        QMetaObject::invokeMethod(
            this, [this, socket = QPointer<QTcpSocket>(socket)] { endIfDone(socket); }, Qt::QueuedConnection);
        return;
    }
    if (it->repliesOwed > 0 || it->refusalAfterReplies.isEmpty())
        return;
    // Called as the last owed reply is handed over, before its bytes are
    // written: the refusal goes once they are.
    const QByteArray refusal = std::move(it->refusalAfterReplies);
    m_connections.erase(it);
    QMetaObject::invokeMethod(
        socket,
        [this, socket, refusal] {
            if (socket->state() == QAbstractSocket::ConnectedState)
                answerAndClose(socket, refusal);
        },
        Qt::QueuedConnection);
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
    c.used = true;

    qint64 bodyBytes = available;
    if (c.phase == Phase::Idle) {
        c.phase = Phase::Header;
        c.requestStartMs = now;
        HttpHeadReader::reuse(c.header);
        c.requestBytes = 0;
    }
    c.requestBytes += available;
    if (c.phase == Phase::Header) {
        const qint64 room = qint64(m_limits.maxHttpHeaderBytes) + 4 - c.header.size();
        // Peeked straight behind what the header has so far.
        const qsizetype before = c.header.size();
        c.header.resize(before + qsizetype(qMin(available, qMax<qint64>(room, 0))));
        const qint64 peeked = socket->peek(c.header.data() + before, c.header.size() - before);
        c.header.resize(before + qsizetype(qMax<qint64>(peeked, 0)));
        const qsizetype freshSize = c.header.size() - before;
        const qsizetype searchFrom = qMax<qsizetype>(0, before - 3);
        const qsizetype end = HttpHeadReader::findEnd(c.header, searchFrom);
        if (end < 0) {
            if (c.header.size() > m_limits.maxHttpHeaderBytes)
                refuse(socket, HttpReply::refusal(431, QStringLiteral("Request header too large")));
            return;
        }
        const qsizetype headerEnd = end + 4;
        bodyBytes = (c.header.size() - headerEnd) + (available - freshSize);
        c.header.truncate(headerEnd);
        HttpReply refusal;
        if (!examineHeader(socket, c, &refusal)) {
            refuse(socket, refusal);
            return;
        }
        c.phase = Phase::Body;
        // A client that waits for "100 Continue" before it sends its body.
        // Not while an earlier reply is owed: it must reach the peer first (the
        // client then sends its body after its own wait).
        if (c.bodyExpected != 0 && bodyBytes == 0 && c.repliesOwed == 0
            && c.header.toLower().contains("\r\nexpect: 100-continue"))
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        HttpHeadReader::reuse(c.header);
    }
    // Every byte of a request counts, whatever framing the parser reads it
    // with: a chunked body's framing is a small part of it, and a framing the
    // guard did not foresee still meets this bound.
    const qint64 bound =
        m_limits.maxHttpHeaderBytes + m_limits.maxHttpBodyBytes + m_limits.maxHttpBodyBytes / 64 + 4096;
    if (c.requestBytes > bound)
        refuse(socket, HttpReply::refusal(413, QStringLiteral("Request body too large")));
}

void GuardedTcpServer::afterParse(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    const qint64 pending = pendingBytes(socket);
    if (!it->paused && pending > m_limits.maxUnsentBytesPerHttpConnection)
        pause(socket, *it);
    if (it->peerDone)
        endIfDone(socket);
}

GuardedTcpServer::PeerSide GuardedTcpServer::peerSide(QTcpSocket* socket)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return PeerSide::Gone;
    char next = 0;
#ifdef Q_OS_WIN
    // Qt's sockets do not block: without data this fails with WSAEWOULDBLOCK.
    const int got = ::recv(SOCKET(descriptor), &next, 1, MSG_PEEK);
    const bool nothingYet = got < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
#else
    // Once the peer's end has come, reading gives that end whatever follows;
    // a reset after it shows as the connection hung up.
    pollfd state{int(descriptor), POLLOUT, 0};
    if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return PeerSide::Gone;
    const auto got = ::recv(int(descriptor), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool nothingYet = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
#endif
    if (got > 0)
        return PeerSide::Sending;
    if (got == 0)
        return PeerSide::Ended;
    return nothingYet ? PeerSide::Sending : PeerSide::Gone;
}

bool GuardedTcpServer::owesTheRest(QTcpSocket* socket, const Connection& c) const
{
    // Requests still in the socket's buffer are answered too.
    return c.repliesOwed > 0 || c.paused || !c.refusalAfterReplies.isEmpty() || socket->bytesAvailable() > 0 ||
           pendingBytes(socket) > 0;
}

void GuardedTcpServer::watchTheEnd(QTcpSocket* socket)
{
    // Qt reads a peer's closed sending side as the end of the whole
    // connection and drops what is still to be written: its socket's read
    // notifier (a child of its engine) is watched here first.
    const QList<QSocketNotifier*> notifiers = socket->findChildren<QSocketNotifier*>();
    for (QSocketNotifier* notifier : notifiers) {
        if (notifier->type() != QSocketNotifier::Read)
            continue;
        m_readNotifiers.insert(notifier, socket);
        notifier->installEventFilter(this);
        connect(notifier, &QObject::destroyed, this, [this, notifier] { m_readNotifiers.remove(notifier); });
    }
}

bool GuardedTcpServer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::SockAct)
        return false;
    QTcpSocket* socket = m_readNotifiers.value(watched);
    if (!socket)
        return false;
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        // A newcomer waiting for its place: what it sent before its end is
        // answered once it has one.
        const auto waiting = std::find_if(m_newcomers.begin(), m_newcomers.end(),
                                          [socket](const Newcomer& n) { return n.socket == socket; });
        if (waiting == m_newcomers.end() || (!waiting->ended && peerSide(socket) != PeerSide::Ended))
            return false;
        waiting->ended = true;
    } else if (!it->peerDone) {
        // Data, or the peer gone for good (a reset): Qt reads it. An end
        // before which nothing is owed ends the connection as Qt does (and
        // is not looked at: most reads come with nothing owed).
        if (!owesTheRest(socket, *it) || peerSide(socket) != PeerSide::Ended)
            return false;
        // A client that sent its requests and then closed its sending side
        // (as "nc -N" and some proxies do) still reads their replies: the end
        // stays unread, and the connection ends after the last of them.
        it->peerDone = true;
        QMetaObject::invokeMethod(
            this, [this, socket = QPointer<QTcpSocket>(socket)] { endIfDone(socket); }, Qt::QueuedConnection);
    }
    // Reading turns the notifier on again; the end is there to stay.
    static_cast<QSocketNotifier*>(watched)->setEnabled(false);
    return true;
}

void GuardedTcpServer::endIfDone(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || !it->peerDone || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // What is handed to the socket goes out before it closes; what the
    // reply queue still holds, or a request still unread, keeps it open.
    if (it->repliesOwed > 0 || it->paused || !it->refusalAfterReplies.isEmpty() || socket->bytesAvailable() > 0)
        return;
    socket->disconnectFromHost();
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

bool GuardedTcpServer::examineHeader(QTcpSocket* socket, Connection& c, HttpReply* refusal) const
{
    RequestHead head;
    HttpHeadReader::Framing framing;
    if (!HttpHeadReader::read(c.header, m_limits.maxHttpBodyBytes, &head, &framing, refusal))
        return false;
    c.bodyExpected = framing.bodyExpected;
    if (m_headerFilter) {
        if (!m_headerFilter(socket, socket->peerAddress(), head, refusal))
            return false;
        c.info.headerAccepted = !head.repeated;
    }
    // Let in by the filter: a remote peer has shown the token.
    c.stranger = false;
    c.info.closeAfterReply = framing.closeAfterReply;
    return true;
}

void GuardedTcpServer::refuse(QTcpSocket* socket, const HttpReply& reply)
{
    const auto it = m_connections.find(socket);
    const bool paused = it != m_connections.end() && it->paused;
    const bool owesReplies = it != m_connections.end() && it->repliesOwed > 0;
    if (owesReplies && !paused && it->refusalAfterReplies.isEmpty()) {
        // The earlier requests' replies go first, so that each is read as
        // the answer to its own request; the refusal follows the last one
        // (replySent), and the connection ends there.
        it->refusalAfterReplies = reply.serialise(false);
        it->phase = Phase::Idle;
        HttpHeadReader::reuse(it->header);
        stopReading(socket);
        return;
    }
    if (it != m_connections.end()) {
        m_pausedCount -= paused ? 1 : 0;
        m_connections.erase(it);
    }
    stopReading(socket);
    // A peer that left earlier replies unread will not read this one either.
    if (paused || owesReplies) {
        socket->abort();
        return;
    }
    // An earlier reply may still be on its way out: the refusal follows it.
    answerAndClose(socket, reply.serialise(false));
}

void GuardedTcpServer::stopReading(QTcpSocket* socket)
{
    // The HTTP parser must not see this connection again.
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    socket->blockSignals(false);
    // What the peer sent and still sends is no one's business now.
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    socket->skip(socket->bytesAvailable());
    socket->setReadBufferSize(PausedReadBufferBytes);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
}

void GuardedTcpServer::answerAndClose(QTcpSocket* socket, const QByteArray& reply)
{
    socket->write(reply);
    socket->disconnectFromHost();
    lingerThenAbort(socket, socket->bytesToWrite());
}

void GuardedTcpServer::lingerThenAbort(QTcpSocket* socket, qint64 unsent)
{
    // A peer that takes what is left keeps it coming; one that stops is cut.
    QTimer::singleShot(RefusalLingerMs, socket, [socket, unsent] {
        const qint64 now = socket->bytesToWrite();
        if (socket->state() != QAbstractSocket::UnconnectedState && now > 0 && now < unsent)
            lingerThenAbort(socket, now);
        else
            socket->abort();
    });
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

void GuardedTcpServer::pause(QTcpSocket* socket, Connection& c)
{
    // Qt's HTTP reader takes every byte on each signal; with the signals held
    // it reads nothing, and the small read buffer leaves the peer's further
    // requests in the system's buffers, where they wait without our memory.
    c.paused = true;
    c.unsentWhenChecked = pendingBytes(socket);
    c.lastActivityMs = nowMs();
    ++m_pausedCount;
    socket->setReadBufferSize(PausedReadBufferBytes);
    socket->blockSignals(true);
    if (!m_pausedTimer->isActive())
        m_pausedTimer->start();
}

void GuardedTcpServer::resume(QTcpSocket* socket, Connection& c)
{
    c.paused = false;
    c.lastActivityMs = nowMs();
    --m_pausedCount;
    socket->blockSignals(false);
    socket->setReadBufferSize(0);
}

void GuardedTcpServer::checkPaused()
{
    const qint64 now = nowMs();
    QList<QTcpSocket*> resumed;
    QList<QTcpSocket*> gone;
    QList<QTcpSocket*> stuck;
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        Connection& c = it.value();
        if (!c.paused)
            continue;
        QTcpSocket* socket = it.key();
        // A paused socket's signals are held, so its queued replies are
        // handed over from here as it drains.
        const qint64 unsent = pendingBytes(socket);
        if (unsent < c.unsentWhenChecked) {
            c.unsentWhenChecked = unsent;
            c.lastActivityMs = now;
        }
        if (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::ClosingState)
            gone.append(socket);
        else if (unsent <= m_limits.maxUnsentBytesPerHttpConnection / 2)
            resumed.append(socket);
        else if (now - c.lastActivityMs > m_limits.httpIdleTimeoutMs)
            stuck.append(socket);
    }
    for (QTcpSocket* socket : std::as_const(stuck))
        drop(socket);
    for (QTcpSocket* socket : std::as_const(gone)) {
        // Its end went by while its signals were held: tell the HTTP server now.
        drop(socket);
        emit socket->disconnected();
    }
    for (QTcpSocket* socket : std::as_const(resumed)) {
        const auto it = m_connections.find(socket);
        if (it == m_connections.end())
            continue;
        resume(socket, *it);
        if (socket->bytesAvailable() > 0)
            emit socket->readyRead();
        else
            endIfDone(socket);
    }
    if (m_pausedCount <= 0)
        m_pausedTimer->stop();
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
