#pragma once

#include "accesspolicy.h"
#include "htwscommand.h"
#include "placeranking.h"
#include "referrer.h"
#include "repeatedanswers.h"
#include "serverlimits.h"
#include "staticfiles.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QWebSocketProtocol>

#include <deque>

class GuardedTcpServer;
class HttpRequestServer;
class ReplyDraft;
class ReplyQueue;
class QHttpServerRequest;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;
class WebSocketGuard;

// The command API's transport: an HTTP server (commands and the web front
// end's static files) and a WebSocket server (text messages answered in
// arrival order by a 30 ms queue timer, binary messages echoed), both on all
// interfaces, plus processManualMessage for the window's page bridge. Every
// request becomes one dispatch to a registered command and one JSON reply
// envelope ("command", "result", "time").
//
// Who may connect is decided by accessPolicy(); what peers may send is
// bounded by the ServerLimits. Lives on the main thread: handlers, queue and
// commands all run there, one request at a time. Replies go out through a
// ReplyQueue: in arrival order per connection, their long parts written on
// worker threads, answers of remote services awaited without blocking.
class HTWSServer : public QObject
{
    Q_OBJECT
public:
    // Port 0 binds a free port; portHTTP()/portWebSocket() tell which after start().
    HTWSServer(int portHTTP, int portWebSocket, QString rootFolder, QString serverName,
               QObject* parent = nullptr, const ServerLimits& limits = ServerLimits());
    ~HTWSServer() override;

    // Binds both ports and starts the queue. False when a port could not be
    // bound: errorString() says which (nothing is written; the caller
    // reports it); the side that did bind keeps serving.
    bool start();
    QString errorString() const { return m_error; }
    // Closes the WebSocket side; the HTTP side and the queue keep running.
    void stop();

    // The in-process entry of the window's page bridge (ReferrerBridge):
    // answers at once, never through the queue.
    QString processManualMessage(QString message);

    int portHTTP() const { return m_portHTTP; }
    int portWebSocket() const { return m_portWebSocket; }
    QString rootFolder() const { return m_staticFiles.rootFolder(); }
    const ServerLimits& limits() const { return m_limits; }
    AccessPolicy& accessPolicy() { return m_policy; }
    int clientCount() const { return int(m_clients.size()); }
    // What the transport holds for peers that do not read: the HTTP
    // connections' unsent replies, and the WebSocket clients' (pongs included).
    int httpConnectionCount() const;
    // HTTP connections at work (a request arriving, a reply owed or on its
    // way out): they keep their places at the connection cap.
    int httpConnectionsAtWork() const;
    qint64 httpUnsentBytes() const;
    qint64 webSocketUnsentBytes() const;

    // Parses a message text (JSON, query or bare form) and returns the whole
    // reply object, as for a WebSocket message (or, with ReferrerBridge, for
    // the page bridge).
    QJsonObject processAnyMessage(QString message, QByteArray body, Referrer referrer = ReferrerMessage);
    // Dispatches one command; lower-cases action in place and writes it under
    // "command". The caller adds "result" and "time".
    bool processMessage(Referrer referrer, QString& action, QJsonObject& result, QByteArray body,
                        QMap<QString, QString>& args);
    // Rebuilds the name table from `commands`; a later name replaces an earlier one.
    void updateCommandReference();

    // Registered commands in registration order; filled by the registry.
    QList<HTWSCommand*> commands;

    // "yyyy.MM.dd-hh.mm.ss.zzz", local time: the "time" of every reply.
    static QString replyTime();
    static QString pleaseSpecifyCommandText();
    // The 429 refusal of a request behind too many replies still awaited.
    static QString tooManyAwaitedRepliesText();

signals:
    // A reader of the take-and-clear commands is gone for good (its
    // WebSocket connection closed): what it held back can go.
    void readerClosed(quint64 reader);

public slots:
    void onNewConnection();
    void processTextMessage(QString message);
    void processBinaryMessage(QByteArray message);
    void socketDisconnected();
    void onSslErrors(const QList<QSslError>& errors);

private:
    struct QueuedMessage
    {
        quint64 connection; // never reused, unlike a socket's address
        int id;
        QString text;
    };
    struct Client
    {
        QWebSocket* socket = nullptr;
        int queued = 0;
        qint64 queuedBytes = 0;
        bool awaitingToken = false;
        // Connected from the platform page: runs only what the page bridge lets that page run.
        bool platformPage = false;
    };

