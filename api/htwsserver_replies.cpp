// HTWSServer: how replies reach their connections (see ReplyQueue).
#include "htwsserver.h"

#include "guardedtcpserver.h"
#include "httpreply.h"
#include "replydraft.h"
#include "replyqueue.h"

#include <QPointer>
#include <QWebSocketServer>
#include <QTcpSocket>
#include <QWebSocket>

void HTWSServer::answerQueuedMessage(quint64 id, QString text)
{
    ReplyDraft draft(ReplyDraft::Deferrable);
    QJsonObject reply = answerMessage(std::move(text), QByteArray(), Referrer(ReferrerMessage, id), &draft);
    // The command may have waited in a local event loop; a client gone by
    // now is no longer in the queue, and its reply goes nowhere.
    m_replies->answer(id, std::move(reply), std::move(draft), [](QByteArray&& json) {
        ReplyQueue::Outgoing out;
        if (json.size() >= LongTextBytes)
            out.bytes = std::move(json);
        else
            out.text = QString::fromUtf8(json);
        return out;
    });
}

namespace {

// Replies up to this long go out with their head in one piece of bytes;
// longer ones keep their body apart, handed to the socket as it is.
constexpr qsizetype OnePieceBytes = 16 * 1024;

ReplyQueue::Outgoing httpAnswer(QByteArray&& json, const QByteArray& allowOrigin, bool close, bool headOnly)
{
    ReplyQueue::Outgoing out;
    const bool onePiece = !headOnly && json.size() <= OnePieceBytes;
    out.head.reserve(160 + allowOrigin.size() + (onePiece ? json.size() : 0));
    HttpReply::appendJsonHead(out.head, json.size(), allowOrigin, close);
    if (onePiece)
        out.head.append(json);
    else if (!headOnly)
        out.bytes = std::move(json);
    out.closeAfter = close;
    return out;
}

} // namespace

void HTWSServer::answerHttpCommand(quint64 connection, QJsonObject result, bool ok, ReplyDraft&& draft,
                                   const HTWSCommand* command, const QByteArray& allowOrigin, bool close,
                                   bool headOnly, bool indented)
{
    if (draft.isComplete() && !indented) {
        // Most replies: their text now (a repeated answer's kept around its
        // time), and to the socket at once unless earlier replies wait.
        m_replies->send(connection, httpAnswer(m_repeatedAnswers.text(command, result, ok, replyTime()), allowOrigin,
                                               close, headOnly));
        return;
    }
    result.insert(QStringLiteral("result"), ok);
    result.insert(QStringLiteral("time"), replyTime());
    // Runs on a worker thread for replies written there: owns all it reads.
    m_replies->answer(
        connection, std::move(result), std::move(draft),
        [allowOrigin, close, headOnly](QByteArray&& json) {
            return httpAnswer(std::move(json), allowOrigin, close, headOnly);
        },
        indented);
}

namespace {

// A text message as one final, unmasked frame (RFC 6455 section 5.2) around
// UTF-8 that is already there.
QByteArray textFrameHead(qint64 size)
{
    QByteArray head;
    head.append(char(0x81));
    if (size < 126) {
        head.append(char(size));
    } else if (size <= 0xffff) {
        head.append(char(126)).append(char(size >> 8)).append(char(size & 0xff));
    } else {
        head.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            head.append(char((size >> shift) & 0xff));
    }
    return head;
}

// QWebSocket takes a text message only as a QString and converts it back to
// UTF-8 and copies it frame by frame on the calling thread: a hundred MB
// hold the main thread for a quarter of a second or more. A long reply,
// written as UTF-8 on a worker, goes instead as one frame straight to the
// TCP connection under the WebSocket, which QWebSocket writes its own whole
// frames to as well (it keeps no queue of its own), so frames never
// interleave. Without that connection the QWebSocket sends it.
void sendLongText(QWebSocket* socket, QTcpSocket* connection, const QByteArray& utf8)
{
    if (connection && connection->state() == QAbstractSocket::ConnectedState) {
        connection->write(textFrameHead(utf8.size()));
        connection->write(utf8);
        return;
    }
    socket->sendTextMessage(QString::fromUtf8(utf8));
}

// The TCP connection a server-side QWebSocket writes to: the WebSocket port's
// guard accepted it and the WebSocket server took it over, both below the
// server object, so it is found among the server's descendants by its two ends
// (the HTTP connections below it have another local port).
QTcpSocket* connectionUnder(const QObject* server, const QWebSocket* socket)
{
    const QList<QTcpSocket*> connections = server->findChildren<QTcpSocket*>();
    for (QTcpSocket* connection : connections) {
        if (connection->peerPort() == socket->peerPort() && connection->localPort() == socket->localPort()
            && connection->peerAddress() == socket->peerAddress())
            return connection;
    }
    return nullptr;
}

} // namespace

void HTWSServer::openWebSocketReplies(quint64 id, QWebSocket* socket)
{
    const QPointer<QWebSocket> guarded(socket);
    const QPointer<QTcpSocket> connection(connectionUnder(this, socket));
    ReplyQueue::Sink sink;
    sink.write = [guarded, connection](ReplyQueue::Outgoing&& reply) {
        if (!guarded)
            return;
        if (reply.binary)
            guarded->sendBinaryMessage(reply.bytes);
        else if (!reply.bytes.isEmpty())
            sendLongText(guarded, connection, reply.bytes);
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
        // Into the system's buffer now, not at the next turn of the event
        // loop: a client that closed its sending side right after its
        // request gets the reply before Qt reads that end and closes.
        guarded->flush();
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
