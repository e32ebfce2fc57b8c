#include "messagetext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>

#include <optional>

namespace {

// A JSON number as a client writes it in a query: a whole number that fits
// 64 bits with every digit, any other in decimal notation with the fewest
// digits that give the same number back (as JavaScript prints it, but never
// with an exponent), so that 1e6 reads as 1000000 wherever a command takes a
// whole number and 1e20 reads as past 64 bits, not as 1.
QString numberText(const QJsonValue& value)
{
    const QVariant number = value.toVariant();
    if (number.metaType().id() == QMetaType::LongLong)
        return QString::number(number.toLongLong());
    return QString::number(value.toDouble(), 'f', QLocale::FloatingPointShortest);
}

// The text of a value a command can read; none (with `kind` named) for one it cannot.
std::optional<QString> argumentText(const QJsonValue& value, const char** kind)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return numberText(value);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        *kind = "an array";
        return std::nullopt;
    case QJsonValue::Object:
        *kind = "an object";
        return std::nullopt;
    default:
        *kind = "null";
        return std::nullopt;
    }
}

} // namespace

MessageText MessageText::parse(const QString& text)
{
    MessageText message;
    if (text.startsWith(QLatin1Char('{'))) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) {
            message.jsonError = error.errorString();
            return message;
        }
        const QJsonObject object = document.object();
        // Keys in ascending order as written, so that of two keys equal after
        // lower-casing the later one wins.
        QMap<QString, QString> refused;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key().toLower();
            if (key == QLatin1String("command")) {
                message.command = it.value().isString() ? it.value().toString() : QString();
                continue;
            }
            const char* kind = nullptr;
            if (const std::optional<QString> value = argumentText(it.value(), &kind)) {
                message.args.insert(key, *value);
                refused.remove(key);
            } else {
                message.args.remove(key);
                refused.insert(key, QStringLiteral("Argument '%1' takes a text, a number, true or false, not %2")
                                        .arg(key, QLatin1String(kind)));
            }
        }
        if (!refused.isEmpty())
            message.argumentError = refused.first();
        return message;
    }
    if (!text.contains(QLatin1Char('?'))) {
        message.command = text;
        return message;
    }
    const QStringList parts = text.split(QLatin1Char('?'));
    if (parts.size() != 2)
        return message;
    message.command = parts.at(0);
    for (const QString& item : parts.at(1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QStringList pieces = item.split(QLatin1Char('='));
        message.args.insert(pieces.at(0), pieces.size() > 1 ? pieces.at(1) : QString());
    }
    return message;
}
