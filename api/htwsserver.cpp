#include "htwsserver.h"

#include "globalconsole.h"
#include "guardedtcpserver.h"
#include "httphelper.h"
#include "httprequestserver.h"
#include "jsontext.h"
#include "messagetext.h"
#include "monotonicclock.h"
#include "platformcommandfilter.h"
#include "replydraft.h"
#include "replyqueue.h"
#include "replytime.h"
#include "websocketguard.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <climits>

// Off unless enabled ("kelvora.api.requests.debug=true"): one line per
// dispatched command. Secret commands are logged without their arguments.
Q_LOGGING_CATEGORY(lcApiRequests, "kelvora.api.requests", QtWarningMsg)

namespace {

constexpr int QueueIntervalMs = 30;
// Time a closed WebSocket peer gets to answer the close before it is dropped.
constexpr int CloseLingerMs = 5000;
// How often a newcomer that waits for its first message is looked at.
constexpr qint64 FirstMessagePollMs = 50;

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The "access_token" argument of a request target, read as the request's handler reads it.
QString queryToken(const QByteArray& target)
{
    // Without a "?" there is no query, and no URL needs parsing.
    if (!target.contains('?'))
        return {};
    const QUrl url = QUrl::fromEncoded(target);
    if (!url.hasQuery())
        return {};
    return HttpHelper::parseUrl(QLatin1Char('?') + url.query(QUrl::FullyEncoded))
        .value(QString::fromLatin1(AccessPolicy::TokenArgument));
}

// What the platform page gets for a command the page bridge would refuse it:
// the bridge's own reply, readable by the page (its origin named), on a
// connection that stays open.
HttpReply platformRefusal(const QString& command, const QByteArray& allowOrigin, bool close)
{
    HttpReply reply;
    reply.status = 403;
    reply.body = PlatformCommandFilter::refusalReply(command).toUtf8();
    reply.addHeader("Content-Type", "application/json; charset=UTF-8");
    reply.addHeader("Content-Length", QByteArray::number(reply.body.size()));
    if (!allowOrigin.isEmpty()) {
        reply.addHeader("Access-Control-Allow-Origin", allowOrigin);
        reply.addHeader("Vary", "Origin");
    }
    if (close)
        reply.addHeader("Connection", "close");
    reply.close = close;
    return reply;
}

// Head and body apart: a long body is handed to the socket as it is.
ReplyQueue::Outgoing httpOutgoing(const HttpReply& reply, bool head)
{
    ReplyQueue::Outgoing out;
    out.head = reply.serialise(true);
    if (!head)
        out.bytes = reply.body;
    out.closeAfter = reply.close;
    return out;
}

} // namespace

