#include "controloptions.h"

#include "applicationcontext.h"

#include <QJsonArray>

bool ControlOptions::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    const QMap<QString, QString> colors = context()->controlColors();
    QJsonArray controls;
    const auto add = [&](const QStringList& names, const QString& type) {
        for (const QString& name : names) {
            QJsonObject item;
            item.insert(QStringLiteral("name"), name);
            item.insert(QStringLiteral("type"), type);
            item.insert(QStringLiteral("color"), colors.value(name));
            controls.append(item);
        }
    };
    add(context()->proportionalControls(), QStringLiteral("proportional"));
    add(context()->discreteControls(), QStringLiteral("discrete"));
    result.insert(QStringLiteral("controls"), controls);
    return true;
}

QString ControlOptions::getDescription() const
{
    return tr("The controls a client can display: the indexes with their types and colours");
}

QMap<QString, QString> ControlOptions::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("controls"),
                        tr("Array of {\"name\", \"type\": \"proportional\" or \"discrete\", \"color\"}")}});
}
