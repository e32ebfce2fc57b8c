#include "version.h"

#include "applicationcontext.h"

bool Version::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    result.insert(QStringLiteral("version"), context()->applicationVersion());
    result.insert(QStringLiteral("port"), context()->httpPort());
    result.insert(QStringLiteral("locale"), context()->currentLanguage());
    return true;
}

QString Version::getDescription() const
{
    return tr("The application's version, the HTTP port of the API and the interface language");
}

QMap<QString, QString> Version::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("version"), tr("Application version, such as 1.2.0")},
        {QStringLiteral("port"), tr("HTTP port of the command API")},
        {QStringLiteral("locale"), tr("Interface language code, such as en_US")},
    });
}
