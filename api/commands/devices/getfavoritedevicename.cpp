#include "getfavoritedevicename.h"

#include "applicationcontext.h"

bool GetFavoriteDeviceName::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    result.insert(QStringLiteral("device"), context()->favoriteDevice());
    return true;
}

QString GetFavoriteDeviceName::getDescription() const
{
    return tr("The name of the favourite device");
}

QMap<QString, QString> GetFavoriteDeviceName::getArgumentDescriptions() const
{
    return {};
}

QMap<QString, QString> GetFavoriteDeviceName::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("device"), tr("Name of the favourite device; empty when none")}});
}
