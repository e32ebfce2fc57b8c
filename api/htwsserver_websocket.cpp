// HTWSServer: the WebSocket clients (their places, their messages, their end)
// and the queue their messages are answered from.
#include "htwsserver.h"

#include "monotonicclock.h"
#include "platformcommandfilter.h"
#include "replyqueue.h"
#include "websocketguard.h"

#include <QDebug>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <climits>

namespace {

// Time a closed WebSocket peer gets to answer the close before it is dropped.
constexpr int CloseLingerMs = 5000;
// How often a newcomer that waits for its first message is looked at.
constexpr qint64 FirstMessagePollMs = 50;

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

void HTWSServer::onNewConnection()
{
    while (QWebSocket* socket = m_webSocketServer->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.maxWebSocketFrameBytes));
        socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.maxWebSocketMessageBytes));

        const QNetworkRequest handshake = socket->request();
        AccessPolicy::Request sender;
        sender.peer = socket->peerAddress();
        sender.host = handshake.rawHeader("Host");
        sender.origin = socket->origin().toUtf8();
        sender.authorization = handshake.rawHeader("Authorization");
        sender.queryToken = QUrlQuery(handshake.url()).queryItemValue(QString::fromLatin1(AccessPolicy::TokenArgument),
                                                                      QUrl::FullyDecoded);
        sender.webSocket = true;
        const AccessPolicy::Decision decision = m_policy.check(sender);
        if (!decision.allowed) {
            qInfo().noquote() << "Command API refused a WebSocket connection from"
                              << AccessPolicy::normalised(sender.peer).toString() << ":" << decision.error;
            closeSocket(socket, QWebSocketProtocol::CloseCodePolicyViolated, decision.error);
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            closeSocket(socket, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many connections"));
            continue;
        }
        m_webSocketGuard->makeRoom();
        // A peer on the network still to send its token takes only the
        // place of another such peer, and only a few places in all.
        const bool stranger = decision.tokenMessageNeeded;
        if (m_waitingClients.empty() && !clientsFull(stranger)) {
            admitClient(socket, decision);
            continue;
        }
        // A client of this machine (or with the token) takes its turn after
        // those waiting before it; a stranger, or any client when too many
        // wait, gets a place now or none.
        if (stranger || int(m_waitingClients.size()) >= m_limits.maxPendingConnections) {
            if (clientsFull(stranger) && freeClientPlace(stranger, false, nullptr) != PlaceRanking::Leaves) {
                closeSocket(socket, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many connections"));
                continue;
            }
            admitClient(socket, decision);
            continue;
        }
        QTcpSocket* connection = m_webSocketGuard->holdReading(socket);
        m_waitingClients.push_back({socket, connection, decision, MonotonicClock::nowMs()});
        seatClients();
    }
}

bool HTWSServer::clientsFull(bool stranger) const
{
    return m_clients.size() >= m_limits.maxWebSocketClients ||
           (stranger && m_webSocketGuard->strangerCount() >= m_limits.maxWebSocketClientsWithoutToken);
}

bool HTWSServer::clientBusy(quint64 id) const
{
    const auto it = m_clients.constFind(id);
    return it != m_clients.cend() && (it->queued > 0 || m_replies->isAwaiting(id));
}

PlaceRanking::Outcome HTWSServer::freeClientPlace(bool stranger, bool mayWait, qint64* judgedAtMs, bool sent)
{
    return m_webSocketGuard->freePlace([this](quint64 id) { return clientBusy(id); },
                                       {.stranger = stranger, .mayWait = mayWait, .sent = sent}, judgedAtMs);
}

