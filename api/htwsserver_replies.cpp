// HTWSServer: how replies reach their connections (see ReplyQueue).
#include "htwsserver.h"

#include "guardedtcpserver.h"
#include "replydraft.h"
#include "replyqueue.h"

#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

void HTWSServer::answerQueuedMessage(quint64 id, QString text)
{
    ReplyDraft draft(ReplyDraft::Deferrable);
    QJsonObject reply = answerMessage(std::move(text), QByteArray(), ReferrerMessage, &draft);
    // The command may have waited in a local event loop; a client gone by
    // now is no longer in the queue, and its reply goes nowhere.
    m_replies->answer(id, std::move(reply), std::move(draft), [](QByteArray&& json) {
        ReplyQueue::Outgoing out;
        out.text = QString::fromUtf8(json);
        return out;
    });
}

void HTWSServer::openWebSocketReplies(quint64 id, QWebSocket* socket)
{
    const QPointer<QWebSocket> guarded(socket);
    ReplyQueue::Sink sink;
    sink.write = [guarded](ReplyQueue::Outgoing&& reply) {
        if (!guarded)
            return;
        if (reply.binary)
            guarded->sendBinaryMessage(reply.bytes);
        else
            guarded->sendTextMessage(reply.text);
    };
    sink.inFlight = [guarded]() -> qint64 {
        if (!guarded)
            return 0;
        // Replies of the same round may sit here only because the event loop
        // has not written them yet; what the system takes now is not in flight.
        if (guarded->bytesToWrite() > ReplyQueue::InFlightMark)
            guarded->flush();
        return guarded->bytesToWrite();
    };
    sink.overLimit = [this, id] {
        dropClient(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Replies are not being read"));
    };
    m_replies->open(id, std::move(sink));
    connect(socket, &QWebSocket::bytesWritten, m_replies, [this, id] { m_replies->flush(id); });
}

quint64 HTWSServer::httpConnection(QTcpSocket* socket)
{
    const auto known = m_httpConnections.constFind(socket);
    if (known != m_httpConnections.cend())
        return *known;
    const quint64 id = m_nextConnectionId++;
    m_httpConnections.insert(socket, id);

    const QPointer<QTcpSocket> guarded(socket);
    GuardedTcpServer* guard = m_tcpServer;
    ReplyQueue::Sink sink;
    sink.write = [guarded, guard](ReplyQueue::Outgoing&& reply) {
        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState)
            return;
        guard->replySent(guarded);
        guarded->write(reply.head);
        if (!reply.bytes.isEmpty())
            guarded->write(reply.bytes);
        if (reply.closeAfter)
            guarded->disconnectFromHost();
    };
    sink.inFlight = [guarded]() -> qint64 { return guarded ? guarded->bytesToWrite() : 0; };
    sink.overLimit = [guarded] {
        if (guarded)
            guarded->abort();
    };
    m_replies->open(id, std::move(sink));
    connect(socket, &QTcpSocket::bytesWritten, m_replies, [this, id] { m_replies->flush(id); });
    connect(socket, &QObject::destroyed, m_replies, [this, socket, id] {
        m_httpConnections.remove(socket);
        m_replies->close(id);
    });
    return id;
}
