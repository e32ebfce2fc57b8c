#include "httpreply.h"

#include "replytime.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cstring>

QByteArray HttpReply::reasonPhrase(int status)
{
    switch (status) {
    case 200: return QByteArrayLiteral("OK");
    case 204: return QByteArrayLiteral("No Content");
    case 206: return QByteArrayLiteral("Partial Content");
    case 400: return QByteArrayLiteral("Bad Request");
    case 401: return QByteArrayLiteral("Unauthorized");
    case 403: return QByteArrayLiteral("Forbidden");
    case 404: return QByteArrayLiteral("Not Found");
    case 408: return QByteArrayLiteral("Request Timeout");
    case 413: return QByteArrayLiteral("Payload Too Large");
    case 429: return QByteArrayLiteral("Too Many Requests");
    case 431: return QByteArrayLiteral("Request Header Fields Too Large");
    case 500: return QByteArrayLiteral("Internal Server Error");
    case 503: return QByteArrayLiteral("Service Unavailable");
    default: return QByteArrayLiteral("Unknown");
    }
}

QByteArray HttpReply::serialise(bool omitBody) const
{
    // Measured first, then written in place: one allocation per reply.
    char statusText[12];
    char* statusStart = statusText + sizeof statusText;
    for (unsigned rest = unsigned(qAbs(status)); statusStart == statusText + sizeof statusText || rest > 0; rest /= 10)
        *--statusStart = char('0' + rest % 10);
    if (status < 0)
        *--statusStart = '-';
    const qsizetype statusLength = statusText + sizeof statusText - statusStart;
    const QByteArray reason = reasonPhrase(status);
    qsizetype size = 9 + statusLength + 1 + reason.size() + 2 + 2 + (omitBody ? 0 : body.size());
    for (const auto& header : headers)
        size += header.first.size() + 2 + header.second.size() + 2;
    QByteArray out(size, Qt::Uninitialized);
    char* to = out.data();
    const auto put = [&to](const char* data, qsizetype length) {
        std::memcpy(to, data, size_t(length));
        to += length;
    };
    put("HTTP/1.1 ", 9);
    put(statusStart, statusLength);
    put(" ", 1);
    put(reason.constData(), reason.size());
    put("\r\n", 2);
    for (const auto& header : headers) {
        put(header.first.constData(), header.first.size());
        put(": ", 2);
        put(header.second.constData(), header.second.size());
        put("\r\n", 2);
    }
    put("\r\n", 2);
    if (!omitBody)
        put(body.constData(), body.size());
    return out;
}

void HttpReply::appendJsonHead(QByteArray& out, qsizetype bodySize, QByteArrayView allowOrigin, bool close)
{
    out.append("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: ");
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, qint64(bodySize)).ptr;
    out.append(digits, end - digits);
    out.append("\r\n");
    if (!allowOrigin.isEmpty())
        out.append("Access-Control-Allow-Origin: ").append(allowOrigin).append("\r\nVary: Origin\r\n");
    if (close)
        out.append("Connection: close\r\n");
    out.append("\r\n");
}

HttpReply HttpReply::refusal(int status, const QString& error)
{
    QJsonObject object;
    object.insert(QStringLiteral("error"), error);
    object.insert(QStringLiteral("result"), false);
    object.insert(QStringLiteral("time"), replyTime());
    HttpReply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    reply.addHeader("Content-Type", "application/json; charset=UTF-8");
    reply.addHeader("Content-Length", QByteArray::number(reply.body.size()));
    reply.addHeader("Connection", "close");
    reply.close = true;
    return reply;
}
