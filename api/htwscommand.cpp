#include "htwscommand.h"

#include "texthelper.h"

#include <cmath>

HTWSCommand::HTWSCommand(QObject* parent, HTWSCommandCategory* category)
    : QObject(parent)
    , m_category(category)
{
}

QString HTWSCommand::name() const
{
    // metaObject() is the concrete class only after construction, so the
    // name is taken on first use.
    if (m_name.isEmpty())
        m_name = QString::fromLatin1(metaObject()->className()).toLower();
    return m_name;
}

bool HTWSCommand::processCommandWithBody(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args,
                                         QByteArray& body)
{
    Q_UNUSED(body)
    return processCommand(referrer, result, args);
}

QString HTWSCommand::argumentCaseInsensitive(QMap<QString, QString>& args, QString& name, QString defaultValue)
{
    for (auto it = args.cbegin(); it != args.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return defaultValue;
}

QVariant HTWSCommand::requiredArgumentOrError(QMap<QString, QString>& args, const HTWSCommand* command,
                                              Referrer referrer, const QString& name, QJsonObject& result)
{
    const auto it = args.constFind(name);
    if (it != args.cend())
        return QVariant(it.value());

    const QString commandName = command ? command->name() : QString();
    QString text = QStringLiteral("Please specify '") + name + QStringLiteral("' as an argument") +
                   QStringLiteral(" (e.g. '") + commandName + QLatin1Char('?') + name + QStringLiteral("=XXX");
    if (referrer != ReferrerHttp) {
        text += QStringLiteral(" or {\"command\": \"") + commandName + QStringLiteral("\", \"") + name +
                QStringLiteral("\": \"XXX\"}");
    }
    text += QLatin1Char(')');
    result.insert(QStringLiteral("error"), text);
    return {};
}

QJsonValue HTWSCommand::jsonNumber(double value)
{
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(value);
}

QMap<QString, QString> HTWSCommand::createArgs(QList<ArgumentInfo>&& list)
{
    QMap<QString, QString> map;
    for (ArgumentInfo& info : list)
        map.insert(std::move(info.name), std::move(info.description));
    return map;
}

QVariant HTWSCommand::getAnyArgumentOrErrorIfNeeded(QList<QString> names, QString& usedName, QJsonObject& result,
                                                    QMap<QString, QString>& args)
{
    for (const QString& name : names) {
        const auto it = args.constFind(name);
        if (it != args.cend()) {
            usedName = name;
            return QVariant(it.value());
        }
    }
    result.insert(QStringLiteral("error"), QStringLiteral("Please specify any of ") +
                                               TextHelper::join(names, QStringLiteral(" or "), QStringLiteral("'"),
                                                                QStringLiteral("'")) +
                                               QStringLiteral(" as an argument"));
    return {};
}
