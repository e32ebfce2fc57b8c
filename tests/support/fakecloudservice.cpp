/*
 * Runs a scripted HTTP server on the loopback interface for tests. handleRequest logs each request
 * into m_requests and emits received, then takes a reply from the path's one-shot queue, its
 * standing reply, or a built-in default. A reply is written at once through respond, held open
 * until answerHanging, or sent in timed pieces by drip; held and dripped sockets are tracked in
 * m_hanging. The account path keeps an in-memory account list that login checks with expectedToken
 * and register extends with numbered guids. start must succeed before baseUrl gives a usable
 * address.
 */
#include "fakecloudservice.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>
#include <QUrlQuery>

namespace {

// Splits on '&', dropping empty pieces, then splits each piece at its first '='; a piece without
// '=' gets an empty value. Key and value are percent-decoded separately, so "a%3Db=c" yields the
// pair ("a=b", "c").
QList<QPair<QString, QString>> decodedItems(const QString& encoded)
{
    QList<QPair<QString, QString>> items;
    for (const QString& item : encoded.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? item : item.left(eq);
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        items.append({QUrl::fromPercentEncoding(key.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8())});
    }
    return items;
}

// Only GET and POST are told apart; every other method is logged as OTHER.
QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    default:
        return QStringLiteral("OTHER");
    }
}

// The success body shared by login and register; the password is not part of it.
QJsonObject accountJson(const FakeCloudService::Account& a)
{
    return {{"result", true}, {"guid", a.guid}, {"email", a.email}, {"name", a.name}, {"nickname", a.nickname}};
}

} // namespace

FakeCloudService::Reply FakeCloudService::Reply::json(const QJsonObject& object)
{
    return raw(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FakeCloudService::Reply FakeCloudService::Reply::raw(const QByteArray& body, const QByteArray& contentType, int status)
{
    Reply r;
    r.body = body;
    r.contentType = contentType;
    r.status = status;
    return r;
}

FakeCloudService::Reply FakeCloudService::Reply::invalidJson()
{
    // The object is left unclosed, so a JSON parser rejects it even though it carries the fields
    // and content type of a valid reply.
    return raw("{\"valid\": true, \"version\": \"9.9.9\"", "application/json");
}

FakeCloudService::Reply FakeCloudService::Reply::emptyArray()
{
    return raw("[]");
}

FakeCloudService::Reply FakeCloudService::Reply::neverEnds()
{
    Reply r;
    r.never = true;
    return r;
}

FakeCloudService::Reply FakeCloudService::Reply::slow(const QByteArray& body, int bytes, int everyMs,
                                                      const QByteArray& contentType)
{
    Reply r = raw(body, contentType);
    // Both are clamped to at least 1, so slow(body, 0, 0) still sends one byte every millisecond
    // rather than never advancing.
    r.dripBytes = std::max(bytes, 1);
    r.dripMs = std::max(everyMs, 1);
    return r;
}

FakeCloudService::Reply FakeCloudService::Reply::rateLimited()
{
    Reply r = raw(R"({"result":false,"valid":true,"version":"9.9.9","error":"ERROR_TOO_MANY_REQUESTS"})",
                  "application/json", 429);
    r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("60")));
    return r;
}

QList<QPair<QString, QString>> FakeCloudService::Request::queryItems() const
{
    return decodedItems(query);
}

QList<QPair<QString, QString>> FakeCloudService::Request::formItems() const
{
    return decodedItems(QString::fromUtf8(body));
}

// Every item is scanned, so a key given twice yields its last value; an absent key yields an empty
// string.
QString FakeCloudService::Request::queryValue(const QString& key) const
{
    QString value;
    for (const auto& item : queryItems()) {
        if (item.first == key)
            value = item.second;
    }
    return value;
}

FakeCloudService::FakeCloudService(QObject* parent) : QAbstractHttpServer(parent) {}

FakeCloudService::~FakeCloudService() = default;

bool FakeCloudService::start()
{
    // Port 0 lets the system pick a free port; listen returns 0 on failure, which start reports as
    // false.
    m_port = listen(QHostAddress::LocalHost, 0);
    return m_port != 0;
}

QString FakeCloudService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeCloudService::setReply(const QString& path, const Reply& reply)
{
    m_standing.insert(path, reply);
}

void FakeCloudService::queueReply(const QString& path, const Reply& reply)
{
    // operator[] creates the queue on first use; replies for one path are taken first-in first-out
    // by handleRequest.
    m_queued[path].enqueue(reply);
}

void FakeCloudService::clearReplies()
{
    m_standing.clear();
    // Only scripts go; logged requests, accounts and the guid counter stay.
    m_queued.clear();
}

void FakeCloudService::addAccount(const Account& account)
{
    m_accounts.append(account);
}

QList<FakeCloudService::Request> FakeCloudService::requests(const QString& path) const
{
    QList<Request> list;
    for (const Request& r : m_requests) {
        if (r.path == path)
            list.append(r);
    }
    return list;
}

FakeCloudService::Request FakeCloudService::last(const QString& path) const
{
    const QList<Request> list = requests(path);
    // An empty Request when the path never came, so callers can read its fields without checking
    // the count first.
    return list.isEmpty() ? Request() : list.last();
}

int FakeCloudService::hangingCount() const
{
    int n = 0;
    for (const QPointer<QTcpSocket>& s : m_hanging)
        n += s && s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return n;
}

