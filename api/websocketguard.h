#pragma once

#include "placeranking.h"
#include "serverlimits.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QWebSocketProtocol>

#include <functional>

class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

// The listening socket of the WebSocket port. It hands every connection to
// Qt's WebSocket server but reads the frame headers of each client first, so
// that it sees what Qt does not check or does on its own: a frame without a
// mask (RFC 6455 section 5.1: the server closes the connection), and pings,
// whose pongs Qt writes without asking (a client that pings and never reads
// piles them up). It also watches the sum of all clients' unsent bytes and
// clients that connect and never say anything (each holds one of the few
// client places), or that fall silent while others wait for a place, or
// whose message comes too slowly for any real client or not within its
// deadline, and peers on the network still to show the access token (they
// take only a few places, and only each other's). Such clients are closed
// through the server's drop callback.
//
// Lives on the main thread with the server that owns it.
class WebSocketGuard : public QTcpServer
{
    Q_OBJECT
public:
    using Drop = std::function<void(quint64 id, QWebSocketProtocol::CloseCode code, const QString& reason)>;

    WebSocketGuard(const ServerLimits& limits, QWebSocketServer* server, Drop drop, QObject* parent = nullptr);

    // A client the WebSocket server has taken up (after its handshake);
    // a stranger is a peer on the network that has still to send the token.
    void add(quint64 id, QWebSocket* socket, bool stranger = false);
    void remove(quint64 id);
    // The client sent a message: it is no silent client.
    void heard(quint64 id);
    // The stranger sent the token: it is one of the user's clients now.
    void tokenShown(quint64 id);
    int strangerCount() const;
    // Closes the silent clients past their grace time while the clients near
    // their cap, so that a client that talks finds a place.
    void makeRoom();
    // Who asks for a place at the cap.
    struct Newcomer
    {
        // Only a stranger may go for a stranger.
        bool stranger = false;
        // It may wait for a message in its grace time to be judged.
        bool mayWait = false;
        // It waits past its handshake and its first message has come: even a
        // client that has sent nothing since it connected within the grace
        // time goes for it, since it has shown to be a client that talks.
        bool sent = false;
    };
    // At the cap, the client that has given the least gives its place, as
    // PlaceRanking ranks them: a stranger, a client that has sent nothing
    // since it connected, one whose message arrives below the minimum rate
    // once it has had the grace time to show its pace, then the client
    // silent longest when silent for the idle time. Never one that is busy
    // (busy(id): replies still owed or queued) or has replies on their way
    // out, nor one whose message arrives at the minimum rate or is still in
    // its grace time, nor (unless the newcomer has sent) one that has sent
    // nothing within its grace time. For a stranger only a stranger may go.
    // False when none may.
    // A newcomer that may wait rather waits (Waits, *judgedAtMs the time to
    // ask again) than closes a client that connected within the grace time
    // or one silent for the idle time while a message in its grace time
    // will be judged. Leaves when one was closed.
    PlaceRanking::Outcome freePlace(const std::function<bool(quint64 id)>& busy, const Newcomer& newcomer,
                                    qint64* judgedAtMs = nullptr);
    // Whether a newcomer of this machine would get a place once its first
    // message came (nobody is closed for it here).
    bool placeOnceSent(const std::function<bool(quint64 id)>& busy) const;
    // A client past its handshake that waits for a place: nothing of it is
    // read (Qt's frame reader included) but a little into its socket's
    // buffer until it is added or goes. Its connection, or null.
    QTcpSocket* holdReading(QWebSocket* socket);
    // A held client that gets no place: its connection signals again, so
    // that its WebSocket sees the end of it (and goes without writing to a
    // closed connection).
    void releaseHeld(QTcpSocket* connection);

    qint64 unsentBytes() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Watched
    {
        QWebSocket* socket = nullptr;
        qint64 connectedMs = 0;
        qint64 lastHeardMs = 0; // its last message; its connection before the first
        bool heard = false;
        // A byte came since it connected (a frame's head is one).
        bool sent = false;
        // Inside a message or a frame: a client at work while it comes at a
        // real client's pace, and a slow one when it trickles.
        bool arriving = false;
        qint64 arrivalStartMs = 0;
        qint64 arrivalBytes = 0; // of what is arriving (about: what came since it began)
        bool stranger = false;
    };
    // What the guard knows of the bytes one client sends.
    struct Stream
    {
        // Qt's WebSocket drops every connection of the socket when it is done
        // with it, the guard's own included; this tells whether it still lives.
        QPointer<QTcpSocket> socket;
        quint64 id = 0; // 0 until the WebSocket server has taken the client up, and after it let go
        bool upgraded = false;
        // Past its handshake, waiting for a place (holdReading).
        bool held = false;
        // Bytes Qt had not taken at the last look; what comes on top is new.
        qint64 leftover = 0;
        QByteArray header;      // the part of a frame header seen so far
        qint64 payloadLeft = 0; // payload bytes of the current frame still to come
        // The current frame is the last of a message; a message has begun
        // (a byte of one of its frames came) and has not ended.
        bool endsMessage = false;
        bool messageOpen = false;
        // When the first byte of what is arriving came (the open message,
        // or a control frame between messages), and its bytes since.
        qint64 arrivalStartMs = 0;
        qint64 arrivalBytes = 0;
        // Pong bytes Qt owes for the pings seen since the client last took everything.
        qint64 pongDebt = 0;
    };

    void beforeRead(QTcpSocket* tcp);
    // Inside a message or a frame.
    static bool arriving(const Stream& stream);
    void afterRead(QTcpSocket* tcp);
    // Reads the frame headers among the new bytes; false when the client must go.
    bool scan(Stream& stream, const QByteArray& buffer, qint64 from, QString* reason) const;
    void dropClient(quint64 id, QWebSocketProtocol::CloseCode code, const QString& reason);
    void check();
    PlaceRanking rank(const std::function<bool(quint64 id)>& busy, bool strangersOnly, bool newcomerSent) const;
    static qint64 nowMs();

    ServerLimits m_limits;
    QWebSocketServer* m_server;
    Drop m_drop;
    QHash<quint64, Watched> m_clients;
    QHash<QTcpSocket*, Stream> m_streams;
    QTimer* m_timer;
};
