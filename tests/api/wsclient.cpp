#include "wsclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QUrl>

namespace {

template <typename Done>
bool spinUntil(Done done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

WsClient::WsClient(const QString& origin)
    : socket(origin)
{
    connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString& t) { texts << t; });
    connect(&socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& b) { binaries << b; });
    connect(&socket, &QWebSocket::disconnected, this, [this] { disconnected = true; });
}

bool WsClient::open(quint16 port, const QString& path, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/%2").arg(port).arg(path)));
    for (const auto& header : headers)
        request.setRawHeader(header.first, header.second);
    socket.open(request);
    spinUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || disconnected; }, 10000);
    // A refused connection may be closed right after the handshake: give it a moment.
    if (socket.state() == QAbstractSocket::ConnectedState)
        spinUntil([this] { return disconnected; }, 100);
    return socket.state() == QAbstractSocket::ConnectedState;
}

bool WsClient::waitForTexts(int count, int timeoutMs)
{
    return spinUntil([this, count] { return texts.size() >= count; }, timeoutMs);
}

bool WsClient::waitForBinaries(int count, int timeoutMs)
{
    return spinUntil([this, count] { return binaries.size() >= count; }, timeoutMs);
}

bool WsClient::waitDisconnected(int timeoutMs)
{
    return spinUntil([this] { return disconnected; }, timeoutMs);
}

QJsonObject WsClient::text(int i) const
{
    return QJsonDocument::fromJson(texts.value(i).toUtf8()).object();
}