    void handleHttpRequest(const QHttpServerRequest& request, QTcpSocket* socket);
    // processMessage, telling which command ran (null for none).
    bool dispatch(Referrer referrer, QString& action, QJsonObject& result, QByteArray body,
                  QMap<QString, QString>& args, const HTWSCommand** dispatched);
    // processAnyMessage with the dispatch's draft current while the command runs.
    QJsonObject answerMessage(QString message, QByteArray body, Referrer referrer, ReplyDraft* draft);

    // WebSocket clients (htwsserver_websocket.cpp).
    void drainQueue();
    void acceptTokenMessage(quint64 id, const QString& message);
    // The WebSocket clients' places (see PlaceRanking): a newcomer gets one,
    // waits for one in arrival order, or is closed with "Too many connections".
    bool clientsFull(bool stranger) const;
    PlaceRanking::Outcome freeClientPlace(bool stranger, bool mayWait, qint64* judgedAtMs, bool sent = false);
    // A client busy in the sense of the places: messages queued or a reply awaited.
    bool clientBusy(quint64 id) const;
    void seatClients();
    void clientPlaceFreed();
    void admitClient(QWebSocket* socket, const AccessPolicy::Decision& decision);
    void dropClient(quint64 id, QWebSocketProtocol::CloseCode code, const QString& reason);
    void closeSocket(QWebSocket* socket, QWebSocketProtocol::CloseCode code, const QString& reason);
    quint64 connectionOf(const QObject* sender) const;

    // Replies (htwsserver_replies.cpp).
    // WebSocket replies from this long on are written as UTF-8 frames.
    static constexpr qsizetype LongTextBytes = 1024 * 1024;
    // Dispatches one queued WebSocket message and queues its reply.
    void answerQueuedMessage(quint64 id, QString text);
    void openWebSocketReplies(quint64 id, QWebSocket* socket);
    // The reply queue's number for an HTTP connection, opened on first use.
    quint64 httpConnection(QTcpSocket* socket);
    // Queues the reply of a command dispatched from an HTTP request (headOnly:
    // for HEAD, without the body); an answer complete at dispatch goes as
    // one piece of bytes.
    void answerHttpCommand(quint64 connection, QJsonObject result, bool ok, ReplyDraft&& draft,
                           const HTWSCommand* command, const QByteArray& allowOrigin, bool close, bool headOnly,
                           bool indented);

    ServerLimits m_limits;
    int m_portHTTP;
    int m_portWebSocket;
    StaticFiles m_staticFiles;
    AccessPolicy m_policy;
    QString m_error;
    bool m_started = false;

    struct Registered
    {
        HTWSCommand* command = nullptr;
        QJsonObject started; // {"command": its name}, the start of each of its answers
    };
    QHash<QString, Registered> m_commandsByName;
    // The entry the last dispatch found, and its name (the table holds it
    // until the table is rebuilt).
    const Registered* m_lastDispatched = nullptr;
    QString m_lastDispatchedName;
    HttpRequestServer* m_httpServer;
    GuardedTcpServer* m_tcpServer;
    QWebSocketServer* m_webSocketServer;
    WebSocketGuard* m_webSocketGuard;
    QTimer* m_queueTimer = nullptr;
    QHash<quint64, Client> m_clients;
    // Clients past their handshake waiting for a place, in arrival order.
    struct WaitingClient
    {
        QPointer<QWebSocket> socket;
        QPointer<QTcpSocket> connection;
        AccessPolicy::Decision decision;
        qint64 sinceMs = 0;
        // Every place is held by clients that may not go for a silent
        // newcomer: it waits this long for its first message (-1: it does not).
        qint64 messageDueMs = -1;
    };
    std::deque<WaitingClient> m_waitingClients;
    QTimer* m_seatTimer = nullptr;
    bool m_seatingClients = false;
    QHash<const QObject*, quint64> m_connectionIds;
    std::deque<QueuedMessage> m_messageQueue;
    int m_messageCounter = 0;
    quint64 m_nextConnectionId = 1;
    bool m_draining = false;
    ReplyQueue* m_replies;
    QHash<const QTcpSocket*, quint64> m_httpConnections;
    RepeatedAnswers m_repeatedAnswers;
    // What the HTTP guard's header filter decided for the request of this
    // socket it accepted last (reused only while it is that request's).
    struct AcceptedHead
    {
        const QTcpSocket* socket = nullptr;
        AccessPolicy::Decision decision;
    };
    AcceptedHead m_acceptedHead;
};
