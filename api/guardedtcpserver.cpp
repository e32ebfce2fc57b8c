#include "guardedtcpserver.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <climits>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

// Time a refused peer gets to take its answer before the socket is dropped.
constexpr int RefusalLingerMs = 5000;
// What a connection that does not read its replies may still have buffered
// from its side: past this the system's buffers fill and the peer waits.
constexpr qint64 PausedReadBufferBytes = 64 * 1024;
constexpr int PausedCheckMs = 10;

bool allDigits(QByteArrayView text)
{
    return !text.isEmpty() && text.size() <= 18 &&
           std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether text is word in ASCII letters of either case (word in lower case).
bool isWord(QByteArrayView text, QByteArrayView word)
{
    if (text.size() != word.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != word[i])
            return false;
    }
    return true;
}

// Whether a comma-separated header value lists token (in lower case).
bool hasToken(QByteArrayView headerValue, QByteArrayView token)
{
    qsizetype start = 0;
    while (start <= headerValue.size()) {
        qsizetype comma = headerValue.indexOf(',', start);
        if (comma < 0)
            comma = headerValue.size();
        if (isWord(headerValue.sliced(start, comma - start).trimmed(), token))
            return true;
        start = comma + 1;
    }
    return false;
}

// The header's own bytes, valid while the header is: the filter reads them
// during its call and keeps none.
QByteArray borrowed(QByteArrayView view)
{
    return QByteArray::fromRawData(view.data(), view.size());
}

// A field's value, borrowed; a second occurrence is noted (the last one is kept).
void setOnce(QByteArray& field, QByteArrayView value, bool* repeated)
{
    if (!field.isNull())
        *repeated = true;
    field = QByteArray::fromRawData(value.data() ? value.data() : "", value.size());
}

// Where "\r\n\r\n" starts at or after from; -1 when it does not occur.
// A plain scan: a header is short, and a general search's set-up costs more.
qsizetype findHeaderEnd(const QByteArray& header, qsizetype from)
{
    const char* data = header.constData();
    for (qsizetype i = from; i + 3 < header.size(); ++i) {
        if (data[i + 3] == '\n' && data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r')
            return i;
    }
    return -1;
}

// A connection's header buffer between requests: a usual header's room is
// kept for the next one, an unusually long one's is given back.
void reuseHeader(QByteArray& header)
{
    if (header.capacity() > 2048)
        header.clear();
    else
        header.resize(0);
}

} // namespace

