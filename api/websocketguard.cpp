#include "websocketguard.h"

#include "monotonicclock.h"
#include "placeranking.h"

#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

namespace {

constexpr int CheckIntervalMs = 100;
// What a client waiting for a place may have buffered from its side.
constexpr qint64 WaitingReadBufferBytes = 4096;
constexpr int PingOpcode = 0x9;
// In a frame's first byte: the frame ends its message; the opcode is a control one.
constexpr quint8 FinalBit = 0x80;
constexpr quint8 ControlBit = 0x08;

} // namespace

WebSocketGuard::WebSocketGuard(const ServerLimits& limits, QWebSocketServer* server, Drop drop, QObject* parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_server(server)
    , m_drop(std::move(drop))
    , m_timer(new QTimer(this))
{
    setMaxPendingConnections(limits.maxPendingConnections);
    m_timer->setInterval(CheckIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &WebSocketGuard::check);
}

qint64 WebSocketGuard::nowMs()
{
    return MonotonicClock::nowMs();
}

void WebSocketGuard::incomingConnection(qintptr descriptor)
{
    auto* tcp = new QTcpSocket(this);
    if (!tcp->setSocketDescriptor(descriptor)) {
        delete tcp;
        return;
    }
    Stream stream;
    stream.socket = tcp;
    m_streams.insert(tcp, stream);
    // Connected before Qt's readers: this one sees each chunk first. Qt reads
    // the frames on the same signal, right after.
    connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] { beforeRead(tcp); });
    connect(tcp, &QObject::destroyed, this, [this, tcp] { m_streams.remove(tcp); });
    // Until the handshake is through the socket is this guard's; then the
    // WebSocket owns it.
    connect(tcp, &QTcpSocket::disconnected, this, [this, tcp] {
        const auto it = m_streams.constFind(tcp);
        if (it != m_streams.cend() && !it->upgraded)
            tcp->deleteLater();
    });
    QTimer::singleShot(m_limits.webSocketHandshakeTimeoutMs, tcp, [this, tcp] {
        const auto it = m_streams.constFind(tcp);
        if (it != m_streams.cend() && !it->upgraded)
            tcp->abort();
    });
    m_server->handleConnection(tcp);
}

void WebSocketGuard::add(quint64 id, QWebSocket* socket, bool stranger)
{
    Watched watched;
    watched.socket = socket;
    watched.stranger = stranger;
    watched.connectedMs = nowMs();
    watched.lastHeardMs = watched.connectedMs;
    m_clients.insert(id, watched);
    if (!m_timer->isActive())
        m_timer->start();

    // The WebSocket names no socket; its peer's address and port do.
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        if (!it->socket) {
            it = m_streams.erase(it);
            continue;
        }
        QTcpSocket* tcp = it->socket;
        if ((it->upgraded && !it->held) || tcp->peerPort() != socket->peerPort() ||
            tcp->peerAddress() != socket->peerAddress()) {
            ++it;
            continue;
        }
        it->id = id;
        it->upgraded = true;
        if (it->held) {
            it->held = false;
            tcp->setReadBufferSize(0);
            tcp->blockSignals(false);
            // What came while it waited is in the socket's buffer already,
            // and may be all there is: no new bytes would signal it.
            QMetaObject::invokeMethod(
                tcp,
                [tcp] {
                    if (tcp->bytesAvailable() > 0)
                        emit tcp->readyRead();
                },
                Qt::QueuedConnection);
        }
        // Connected after Qt's frame reader, which the upgrade connected.
        connect(tcp, &QTcpSocket::readyRead, this, [this, tcp] { afterRead(tcp); });
        // What came with the handshake and Qt has not taken yet are the first
        // frames' bytes; from here on every frame passes here first.
        it->leftover = 0;
        beforeRead(tcp);
        break;
    }
}

QTcpSocket* WebSocketGuard::holdReading(QWebSocket* socket)
{
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        QTcpSocket* tcp = it->socket;
        if (!tcp || it->upgraded || tcp->peerPort() != socket->peerPort() || tcp->peerAddress() != socket->peerAddress())
            continue;
        // The WebSocket owns it now (its handshake is through).
        it->upgraded = true;
        it->held = true;
        tcp->setReadBufferSize(WaitingReadBufferBytes);
        tcp->blockSignals(true);
        return tcp;
    }
    return nullptr;
}

void WebSocketGuard::releaseHeld(QTcpSocket* connection)
{
    const auto it = m_streams.find(connection);
    if (it == m_streams.end() || !it->held)
        return;
    // Nothing more of it is read here (it has no client number).
    it->held = false;
    connection->blockSignals(false);
    // An end that came while it was held reached nobody; its WebSocket
    // would take itself for open and write its goodbye to a closed socket.
    if (connection->state() == QAbstractSocket::UnconnectedState)
        emit connection->stateChanged(QAbstractSocket::UnconnectedState);
}

void WebSocketGuard::remove(quint64 id)
{
    m_clients.remove(id);
    if (m_clients.isEmpty())
        m_timer->stop();
}

