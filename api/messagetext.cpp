#include "messagetext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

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
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key().toLower();
            const QString value = it.value().isString() ? it.value().toString() : QString();
            if (key == QLatin1String("command")) {
                message.command = value;
                continue;
            }
            message.args.insert(key, value);
            // Whole numbers keep every digit (the variant holds a 64-bit integer), others their shortest form.
            if (it.value().isDouble())
                message.numbers.insert(key, it.value().toVariant().toString());
            else
                message.numbers.remove(key);
        }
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