HTWSServer::HTWSServer(int portHTTP, int portWebSocket, QString rootFolder, QString serverName, QObject* parent,
                       const ServerLimits& limits)
    : QObject(parent)
    , m_limits(limits)
    , m_portHTTP(portHTTP)
    , m_portWebSocket(portWebSocket)
    , m_staticFiles(std::move(rootFolder))
    , m_replies(new ReplyQueue({.maxWaitingBytes = limits.maxUnsentBytesPerClient,
                                .maxHeldBytes = limits.maxReplyBytesAllConnections,
                                .stallTimeoutMs = limits.unreadReplyTimeoutMs},
                               this))
{
    m_httpServer = new HttpRequestServer(
        [this](const QHttpServerRequest& request, QTcpSocket* socket) { handleHttpRequest(request, socket); }, this);
    m_tcpServer = new GuardedTcpServer(m_limits, this);
    m_tcpServer->setPeerFilter([this](const QHostAddress& peer, HttpReply* refusal) {
        if (m_policy.isLocalPeer(peer) || m_policy.remoteAccessEnabled())
            return true;
        *refusal = HttpReply::refusal(403, QStringLiteral("Remote access is not enabled"));
        return false;
    });
    m_tcpServer->setLocalPeerCheck([this](const QHostAddress& peer) { return m_policy.isLocalPeer(peer); });
    // Who may ask is known from the header: a refused peer's body is never read.
    m_tcpServer->setHeaderFilter(
        [this](QTcpSocket* socket, const QHostAddress& peer, const GuardedTcpServer::RequestHead& head,
               HttpReply* refusal) {
            // Built with its peer: a default address allocates, only to be replaced.
            AccessPolicy::Request sender{.peer = peer};
            sender.host = head.host;
            sender.origin = head.origin;
            sender.authorization = head.authorization;
            sender.fetchSite = head.fetchSite;
            sender.referer = head.referer;
            sender.queryToken = queryToken(head.target);
            AccessPolicy::Decision decision = m_policy.check(sender);
            if (decision.allowed) {
                // The request's handler comes next for this socket: it takes
                // this decision, with its own copy of the header's origin.
                if (!decision.allowOrigin.isEmpty())
                    decision.allowOrigin = QByteArray(decision.allowOrigin.constData(), decision.allowOrigin.size());
                m_acceptedHead.socket = socket;
                m_acceptedHead.decision = std::move(decision);
                return true;
            }
            if (socket->state() != QAbstractSocket::ConnectedState)
                qInfo().noquote() << "Command API dropped an HTTP request: the client left before it was handled";
            else
                qInfo().noquote() << "Command API refused an HTTP request from"
                                  << AccessPolicy::normalised(peer).toString() << ":" << decision.error;
            *refusal = HttpReply::refusal(decision.httpStatus, decision.error);
            return false;
        });
    // Replies wait in the queue before they reach an HTTP socket: the unread
    // cap counts both, and a paused connection's queue moves on from here.
    m_tcpServer->setReplyBacklog([this](QTcpSocket* socket) -> qint64 {
        const auto known = m_httpConnections.constFind(socket);
        if (known == m_httpConnections.cend() || !m_replies)
            return socket->bytesToWrite();
        return m_replies->flushAndCount(*known);
    });
    m_seatTimer = new QTimer(this);
    m_seatTimer->setSingleShot(true);
    connect(m_seatTimer, &QTimer::timeout, this, &HTWSServer::seatClients);
    m_webSocketServer = new QWebSocketServer(serverName, QWebSocketServer::NonSecureMode, this);
    m_webSocketServer->setHandshakeTimeout(m_limits.webSocketHandshakeTimeoutMs);
    m_webSocketServer->setMaxPendingConnections(m_limits.maxPendingConnections);
    m_webSocketGuard = new WebSocketGuard(
        m_limits, m_webSocketServer,
        [this](quint64 id, QWebSocketProtocol::CloseCode code, const QString& reason) { dropClient(id, code, reason); },
        this);
}

HTWSServer::~HTWSServer()
{
    // First, while the members its callbacks use still exist; waits for the
    // replies being written.
    delete m_replies;
    m_replies = nullptr;
    // The sockets are children of this object; forget them before they go so
    // that no signal of theirs reaches a half-destroyed server.
    for (const Client& client : std::as_const(m_clients))
        client.socket->disconnect(this);
    m_clients.clear();
    m_connectionIds.clear();
}

bool HTWSServer::start()
{
    if (m_started)
        return m_error.isEmpty();
    m_started = true;

    QStringList failures;
    if (m_tcpServer->listen(QHostAddress::Any, quint16(m_portHTTP))) {
        m_portHTTP = m_tcpServer->serverPort();
        m_httpServer->bind(m_tcpServer);
    } else {
        failures << QStringLiteral("HTTP port %1: %2").arg(m_portHTTP).arg(m_tcpServer->errorString());
    }
    // The guard listens and hands each connection to the WebSocket server.
    if (m_webSocketGuard->listen(QHostAddress::Any, quint16(m_portWebSocket))) {
        m_portWebSocket = m_webSocketGuard->serverPort();
    } else {
        failures << QStringLiteral("WebSocket port %1: %2").arg(m_portWebSocket).arg(m_webSocketGuard->errorString());
    }
    m_policy.setHttpPort(m_portHTTP);
    m_policy.setWebSocketPort(m_portWebSocket);

    if (!m_queueTimer) {
        m_queueTimer = new QTimer(this);
        m_queueTimer->setInterval(QueueIntervalMs);
        connect(m_queueTimer, &QTimer::timeout, this, &HTWSServer::drainQueue, Qt::QueuedConnection);
    }
    m_queueTimer->start();
    // Direct, so that a new connection gets its size limits before it reads a frame.
    connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &HTWSServer::onNewConnection,
            Qt::UniqueConnection);
    connect(m_webSocketServer, &QWebSocketServer::sslErrors, this, &HTWSServer::onSslErrors, Qt::UniqueConnection);

    if (!failures.isEmpty()) {
        // Not written anywhere here: the caller tells the user, once.
        m_error = QStringLiteral("Command API cannot listen on ") + failures.join(QStringLiteral("; "));
        return false;
    }
    return true;
}

