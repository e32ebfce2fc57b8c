#pragma once

#include "serverlimits.h"

#include <QHash>
#include <QObject>
#include <QWebSocketProtocol>

#include <functional>

class QTimer;
class QWebSocket;

// Watches the WebSocket clients for what the server's own reply checks do
// not see: the pongs Qt answers every ping with (a client that pings without
// reading piles them up), the sum of all clients' unsent bytes, and clients
// that connect and never say anything (each holds one of the few client
// places). It closes such clients through the server's drop callback.
//
// Lives on the main thread with the server that owns it.
class WebSocketGuard : public QObject
{
    Q_OBJECT
public:
    using Drop = std::function<void(quint64 id, QWebSocketProtocol::CloseCode code, const QString& reason)>;

    WebSocketGuard(const ServerLimits& limits, Drop drop, QObject* parent = nullptr);

    void add(quint64 id, QWebSocket* socket);
    void remove(quint64 id);
    // The client sent a message: it is no silent client.
    void heard(quint64 id);
    // Closes the silent clients past their grace time while the clients near
    // their cap, so that a client that talks finds a place.
    void makeRoom();

    qint64 unsentBytes() const;

private:
    struct Watched
    {
        QWebSocket* socket = nullptr;
        qint64 connectedMs = 0;
        bool heard = false;
        // Unsent bytes at the last look, and when they last shrank.
        qint64 lastUnsent = 0;
        qint64 lastShrinkMs = 0;
    };

    void check();
    static qint64 nowMs();

    ServerLimits m_limits;
    Drop m_drop;
    QHash<quint64, Watched> m_clients;
    QTimer* m_timer;
};
