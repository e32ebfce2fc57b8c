#include "compactjson.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {

// Printable ASCII only: QJsonDocument writes it as it is, bar the two
// characters it escapes with a backslash. False for anything else.
bool appendString(QByteArray& out, const QString& text)
{
    out += '"';
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || u > 0x7e)
            return false;
        if (u == '"' || u == '\\')
            out += '\\';
        out += char(u);
    }
    out += '"';
    return true;
}

bool appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        out += "null";
        return true;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    case QJsonValue::String:
        return appendString(out, value.toString());
    case QJsonValue::Double: {
        // Whole numbers stored as integers and numbers stored as doubles are
        // written differently, as QJsonDocument writes them.
        const QCborValue number = QCborValue::fromJsonValue(value);
        if (number.isInteger()) {
            out += QByteArray::number(number.toInteger());
        } else {
            const double d = number.toDouble();
            if (qIsFinite(d))
                out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
            else
                out += "null";
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace

QByteArray compactJson(const QJsonObject& object)
{
    QByteArray out;
    out.reserve(128);
    out += '{';
    bool first = true;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!first)
            out += ',';
        first = false;
        if (!appendString(out, it.key()))
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        out += ':';
        if (!appendValue(out, it.value()))
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    out += '}';
    return out;
}
