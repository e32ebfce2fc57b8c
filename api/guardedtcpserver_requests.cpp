// GuardedTcpServer: each request as it arrives, ahead of Qt's parser, and
// the replies it is owed (see guardedtcpserver.cpp).
#include "guardedtcpserver.h"

#include "httpheadreader.h"

#include <QTcpSocket>
#include <QTimer>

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
