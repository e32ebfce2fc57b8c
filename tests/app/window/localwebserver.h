#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QString>

class QTcpSocket;

// Serves a copy of the web front end from a folder on 127.0.0.1 (a free
// port), as the program's own HTTP server would for the window's local view;
// single paths can be given other content (test pages). Test harness only;
// lives on the main thread.
class LocalWebServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit LocalWebServer(QString folder, QObject* parent = nullptr);

    bool start();
    quint16 port() const { return m_port; }
    // Serves `content` for the request path (for "/" also "/index.html").
    void setPage(const QString& path, const QByteArray& content, const QByteArray& contentType = "text/html");
    int requestCount() const { return m_requests; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void respond(const QHttpServerRequest& request, QTcpSocket* socket, int status, const QByteArray& type,
                 const QByteArray& body);

    QString m_folder;
    quint16 m_port = 0;
    int m_requests = 0;
    QHash<QString, QPair<QByteArray, QByteArray>> m_pages;
};