void HTWSServer::stop()
{
    m_webSocketGuard->close();
    m_webSocketServer->close();
    disconnect(m_webSocketServer, nullptr, this, nullptr);
}

int HTWSServer::httpConnectionCount() const
{
    return m_tcpServer->connectionCount();
}

int HTWSServer::httpConnectionsAtWork() const
{
    return m_tcpServer->connectionsAtWork();
}

qint64 HTWSServer::httpUnsentBytes() const
{
    return m_tcpServer->unsentBytes();
}

qint64 HTWSServer::webSocketUnsentBytes() const
{
    return m_webSocketGuard->unsentBytes();
}

QString HTWSServer::replyTime()
{
    return ::replyTime();
}

QString HTWSServer::pleaseSpecifyCommandText()
{
    return QStringLiteral("Please specify a command (e.g. '{\"command\":\"listDevices\"}')");
}

QString HTWSServer::tooManyAwaitedRepliesText()
{
    return QStringLiteral("Too many requests of this connection are waiting for their replies");
}

QString HTWSServer::processManualMessage(QString message)
{
    ReplyDraft draft(ReplyDraft::Immediate);
    const QJsonObject result = answerMessage(std::move(message), QByteArray(), ReferrerBridge, &draft);
    return QString::fromUtf8(JsonText::object(result, draft.members()));
}

QJsonObject HTWSServer::processAnyMessage(QString message, QByteArray body, Referrer referrer)
{
    ReplyDraft draft(ReplyDraft::Immediate);
    QJsonObject result = answerMessage(std::move(message), std::move(body), referrer, &draft);
    for (const JsonText::RawMember& member : draft.members())
        result.insert(member.key, JsonText::parse(JsonText::text(member.write, member.sizeHint)));
    return result;
}

QJsonObject HTWSServer::answerMessage(QString message, QByteArray body, Referrer referrer, ReplyDraft* draft)
{
    const ReplyDraft::Scope scope(draft);
    QJsonObject result;
    MessageText parsed = MessageText::parse(message);
    if (!parsed.jsonError.isEmpty())
        result.insert(QStringLiteral("jsonError"), parsed.jsonError);
    if (parsed.command.isEmpty()) {
        result.insert(QStringLiteral("error"), pleaseSpecifyCommandText());
        result.insert(QStringLiteral("result"), false);
    } else {
        result.insert(QStringLiteral("command"), parsed.command);
        bool ok = false;
        if (!parsed.argumentError.isEmpty() && m_commandsByName.contains(parsed.command.toLower())) {
            // An argument no command can read runs nothing, rather than arriving as some other value.
            result.insert(QStringLiteral("command"), parsed.command.toLower());
            result.insert(QStringLiteral("error"), parsed.argumentError);
        } else {
            ok = processMessage(referrer, parsed.command, result, std::move(body), parsed.args);
        }
        result.insert(QStringLiteral("result"), ok);
    }
    result.insert(QStringLiteral("time"), replyTime());
    return result;
}

bool HTWSServer::processMessage(Referrer referrer, QString& action, QJsonObject& result, QByteArray body,
                                QMap<QString, QString>& args)
{
    return dispatch(referrer, action, result, std::move(body), args, nullptr);
}

