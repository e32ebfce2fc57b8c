/*
 * Answers HTTP requests on a free loopback port. A path registered with setPage gets its stored
 * body and type. Any other path is looked up as a file inside the served folder, with "/" meaning
 * index.html, and is served with a type picked from its suffix; if no file is found the reply is a
 * 404. All replies, including missingHandler's 404, go through respond.
 */
#include "localwebserver.h"

#include "fileutilities.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

namespace {

// Lookup is on the lower-cased suffix, so "App.JS" gets text/javascript, while "data.bin" or
// "LICENSE" fall back to application/octet-stream.
QByteArray contentType(const QString& path)
{
    static const QHash<QString, QByteArray> types = {
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"css", "text/css"}, {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
        {"ico", "image/x-icon"}, {"txt", "text/plain; charset=utf-8"}, {"woff2", "font/woff2"}};
    return types.value(QFileInfo(path).suffix().toLower(), "application/octet-stream");
}

} // namespace

LocalWebServer::LocalWebServer(QString folder, QObject* parent) : QAbstractHttpServer(parent), m_folder(std::move(folder))
{
}

bool LocalWebServer::start()
{
    // Port 0 lets the system choose a free port; listen returns 0 on failure, so port() stays 0
    // until start succeeds.
    m_port = listen(QHostAddress::LocalHost, 0);
    return m_port != 0;
}

void LocalWebServer::setPage(const QString& path, const QByteArray& content, const QByteArray& type)
{
    m_pages.insert(path, {content, type});
    // Mirroring "/" keeps both addresses of the start page on the same override.
    if (path == QLatin1String("/"))
        m_pages.insert(QStringLiteral("/index.html"), {content, type});
}

bool LocalWebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Counted before the lookup, so 404 replies are included in requestCount.
    ++m_requests;
    const QString path = request.url().path();
    if (m_pages.contains(path)) {
        const auto& page = m_pages.value(path);
        respond(request, socket, 200, page.second, page.first);
        return true;
    }
    const QString name = path == QLatin1String("/") ? QStringLiteral("index.html") : path.mid(1);
    const QString file = FileUtilities::resolveInside(m_folder, name);
    QFile f(file);
    // An empty path from resolveInside, a folder or an unreadable file all end in 404.
    if (file.isEmpty() || !QFileInfo(file).isFile() || !f.open(QIODevice::ReadOnly)) {
        respond(request, socket, 404, "text/plain", "not found");
        return true;
    }
    respond(request, socket, 200, contentType(file), f.readAll());
    return true;
}

void LocalWebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    respond(request, socket, 404, "text/plain", "not found");
}

void LocalWebServer::respond(const QHttpServerRequest& request, QTcpSocket* socket, int status, const QByteArray& type,
                             const QByteArray& body)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(status));
    responder.writeHeader("Content-Type", type);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    // no-store makes the view fetch each page anew rather than reuse a cached copy.
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeBody(body);
}