GuardedTcpServer::GuardedTcpServer(const ServerLimits& limits, QObject* parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_sweepTimer(new QTimer(this))
    , m_pausedTimer(new QTimer(this))
{
    setMaxPendingConnections(limits.maxPendingConnections);
    const int shortest = qMin(qMin(limits.httpHeaderTimeoutMs, limits.httpIdleTimeoutMs), limits.httpRequestTimeoutMs);
    m_sweepTimer->setInterval(qBound(20, shortest / 4, 1000));
    connect(m_sweepTimer, &QTimer::timeout, this, &GuardedTcpServer::sweep);
    m_pausedTimer->setInterval(PausedCheckMs);
    connect(m_pausedTimer, &QTimer::timeout, this, &GuardedTcpServer::checkPaused);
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
    const QHostAddress peer = socket->peerAddress();
    const bool stranger = m_isLocal && !m_isLocal(peer);
    // A peer that may not connect at all costs no one a place.
    if (m_peerFilter && !m_peerFilter(peer, &refusal)) {
        refused = true;
    } else if (m_connections.size() >= m_limits.maxHttpConnections ||
               (stranger && strangerCount() >= m_limits.maxHttpConnectionsWithoutToken)) {
        if (!makeRoom(stranger)) {
            refusal = HttpReply::refusal(503, QStringLiteral("Too many connections"));
            refused = true;
        }
    }
    if (refused) {
        // Never handed to the HTTP server and never counted: this guard owns and ends it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->setReadBufferSize(PausedReadBufferBytes);
        socket->write(refusal.serialise(false));
        socket->disconnectFromHost();
        QTimer::singleShot(RefusalLingerMs, socket, [socket] { socket->abort(); });
        return;
    }

    Connection connection;
    connection.lastActivityMs = nowMs();
    connection.connectedMs = connection.lastActivityMs;
    connection.progress = ++m_progressCount;
    connection.stranger = stranger;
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
    connect(socket, &QObject::destroyed, this, [this, socket] {
        const auto it = m_connections.find(socket);
        if (it != m_connections.end()) {
            m_pausedCount -= it->paused ? 1 : 0;
            m_connections.erase(it);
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
    addPendingConnection(socket);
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
    reuseHeader(it->header);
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

qint64 GuardedTcpServer::sendingRate(const Connection& c, qint64 now) const
{
    return m_limits.sendingRate(c.requestBytes, c.requestStartMs, now);
}

bool GuardedTcpServer::makeRoom(bool strangersOnly)
{
    // Whoever has given the least goes, judged over time. A page elsewhere
    // can make the browser open connections here that send nothing (a
    // preconnect to every 127/8 address), and keep opening them; a slow
    // sender can trickle its requests and reconnect at once whenever it is
    // closed. Both give way to each other and to newcomers, never to a
    // client that works at a real client's pace or waits between requests;
    // and a peer on the network that has not shown the token takes only the
    // places of its kind.
    enum Tier { StrangerUnused, Stranger, Unused, Slow, Fresh, Between, None };
    const qint64 now = nowMs();
    QTcpSocket* leaving = nullptr;
    int leavingTier = None;
    qint64 leavingKey = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        const Connection& c = it.value();
        int tier = None;
        qint64 key = 0; // the lowest goes first: its order of progress, or its rate
        if (c.stranger) {
            tier = c.used ? Stranger : StrangerUnused;
            key = c.used ? sendingRate(c, now) : qint64(c.progress);
        } else if (strangersOnly) {
            continue;
        } else if (!c.used) {
            // Nothing came, so nothing is owed either. One that connected
            // just now may not have had the time to send: it goes after the
            // slow senders (a stream of reconnecting ones would otherwise
            // close every newcomer before its request is read).
            tier = now - c.connectedMs < m_limits.slowSenderGraceMs ? Fresh : Unused;
            key = qint64(c.progress);
        } else if (!isAtWork(it.key(), c)) {
            tier = Between;
            key = qint64(c.progress);
        } else if (c.phase != Phase::Idle && c.repliesOwed == 0 && !c.paused && c.refusalAfterReplies.isEmpty() &&
                   pendingBytes(it.key()) == 0) {
            // Its request is arriving and nothing is owed to it: below the
            // minimum rate it holds a place no real client would need.
            key = sendingRate(c, now);
            if (key >= m_limits.minSendBytesPerSecond)
                continue;
            tier = Slow;
        } else {
            continue;
        }
        if (tier > leavingTier || (tier == leavingTier && key >= leavingKey))
            continue;
        if (c.phase == Phase::Idle) {
            // A client that sent its request the moment it connected may not
            // have been read yet (newcomers accepted together are taken
            // before their bytes): what waits in the system's buffer counts.
            // A whole request is as good as received; the start of one is a
            // request arriving, judged over the grace time.
            const qint64 waiting = waitingRequestBytes(it.key());
            if (waiting == WholeRequestWaiting)
                continue;
            if (waiting > 0 && !c.stranger) {
                tier = Slow;
                key = waiting * 1000 / qMax(m_limits.slowSenderGraceMs, 1);
                if (key >= m_limits.minSendBytesPerSecond || tier > leavingTier ||
                    (tier == leavingTier && key >= leavingKey))
                    continue;
            }
        }
        leaving = it.key();
        leavingTier = tier;
        leavingKey = key;
    }
    if (!leaving)
        return false;
    // Nothing to answer: it owes no reply.
    drop(leaving);
    return true;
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
        // reply (written right after this call) has gone out.
        QMetaObject::invokeMethod(
            socket,
            [socket] {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->disconnectFromHost();
            },
            Qt::QueuedConnection);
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
        reuseHeader(c.header);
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
        const qsizetype end = findHeaderEnd(c.header, searchFrom);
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
        reuseHeader(c.header);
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
    // A client that sent its requests and then closed its sending side (as
    // "nc -N" and some proxies do) still waits for their replies. Qt's
    // socket would take that end for the end of the whole connection and
    // drop what is still to be written, so the end stays unread while
    // replies are owed or on their way, and the last of them closes.
    if (!it->peerDone && (it->repliesOwed > 0 || pending > 0) && peerClosedItsSide(socket)) {
        it->peerDone = true;
        stopReadingTheEnd(socket);
        if (it->repliesOwed == 0)
            socket->disconnectFromHost();
    }
}

int GuardedTcpServer::peekSystemBuffer(QTcpSocket* socket)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return -1;
    char next = 0;
#ifdef Q_OS_WIN
    // Qt's sockets do not block: without data this fails with WSAEWOULDBLOCK.
    const int got = ::recv(SOCKET(descriptor), &next, 1, MSG_PEEK);
#else
    const auto got = ::recv(int(descriptor), &next, 1, MSG_PEEK | MSG_DONTWAIT);
#endif
    return got > 0 ? 1 : got == 0 ? 0 : -1;
}

qint64 GuardedTcpServer::waitingRequestBytes(QTcpSocket* socket)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return 0;
    // A request's header ends within its first few KiB, or it comes at a
    // real client's pace.
    char head[4096];
#ifdef Q_OS_WIN
    const int got = ::recv(SOCKET(descriptor), head, int(sizeof head), MSG_PEEK);
#else
    const auto got = ::recv(int(descriptor), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
#endif
    if (got <= 0)
        return 0;
    if (got == qint64(sizeof head))
        return WholeRequestWaiting;
    // Whole when its header has ended and its body, if it announces one,
    // has come too (a chunked body is taken as still arriving).
    const QByteArrayView waiting(head, got);
    const qsizetype headerEnd = waiting.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return got;
    const QByteArray header = waiting.first(headerEnd + 2).toByteArray().toLower();
    if (header.contains("\ntransfer-encoding:"))
        return got;
    const qsizetype length = header.indexOf("\ncontent-length:");
    if (length < 0)
        return WholeRequestWaiting;
    const qsizetype lineEnd = header.indexOf('\n', length + 1);
    const qint64 body = header.mid(length + 16, lineEnd - length - 16).trimmed().toLongLong();
    return got - (headerEnd + 4) >= body ? WholeRequestWaiting : got;
}

bool GuardedTcpServer::peerClosedItsSide(QTcpSocket* socket)
{
    if (socket->bytesAvailable() > 0 || socket->isTransactionStarted())
        return false;
    return peekSystemBuffer(socket) == 0;
}

void GuardedTcpServer::stopReadingTheEnd(QTcpSocket* socket)
{
    // The socket's read notifier (its engine's child): nothing reads the
    // socket again, so nothing turns it back on.
    const QList<QSocketNotifier*> notifiers = socket->findChildren<QSocketNotifier*>();
    for (QSocketNotifier* notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(false);
    }
}

qint64 GuardedTcpServer::pendingBytes(QTcpSocket* socket) const
{
    return m_replyBacklog ? m_replyBacklog(socket) : socket->bytesToWrite();
}

bool GuardedTcpServer::examineHeader(QTcpSocket* socket, Connection& c, HttpReply* refusal) const
{
    // Read in place, line by line ("\n" ends a line; each field is trimmed of
    // the "\r" and blanks around it): a request's header costs no copies.
    const QByteArrayView header(c.header);
    qsizetype lineEnd = header.indexOf('\n');
    if (lineEnd < 0)
        lineEnd = header.size();
    // The request line's first three words, split at single spaces.
    const QByteArrayView requestLine = header.first(lineEnd).trimmed();
    QByteArrayView words[3];
    for (qsizetype w = 0, start = 0; w < 3 && start <= requestLine.size(); ++w) {
        qsizetype space = requestLine.indexOf(' ', start);
        if (space < 0)
            space = requestLine.size();
        words[w] = requestLine.sliced(start, space - start);
        start = space + 1;
    }
    const QByteArrayView method = words[0];
    const QByteArrayView version = words[2];

    RequestHead head;
    head.target = borrowed(words[1]);
    QByteArrayView contentLength;
    bool hasContentLength = false;
    QByteArray connection;
    int transferEncodings = 0;
    bool chunked = false;
    bool upgrade = false;
    for (qsizetype start = lineEnd + 1; start <= header.size();) {
        qsizetype next = header.indexOf('\n', start);
        if (next < 0)
            next = header.size();
        const QByteArrayView line = header.sliced(start, next - start);
        start = next + 1;
        // A folded line continues the previous field: parsers disagree on
        // what it means (RFC 9112 section 5.2 lets a server refuse it).
        if (line.startsWith(' ') || line.startsWith('\t')) {
            *refusal = HttpReply::refusal(400, QStringLiteral("Folded header lines are not accepted"));
            return false;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (isWord(name, "content-length")) {
            if (!allDigits(value) || (hasContentLength && contentLength != value)) {
                *refusal = HttpReply::refusal(400, QStringLiteral("Invalid Content-Length"));
                return false;
            }
            contentLength = value;
            hasContentLength = true;
        } else if (isWord(name, "transfer-encoding")) {
            ++transferEncodings;
            chunked = isWord(value, "chunked");
            // Anything else, "gzip, chunked" or "xchunked" included, is a
            // framing Qt's parser may read differently from this guard.
            if (!chunked || transferEncodings > 1) {
                *refusal = HttpReply::refusal(400, QStringLiteral("Unsupported Transfer-Encoding"));
                return false;
            }
        } else if (isWord(name, "upgrade")) {
            upgrade = true;
        } else if (isWord(name, "connection")) {
            connection += ',';
            connection += value;
        } else if (isWord(name, "host")) {
            setOnce(head.host, value, &head.repeated);
        } else if (isWord(name, "origin")) {
            setOnce(head.origin, value, &head.repeated);
        } else if (isWord(name, "authorization")) {
            setOnce(head.authorization, value, &head.repeated);
        } else if (isWord(name, "sec-fetch-site")) {
            setOnce(head.fetchSite, value, &head.repeated);
        } else if (isWord(name, "referer")) {
            setOnce(head.referer, value, &head.repeated);
        }
    }
    if (isWord(method, "connect") || (upgrade && hasToken(connection, "upgrade"))) {
        *refusal = HttpReply::refusal(400, QStringLiteral("WebSocket connections use the WebSocket port"));
        return false;
    }
    if (chunked) {
        c.bodyExpected = -1;
    } else {
        c.bodyExpected = hasContentLength ? contentLength.toLongLong() : 0;
        if (c.bodyExpected > m_limits.maxHttpBodyBytes) {
            *refusal = HttpReply::refusal(413, QStringLiteral("Request body too large"));
            return false;
        }
    }
    if (m_headerFilter) {
        if (!m_headerFilter(socket, socket->peerAddress(), head, refusal))
            return false;
        c.info.headerAccepted = !head.repeated;
    }
    // Let in by the filter: a remote peer has shown the token.
    c.stranger = false;
    if (isWord(version, "http/1.0"))
        c.info.closeAfterReply = !hasToken(connection, "keep-alive");
    else
        c.info.closeAfterReply = hasToken(connection, "close");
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
        reuseHeader(it->header);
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