void WebSocketGuard::heard(quint64 id)
{
    const auto it = m_clients.find(id);
    if (it != m_clients.end()) {
        it->heard = true;
        it->sent = true;
        it->lastHeardMs = nowMs();
    }
}

void WebSocketGuard::tokenShown(quint64 id)
{
    const auto it = m_clients.find(id);
    if (it != m_clients.end())
        it->stranger = false;
}

int WebSocketGuard::strangerCount() const
{
    int count = 0;
    for (const Watched& w : m_clients)
        count += w.stranger ? 1 : 0;
    return count;
}

bool WebSocketGuard::arriving(const Stream& stream)
{
    return stream.messageOpen || !stream.header.isEmpty() || stream.payloadLeft > 0;
}

qint64 WebSocketGuard::unsentBytes() const
{
    qint64 total = 0;
    for (const Watched& w : m_clients)
        total += w.socket->bytesToWrite();
    return total;
}

void WebSocketGuard::dropClient(quint64 id, QWebSocketProtocol::CloseCode code, const QString& reason)
{
    remove(id);
    m_drop(id, code, reason);
}

void WebSocketGuard::beforeRead(QTcpSocket* tcp)
{
    const auto it = m_streams.find(tcp);
    if (it == m_streams.end() || it->id == 0)
        return;
    const auto watched = m_clients.find(it->id);
    if (watched == m_clients.end())
        return;
    Stream& stream = *it;
    const qint64 available = tcp->bytesAvailable();
    const qint64 fresh = available - stream.leftover;
    if (fresh <= 0)
        return;
    // A client that took everything owes nothing for its earlier pings.
    if (tcp->bytesToWrite() == 0)
        stream.pongDebt = 0;
    QString reason;
    bool keep = true;
    const bool wasArriving = arriving(stream);
    if (stream.payloadLeft >= fresh) {
        // Inside a large frame's payload: only counted, never copied.
        stream.payloadLeft -= fresh;
        if (stream.payloadLeft == 0 && stream.endsMessage)
            stream.messageOpen = false;
    } else {
        keep = scan(stream, tcp->peek(available), stream.leftover, &reason);
    }
    stream.leftover = available;
    // What began in these bytes counts them all: a little more than its
    // own, never less.
    if (arriving(stream) || wasArriving)
        stream.arrivalBytes += fresh;
    watched->sent = true;
    watched->arriving = arriving(stream);
    watched->arrivalStartMs = stream.arrivalStartMs;
    watched->arrivalBytes = stream.arrivalBytes;
    if (keep && stream.pongDebt <= m_limits.maxUnsentBytesPerClient)
        return;
    const quint64 id = stream.id;
    stream.id = 0; // nothing more to read for this client
    if (!reason.isEmpty()) {
        dropClient(id, QWebSocketProtocol::CloseCodeProtocolError, reason);
        // Qt must not act on the frame: its reader, connected after this
        // one, is left out of this very signal.
        disconnect(tcp, &QTcpSocket::readyRead, nullptr, nullptr);
        tcp->flush();
        tcp->abort();
    } else {
        dropClient(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Replies are not being read"));
    }
}

void WebSocketGuard::afterRead(QTcpSocket* tcp)
{
    const auto it = m_streams.find(tcp);
    if (it == m_streams.end())
        return;
    it->leftover = tcp->bytesAvailable();
    if (tcp->bytesToWrite() == 0)
        it->pongDebt = 0;
}

bool WebSocketGuard::scan(Stream& stream, const QByteArray& buffer, qint64 from, QString* reason) const
{
    qint64 pos = from;
    const qint64 end = buffer.size();
    while (pos < end) {
        if (stream.payloadLeft > 0) {
            const qint64 step = qMin(stream.payloadLeft, end - pos);
            stream.payloadLeft -= step;
            pos += step;
            if (stream.payloadLeft == 0 && stream.endsMessage)
                stream.messageOpen = false;
            continue;
        }
        stream.header.append(buffer.at(pos++));
        const auto first = quint8(stream.header.at(0));
        if (stream.header.size() == 1) {
            // From the first byte of a data frame (a message's first or a
            // continuation) the client is in the middle of a message, until a
            // frame marked final has come whole. Control frames (pings)
            // between its frames neither begin nor end one; between messages
            // each is a little arrival of its own.
            const bool control = (first & ControlBit) != 0;
            if (!stream.messageOpen) {
                stream.arrivalStartMs = nowMs();
                stream.arrivalBytes = 0;
            }
            stream.messageOpen = stream.messageOpen || !control;
            stream.endsMessage = !control && (first & FinalBit) != 0;
        }
        if (stream.header.size() < 2)
            continue;
        const auto second = quint8(stream.header.at(1));
        if (!(second & 0x80)) {
            *reason = QStringLiteral("Client frames must be masked");
            return false;
        }
        const int lengthCode = second & 0x7f;
        const int extended = lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0;
        if (stream.header.size() < 2 + extended + 4)
            continue;
        quint64 length = lengthCode;
        if (extended > 0) {
            length = 0;
            for (int i = 0; i < extended; ++i)
                length = (length << 8) | quint8(stream.header.at(2 + i));
        }
        // Qt refuses such a length itself; the count must not overflow before it does.
        length = qMin<quint64>(length, quint64(1) << 62);
        if ((first & 0x0f) == PingOpcode)
            stream.pongDebt += 2 + qint64(length);
        stream.payloadLeft = qint64(length);
        stream.header.clear();
        if (length == 0 && stream.endsMessage)
            stream.messageOpen = false;
    }
    return true;
}

void WebSocketGuard::makeRoom()
{
    if (qint64(m_clients.size()) * 4 < qint64(m_limits.maxWebSocketClients) * 3)
        return;
    const qint64 now = nowMs();
    QList<quint64> silent;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        // A first message that takes long to arrive is no silence.
        if (!it->sent && now - it->connectedMs > m_limits.webSocketSilentGraceMs)
            silent.append(it.key());
    }
    for (quint64 id : std::as_const(silent))
        dropClient(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Nothing received in time"));
}

PlaceRanking WebSocketGuard::rank(const std::function<bool(quint64 id)>& busy, bool strangersOnly,
                                  bool newcomerSent) const
{
    // A client that asked once and went quiet holds its place for the idle
    // time (the front end asks many times a second); one that has just been
    // answered its handshake has the grace time to send its first message,
    // unless a newcomer that has sent its own needs the place.
    PlaceRanking ranking(m_limits, nowMs(), strangersOnly,
                         {.quietBeforeGivingWayMs = m_limits.webSocketIdleTimeoutMs,
                          .silentKeepTheirGrace = !newcomerSent});
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        const Watched& w = it.value();
        PlaceRanking::Holder holder;
        holder.stranger = w.stranger;
        // Owed replies, or replies on their way out (before its first
        // message only the handshake's answer or pongs can be).
        holder.busy = busy(it.key()) || (w.heard && w.socket->bytesToWrite() > 0);
        holder.sent = w.sent;
        holder.connectedMs = w.connectedMs;
        holder.arriving = w.arriving;
        holder.arrivingSinceMs = w.arrivalStartMs;
        holder.arrivedBytes = w.arrivalBytes;
        // Client numbers are never reused: the lowest connected first.
        holder.progress = w.stranger || !w.sent ? qint64(it.key()) : w.lastHeardMs;
        holder.quietSinceMs = w.lastHeardMs;
        ranking.consider(it.key(), ranking.standing(holder));
    }
    return ranking;
}

