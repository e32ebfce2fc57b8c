#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QWebSocket>

// A QWebSocket client that collects what it receives, for tests that run the
// server on the same thread (every wait spins the event loop).
class WsClient : public QObject
{
    Q_OBJECT
public:
    explicit WsClient(const QString& origin = QString());

    // Opens ws://127.0.0.1:<port>/<path>; false when the handshake fails.
    bool open(quint16 port, const QString& path = QString(), const QList<QPair<QByteArray, QByteArray>>& headers = {});
    void send(const QString& text) { socket.sendTextMessage(text); }
    // Waits until `count` text messages have arrived.
    bool waitForTexts(int count, int timeoutMs = 10000);
    bool waitForBinaries(int count, int timeoutMs = 10000);
    bool waitDisconnected(int timeoutMs = 10000);
    QJsonObject text(int i) const;

    QWebSocket socket;
    QList<QString> texts;
    QList<QByteArray> binaries;
    bool disconnected = false;
};