bool HTWSServer::dispatch(Referrer referrer, QString& action, QJsonObject& result, QByteArray body,
                          QMap<QString, QString>& args, const HTWSCommand** dispatched)
{
    action = action.toLower();
    // Clients mostly ask the same command again: a comparison of the name
    // costs less than hashing it.
    if (!m_lastDispatched || action != m_lastDispatchedName) {
        const auto found = m_commandsByName.constFind(action);
        m_lastDispatched = found == m_commandsByName.cend() ? nullptr : &*found;
        m_lastDispatchedName = m_lastDispatched ? action : QString();
    }
    const Registered* registered = m_lastDispatched;
    HTWSCommand* command = registered ? registered->command : nullptr;
    if (dispatched)
        *dispatched = command;
    if (command && result.isEmpty()) {
        // A registered command's first member is always the same: shared
        // from one object per command rather than inserted each time.
        result = registered->started;
    } else {
        result.insert(QStringLiteral("command"), action);
    }
    if (!command) {
        result.insert(QStringLiteral("error"), QStringLiteral("Unsupported command '") + action +
                                                   QStringLiteral("'. Please use 'help' command to see the list "
                                                                  "of supported commands"));
        return false;
    }
    if (lcApiRequests().isDebugEnabled()) {
        if (command->isSecret())
            qCDebug(lcApiRequests).noquote() << action << "(arguments withheld)";
        else
            qCDebug(lcApiRequests).noquote() << action << args;
    }
    if (body.isEmpty())
        return command->processCommand(referrer, result, args);
    return command->processCommandWithBody(referrer, result, args, body);
}

void HTWSServer::updateCommandReference()
{
    m_commandsByName.clear();
    m_lastDispatched = nullptr;
    for (HTWSCommand* command : std::as_const(commands)) {
        const QString name = command->name().toLower();
        m_commandsByName.insert(name, {command, QJsonObject{{QStringLiteral("command"), name}}});
    }
}

