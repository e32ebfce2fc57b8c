#include "makefavorite.h"

#include "applicationcontext.h"

bool MakeFavorite::processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const QVariant value = requiredArgumentOrError(args, this, referrer, QStringLiteral("value"), result);
    if (!value.isValid())
        return false;
    const QString name = value.toString();
    if (name.size() < 4) {
        result.insert(QStringLiteral("error"), QStringLiteral("Please provide a string of minimum 4 letters long"));
        return false;
    }
    context()->setFavoriteDevice(name);
    return true;
}

QString MakeFavorite::getDescription() const
{
    return tr("Remembers the favourite device; the application starts it when a search finds it");
}

QMap<QString, QString> MakeFavorite::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("value"), tr("Name of the device, at least 4 letters")}});
}

QMap<QString, QString> MakeFavorite::getReturnsDescriptions() const
{
    return {};
}
