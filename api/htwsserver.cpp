#include "htwsserver.h"

#include "guardedtcpserver.h"
#include "httphelper.h"
#include "httprequestserver.h"
#include "jsontext.h"
#include "messagetext.h"
#include "platformcommandfilter.h"
#include "replydraft.h"
#include "replyqueue.h"
#include "replytime.h"
#include "websocketguard.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

// Off unless enabled ("kelvora.api.requests.debug=true"): one line per
// dispatched command. Secret commands are logged without their arguments.
Q_LOGGING_CATEGORY(lcApiRequests, "kelvora.api.requests", QtWarningMsg)

namespace {

constexpr int QueueIntervalMs = 30;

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