bool WebSocketGuard::placeOnceSent(const std::function<bool(quint64 id)>& busy) const
{
    return rank(busy, false, true).leaving() != 0;
}

PlaceRanking::Outcome WebSocketGuard::freePlace(const std::function<bool(quint64 id)>& busy, const Newcomer& newcomer,
                                                qint64* judgedAtMs)
{
    const PlaceRanking ranking = rank(busy, newcomer.stranger, newcomer.sent);
    const PlaceRanking::Outcome outcome = ranking.outcome(newcomer.mayWait);
    if (judgedAtMs)
        *judgedAtMs = ranking.nextJudgementMs();
    if (outcome != PlaceRanking::Leaves)
        return outcome;
    QString reason;
    switch (ranking.leavingTier()) {
    case PlaceRanking::StrangerSilent:
    case PlaceRanking::Stranger:
        reason = QStringLiteral("No access token yet: place given to a new client");
        break;
    case PlaceRanking::Silent:
    case PlaceRanking::Newcomer:
        reason = QStringLiteral("Nothing received yet: place given to a new client");
        break;
    case PlaceRanking::Slow:
        reason = QStringLiteral("Message arriving too slowly: place given to a new client");
        break;
    default:
        reason = QStringLiteral("Silent too long: place given to a new client");
        break;
    }
    dropClient(ranking.leaving(), QWebSocketProtocol::CloseCodePolicyViolated, reason);
    return PlaceRanking::Leaves;
}

void WebSocketGuard::check()
{
    QList<QPair<qint64, quint64>> backlogs; // unsent bytes, client
    qint64 total = 0;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        const qint64 unsent = it->socket->bytesToWrite();
        total += unsent;
        if (unsent > 0)
            backlogs.append({unsent, it.key()});
    }
    QList<quint64> largest;
    if (total > m_limits.maxUnsentBytesAllClients) {
        // The largest backlogs go first, until the rest fits.
        std::sort(backlogs.begin(), backlogs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [bytes, id] : std::as_const(backlogs)) {
            if (total <= m_limits.maxUnsentBytesAllClients)
                break;
            total -= bytes;
            largest.append(id);
        }
    }
    for (quint64 id : std::as_const(largest))
        dropClient(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Replies are not being read"));
    // A message has a deadline, as an HTTP request has: one that trickles
    // in would otherwise hold its client's place for good.
    const qint64 now = nowMs();
    QList<quint64> late;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (it->arriving && now - it->arrivalStartMs > m_limits.webSocketMessageTimeoutMs)
            late.append(it.key());
    }
    for (quint64 id : std::as_const(late))
        dropClient(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Message not received in time"));
    makeRoom();
}