void HTWSServer::seatClients()
{
    // Closing a client for a newcomer signals its end, which asks for this
    // again: the loop running already looks again.
    if (m_seatingClients)
        return;
    m_seatingClients = true;
    const auto done = qScopeGuard([this] { m_seatingClients = false; });
    m_seatTimer->stop();
    const qint64 now = MonotonicClock::nowMs();
    qint64 lookAgainAt = -1;
    const auto lookAgain = [&lookAgainAt](qint64 at) {
        if (lookAgainAt < 0 || at < lookAgainAt)
            lookAgainAt = at;
    };
    // In arrival order, but one that waits for its first message lets those
    // behind it try.
    for (std::size_t i = 0; i < m_waitingClients.size();) {
        WaitingClient& waiting = m_waitingClients[i];
        QWebSocket* socket = waiting.socket;
        if (!socket || !waiting.connection || waiting.connection->state() != QAbstractSocket::ConnectedState) {
            // It left while it waited.
            if (waiting.connection)
                m_webSocketGuard->releaseHeld(waiting.connection);
            m_waitingClients.erase(m_waitingClients.begin() + std::ptrdiff_t(i));
            if (socket) {
                socket->abort();
                socket->deleteLater();
            }
            continue;
        }
        // Nothing of it is read while it waits: what it sent is in its
        // connection's buffer.
        const bool sent = waiting.connection->bytesAvailable() > 0;
        PlaceRanking::Outcome outcome = PlaceRanking::Leaves;
        qint64 judgedAt = -1;
        // No longer than a handshake may take.
        const qint64 waitUntil = waiting.sinceMs + m_limits.webSocketHandshakeTimeoutMs;
        if (waiting.messageDueMs >= 0 && !sent) {
            // Asked to speak first, it gets a place only once it has: a
            // place that frees meanwhile is no reason to seat it silent.
            if (now < waiting.messageDueMs) {
                // Its bytes raise no signal while it is held: looked for now and then.
                lookAgain(qMin(waiting.messageDueMs, now + FirstMessagePollMs));
                ++i;
                continue;
            }
            outcome = PlaceRanking::Refused;
        } else if (clientsFull(false)) {
            outcome = freeClientPlace(false, now < waitUntil, &judgedAt, sent);
        }
        if (outcome == PlaceRanking::Waits) {
            lookAgain(qMin(judgedAt, waitUntil));
            break;
        }
        if (outcome == PlaceRanking::Refused && !sent && waiting.messageDueMs < 0 &&
            m_webSocketGuard->placeOnceSent([this](quint64 id) { return clientBusy(id); })) {
            // Every place that could go is held by a client that has just
            // connected and not spoken yet, like this one: the first to speak
            // gets it. It has the time those have to send its first message.
            waiting.messageDueMs = qMin(waiting.sinceMs + m_limits.slowSenderGraceMs, waitUntil);
            if (now < waiting.messageDueMs) {
                lookAgain(qMin(waiting.messageDueMs, now + FirstMessagePollMs));
                ++i;
                continue;
            }
        }
        const WaitingClient seated = waiting;
        m_waitingClients.erase(m_waitingClients.begin() + std::ptrdiff_t(i));
        if (outcome == PlaceRanking::Leaves) {
            admitClient(seated.socket, seated.decision);
        } else {
            m_webSocketGuard->releaseHeld(seated.connection);
            closeSocket(seated.socket, QWebSocketProtocol::CloseCodePolicyViolated,
                        QStringLiteral("Too many connections"));
        }
    }
    if (lookAgainAt >= 0 && !m_waitingClients.empty())
        m_seatTimer->start(int(qBound(qint64(1), lookAgainAt - now, qint64(60000))));
}

void HTWSServer::clientPlaceFreed()
{
    if (!m_waitingClients.empty() && !m_seatingClients)
        QMetaObject::invokeMethod(this, &HTWSServer::seatClients, Qt::QueuedConnection);
}

void HTWSServer::admitClient(QWebSocket* socket, const AccessPolicy::Decision& decision)
{
    const bool stranger = decision.tokenMessageNeeded;
    const quint64 id = m_nextConnectionId++;
    Client client;
    client.socket = socket;
    client.awaitingToken = decision.tokenMessageNeeded;
    client.platformPage = decision.platformPage;
    m_clients.insert(id, client);
    m_connectionIds.insert(socket, id);
    connect(socket, &QWebSocket::textMessageReceived, this, &HTWSServer::processTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &HTWSServer::processBinaryMessage);
    connect(socket, &QWebSocket::disconnected, this, &HTWSServer::socketDisconnected);
    openWebSocketReplies(id, socket);
    // Last: the guard reads what came with the handshake, and may close the
    // client for it.
    m_webSocketGuard->add(id, socket, stranger);
    if (client.awaitingToken) {
        QTimer::singleShot(m_limits.webSocketHandshakeTimeoutMs, this, [this, id] {
            const auto it = m_clients.constFind(id);
            if (it != m_clients.cend() && it->awaitingToken)
                dropClient(id, QWebSocketProtocol::CloseCodePolicyViolated,
                           QStringLiteral("Access token missing or wrong"));
        });
    }
}

quint64 HTWSServer::connectionOf(const QObject* sender) const
{
    return m_connectionIds.value(sender, 0);
}

