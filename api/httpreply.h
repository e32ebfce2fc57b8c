#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

// One HTTP response as it goes on the wire: status, headers in order, body.
struct HttpReply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Close the connection once the reply is written.
    bool close = false;

    void addHeader(QByteArray name, QByteArray value) { headers.append({std::move(name), std::move(value)}); }

    // Status line, headers, blank line and (unless omitBody, as for HEAD) the body.
    QByteArray serialise(bool omitBody) const;

    static QByteArray reasonPhrase(int status);
    // The head serialise() writes for a command's reply: 200, JSON of
    // bodySize bytes, the allowed origin (none when empty) and
    // "Connection: close" when closing. Appended to `out`.
    static void appendJsonHead(QByteArray& out, qsizetype bodySize, QByteArrayView allowOrigin, bool close);
    // A JSON refusal {"error", "result": false, "time"} that closes the connection.
    static HttpReply refusal(int status, const QString& error);
};