void FakeCloudService::answerHanging()
{
    // std::exchange empties the list first, so each held request is answered at most once. Sockets
    // held by slow() replies are not in this list and keep dripping.
    for (const QPointer<QTcpSocket>& s : std::exchange(m_neverAnswered, {})) {
        if (s && s->state() == QAbstractSocket::ConnectedState)
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    }
}

QString FakeCloudService::expectedToken(const QString& password)
{
    // The second MD5 hashes the 32 hex characters of the first digest, not its 16 raw bytes.
    const QByteArray once = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(QCryptographicHash::hash(once, QCryptographicHash::Md5).toHex());
}

bool FakeCloudService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Logged before a reply is chosen, so a request counts even when it hangs or gets a 404.
    Request logged;
    logged.method = methodName(request.method());
    logged.path = request.url().path();
    logged.query = request.url().query(QUrl::FullyEncoded);
    logged.body = request.body();
    logged.contentType = request.value("Content-Type");
    m_requests.append(logged);
    emit received(logged.path);

    Reply reply;
    QQueue<Reply>& queue = m_queued[logged.path];
    if (!queue.isEmpty())
        reply = queue.dequeue();
    else if (m_standing.contains(logged.path))
        reply = m_standing.value(logged.path);
    else if (logged.path == QLatin1String(AccountPath))
        reply = accountReply(logged);
    else if (logged.path == QLatin1String(VersionPath) || logged.path == QLatin1String(AppVersionPath))
        reply = Reply::json({{"valid", false}});
    else if (logged.path == QLatin1String(PlatformPath))
        reply = Reply::raw("<!doctype html><title>Platform</title>", "text/html");
    else
        reply = Reply::raw("not found", "text/plain", 404);

    // Returning true without writing leaves the connection open until the client gives up or
    // answerHanging runs.
    if (reply.never) {
        m_hanging.append(socket);
        m_neverAnswered.append(socket);
        return true;
    }
    if (reply.dripMs > 0) {
        m_hanging.append(socket);
        drip(socket, reply);
        return true;
    }
    respond(request, socket, reply);
    return true;
}

void FakeCloudService::drip(QTcpSocket* socket, const Reply& reply)
{
    // The head is built by hand because the body goes out over several timer ticks; Content-Length
    // tells the client how many bytes to wait for.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " OK\r\nContent-Type: " + reply.contentType
        + "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto& h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    socket->write(head + "\r\n");
    auto* timer = new QTimer(socket);
    // The lambda's captures are const, so the count of bytes sent lives behind a shared pointer it
    // can still update; the timer is a child of the socket and goes with it.
    auto sent = std::make_shared<qsizetype>(0);
    const QByteArray body = reply.body;
    const int piece = reply.dripBytes;
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body, piece] {
        // For example, a 10-byte body in pieces of 4 goes out as 4, 4 and 2 bytes over three
        // ticks, and the fourth tick stops the timer.
        if (socket->state() != QAbstractSocket::ConnectedState || *sent >= body.size()) {
            timer->stop();
            return;
        }
        socket->write(body.mid(*sent, piece));
        *sent += piece;
    });
    timer->start(reply.dripMs);
}

void FakeCloudService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    respond(request, socket, Reply::raw("not found", "text/plain", 404));
}

void FakeCloudService::respond(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    for (const auto& h : reply.headers)
        responder.writeHeader(h.first, h.second);
    responder.writeBody(reply.body);
}

FakeCloudService::Reply FakeCloudService::accountReply(const Request& request)
{
    // Routing goes by the action query parameter alone; the form body is read only for pong.
    const QString action = request.queryValue(QStringLiteral("action"));
    if (action == QLatin1String("login")) {
        const QString user = request.queryValue(QStringLiteral("user"));
        const QString token = request.queryValue(QStringLiteral("token"));
        for (const Account& a : std::as_const(m_accounts)) {
            // A user matches by email or guid, both case-insensitively, and the token must equal
            // the double hash of the stored password; the first match wins.
            const bool named = a.email.compare(user, Qt::CaseInsensitive) == 0
                || a.guid.compare(user, Qt::CaseInsensitive) == 0;
            if (named && token == expectedToken(a.password))
                return Reply::json(accountJson(a));
        }
        return Reply::json({{"result", false}, {"error", "WRONG_LOGIN"}});
    }
    if (action == QLatin1String("register")) {
        Account a;
        a.email = request.queryValue(QStringLiteral("email"));
        a.password = request.queryValue(QStringLiteral("password"));
        a.name = request.queryValue(QStringLiteral("name"));
        a.nickname = request.queryValue(QStringLiteral("nickname"));
        for (const Account& known : std::as_const(m_accounts)) {
            // Emails are unique regardless of case; a duplicate leaves both the list and the guid
            // counter untouched.
            if (known.email.compare(a.email, Qt::CaseInsensitive) == 0)
                return Reply::json({{"result", false}, {"error", "EMAIL_EXISTS"}});
        }
        a.guid = QStringLiteral("guid-%1").arg(m_nextGuid++);
        m_accounts.append(a);
        return Reply::json(accountJson(a));
    }
    if (action == QLatin1String("ping") || action == QLatin1String("pong")) {
        QJsonObject echoed;
        // ping echoes the query and pong the form body, so a test can see which encoding the
        // client used; a repeated key keeps its last value in the object.
        const auto items = action == QLatin1String("ping") ? request.queryItems() : request.formItems();
        for (const auto& item : items)
            echoed.insert(item.first, item.second);
        return Reply::json({{"result", true}, {"action", action}, {"fields", echoed}});
    }
    return Reply::json({{"result", false}, {"error", "UNKNOWN_ACTION"}});
}