void HTWSServer::processTextMessage(QString message)
{
    const quint64 id = connectionOf(sender());
    const auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    m_webSocketGuard->heard(id);
    if (it->awaitingToken) {
        acceptTokenMessage(id, message);
        return;
    }
    const qint64 bytes = message.size() * qint64(sizeof(QChar));
    if (it->queued >= m_limits.maxQueuedMessagesPerClient || it->queuedBytes + bytes > m_limits.maxQueuedBytesPerClient) {
        dropClient(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many queued messages"));
        return;
    }
    ++it->queued;
    it->queuedBytes += bytes;
    m_messageQueue.push_back({id, m_messageCounter, std::move(message)});
    m_messageCounter = m_messageCounter == INT_MAX ? 0 : m_messageCounter + 1;
}

void HTWSServer::processBinaryMessage(QByteArray message)
{
    const quint64 id = connectionOf(sender());
    const auto it = m_clients.constFind(id);
    if (it == m_clients.cend())
        return;
    m_webSocketGuard->heard(id);
    if (it->awaitingToken) {
        dropClient(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Access token missing or wrong"));
        return;
    }
    ReplyQueue::Outgoing echo;
    echo.binary = true;
    echo.bytes = std::move(message);
    m_replies->send(id, std::move(echo));
}

void HTWSServer::acceptTokenMessage(quint64 id, const QString& message)
{
    Client& client = m_clients[id];
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    const QJsonValue token = object.value(QString::fromLatin1(AccessPolicy::TokenArgument));
    QJsonObject reply;
    if (token.isString() && m_policy.tokenMatches(token.toString())) {
        client.awaitingToken = false;
        m_webSocketGuard->tokenShown(id);
        reply.insert(QStringLiteral("result"), true);
        reply.insert(QStringLiteral("time"), replyTime());
        client.socket->sendTextMessage(QString::fromUtf8(compact(reply)));
        return;
    }
    reply.insert(QStringLiteral("error"), QStringLiteral("Access token missing or wrong"));
    reply.insert(QStringLiteral("result"), false);
    reply.insert(QStringLiteral("time"), replyTime());
    client.socket->sendTextMessage(QString::fromUtf8(compact(reply)));
    dropClient(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Access token missing or wrong"));
}

void HTWSServer::socketDisconnected()
{
    QObject* socket = sender();
    const quint64 id = m_connectionIds.take(socket);
    m_webSocketGuard->remove(id);
    m_replies->close(id);
    if (m_clients.remove(id))
        emit readerClosed(Referrer(ReferrerMessage, id).reader());
    if (socket)
        socket->deleteLater();
    clientPlaceFreed();
}

void HTWSServer::onSslErrors(const QList<QSslError>&)
{
    qDebug() << "Ssl errors occurred";
}

void HTWSServer::closeSocket(QWebSocket* socket, QWebSocketProtocol::CloseCode code, const QString& reason)
{
    disconnect(socket, nullptr, this, nullptr);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(code, reason);
    QTimer::singleShot(CloseLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void HTWSServer::dropClient(quint64 id, QWebSocketProtocol::CloseCode code, const QString& reason)
{
    const auto it = m_clients.constFind(id);
    if (it == m_clients.cend())
        return;
    QWebSocket* socket = it->socket;
    m_clients.erase(it);
    m_connectionIds.remove(socket);
    m_webSocketGuard->remove(id);
    m_replies->close(id);
    closeSocket(socket, code, reason);
    emit readerClosed(Referrer(ReferrerMessage, id).reader());
    clientPlaceFreed();
}

void HTWSServer::drainQueue()
{
    // A command that waits in a nested event loop lets the timer fire again;
    // a second drain then would answer later messages before earlier ones.
    if (m_draining)
        return;
    m_draining = true;
    const auto done = qScopeGuard([this] { m_draining = false; });

    // Messages of a client whose earlier reply is still awaited stay back,
    // in order, until that reply is ready.
    std::deque<QueuedMessage> held;
    while (!m_messageQueue.empty()) {
        QueuedMessage message = std::move(m_messageQueue.front());
        m_messageQueue.pop_front();
        const auto it = m_clients.find(message.connection);
        if (it == m_clients.end())
            continue;
        if (m_replies->isAwaiting(message.connection)) {
            held.push_back(std::move(message));
            continue;
        }
        --it->queued;
        it->queuedBytes -= message.text.size() * qint64(sizeof(QChar));
        QString command;
        if (it->platformPage && !PlatformCommandFilter::isAllowed(message.text, &command)) {
            qInfo().noquote() << "Command API refused the platform page the command" << command;
            ReplyQueue::Outgoing refusal;
            refusal.text = PlatformCommandFilter::refusalReply(command);
            m_replies->send(message.connection, std::move(refusal));
            continue;
        }
        answerQueuedMessage(message.connection, std::move(message.text));
    }
    while (!held.empty()) {
        m_messageQueue.push_front(std::move(held.back()));
        held.pop_back();
    }
}
