#include "httpreply.h"

#include "replytime.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray HttpReply::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

QByteArray HttpReply::serialise(bool omitBody) const
{
    QByteArray out;
    out.reserve(128 + headers.size() * 48 + (omitBody ? 0 : body.size()));
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += ' ';
    out += reasonPhrase(status);
    out += "\r\n";
    for (const auto& header : headers) {
        out += header.first;
        out += ": ";
        out += header.second;
        out += "\r\n";
    }
    out += "\r\n";
    if (!omitBody)
        out += body;
    return out;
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
