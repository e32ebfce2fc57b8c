#include "httprequestserver.h"

#include <QHttpServerRequest>
#include <QTcpSocket>

HttpRequestServer::HttpRequestServer(Handler handler, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_handler(std::move(handler))
{
}

bool HttpRequestServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    m_handler(request, socket);
    return true;
}

void HttpRequestServer::missingHandler(const QHttpServerRequest&, QTcpSocket*)
{
    // Every request is handled; nothing is ever missing.
}