void HTWSServer::handleHttpRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const GuardedTcpServer::RequestInfo info = m_tcpServer->takeRequest(socket);
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    // Replies leave in request order, after any earlier one still being built.
    const quint64 connection = httpConnection(socket);
    const auto send = [this, connection, head](const HttpReply& reply) {
        m_replies->send(connection, httpOutgoing(reply, head));
    };

    const QUrl url = request.url();
    QString target = url.path(QUrl::FullyDecoded);
    if (target.startsWith(QLatin1Char('/')))
        target.remove(0, 1);
    QMap<QString, QString> args;
    if (url.hasQuery())
        args = HttpHelper::parseUrl(QLatin1Char('?') + url.query(QUrl::FullyEncoded));

    static const QString tokenArgument = QString::fromLatin1(AccessPolicy::TokenArgument);
    // The token is the transport's business: no command and no log sees it.
    QString token;
    if (!args.isEmpty())
        token = args.take(tokenArgument);
    AccessPolicy::Decision decision;
    if (info.headerAccepted && m_acceptedHead.socket == socket) {
        // The guard's filter decided on this very request's head just now.
        decision = std::move(m_acceptedHead.decision);
    } else if (socket->state() != QAbstractSocket::ConnectedState) {
        // Qt's parser hands over what the peer sent before it left; nothing
        // can be checked against a peer that is gone, nor answered to it.
        m_acceptedHead.socket = nullptr;
        qInfo().noquote() << "Command API dropped an HTTP request: the client left before it was handled";
        return;
    } else {
        // Looked up by keys already in lower case, which the request's lookup
        // then takes as they are.
        static const QByteArray hostKey = QByteArrayLiteral("host");
        static const QByteArray originKey = QByteArrayLiteral("origin");
        static const QByteArray authorizationKey = QByteArrayLiteral("authorization");
        static const QByteArray fetchSiteKey = QByteArrayLiteral("sec-fetch-site");
        static const QByteArray refererKey = QByteArrayLiteral("referer");
        AccessPolicy::Request sender{.peer = socket->peerAddress()};
        sender.host = request.value(hostKey);
        sender.origin = request.value(originKey);
        sender.authorization = request.value(authorizationKey);
        sender.fetchSite = request.value(fetchSiteKey);
        sender.referer = request.value(refererKey);
        sender.queryToken = std::move(token);
        decision = m_policy.check(sender);
    }
    m_acceptedHead.socket = nullptr;
    if (!decision.allowed) {
        qInfo().noquote() << "Command API refused an HTTP request from"
                          << AccessPolicy::normalised(socket->peerAddress()).toString() << ":" << decision.error;
        send(HttpReply::refusal(decision.httpStatus, decision.error));
        return;
    }

    if (request.method() == QHttpServerRequest::Method::Options &&
        !request.value("access-control-request-method").isEmpty()) {
        // A browser's preflight asks whether it may send; it runs no command.
        HttpReply preflight;
        preflight.status = 204;
        if (!decision.allowOrigin.isEmpty()) {
            preflight.addHeader("Access-Control-Allow-Origin", decision.allowOrigin);
            preflight.addHeader("Vary", "Origin");
        }
        preflight.addHeader("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
        preflight.addHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
        preflight.addHeader("Access-Control-Max-Age", "600");
        preflight.addHeader("Content-Length", "0");
        preflight.close = info.closeAfterReply;
        send(preflight);
        return;
    }

    QString name = target;
    name.remove(QLatin1Char('/'));
    name = name.toLower();
    const qsizetype question = name.indexOf(QLatin1Char('?'));
    if (question >= 0)
        name.truncate(question);

    const QString root = m_staticFiles.rootFolder();
    if (name.contains(QLatin1Char('.')) ||
        (name.isEmpty() && !root.isEmpty() && QFile::exists(root + QStringLiteral("index.html")))) {
        const QString file = name.isEmpty() ? QStringLiteral("index.html") : target;
        const QString path = m_staticFiles.resolve(file);
        HttpReply reply;
        if (!path.isEmpty() && StaticFiles::fileReply(path, request.value("range"), decision.allowOrigin,
                                                      !info.closeAfterReply, &reply)) {
            send(reply);
            return;
        }
        qDebug().noquote() << "File does not exist or cannot be open" << QDir::cleanPath(root + file);
    }

    if (decision.crossSite) {
        qInfo().noquote() << "Command API refused a command from another site:" << name;
        const AccessPolicy::Decision refusal = AccessPolicy::crossSiteRefusal();
        send(HttpReply::refusal(refusal.httpStatus, refusal.error));
        return;
    }

    if (decision.platformPage && !PlatformCommandFilter::isAllowedCommand(name, args)) {
        qInfo().noquote() << "Command API refused the platform page the command" << name;
        send(platformRefusal(name, decision.allowOrigin, info.closeAfterReply));
        return;
    }

    if (m_replies->awaitedCount(connection) >= m_limits.maxAwaitedRepliesPerHttpConnection) {
        // Runs nothing (opens no file); the earlier replies still come, in order.
        // The connection stays open: its further requests are served once
        // its replies come.
        HttpReply refusal = HttpReply::refusal(429, tooManyAwaitedRepliesText());
        if (!info.closeAfterReply) {
            refusal.close = false;
            refusal.headers.removeIf([](const auto& header) { return header.first == "Connection"; });
        }
        send(refusal);
        return;
    }

    const bool pretty = args.contains(QStringLiteral("pretty"));
    QJsonObject result;
    ReplyDraft draft(ReplyDraft::Deferrable);
    bool ok = false;
    const HTWSCommand* command = nullptr;
    {
        const ReplyDraft::Scope scope(&draft);
        ok = dispatch(ReferrerHttp, name, result, request.body(), args, &command);
    }
    answerHttpCommand(connection, std::move(result), ok, std::move(draft), command, decision.allowOrigin,
                      info.closeAfterReply, head, pretty);
}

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
