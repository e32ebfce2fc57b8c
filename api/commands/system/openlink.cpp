#include "openlink.h"

#include "applicationcontext.h"

#include <QUrl>

bool OpenLink::processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args)
{
    const QVariant path = requiredArgumentOrError(args, this, referrer, QStringLiteral("path"), result);
    if (!path.isValid())
        return false;
    const QUrl url(path.toString(), QUrl::TolerantMode);
    // Any other scheme would let a client start programs or open local files.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty()) {
        result.insert(QStringLiteral("error"), QStringLiteral("Only http and https links with a host can be opened"));
        return false;
    }
    if (!context()->openLink(url)) {
        result.insert(QStringLiteral("error"), QStringLiteral("The link could not be opened"));
        return false;
    }
    return true;
}

QString OpenLink::getDescription() const
{
    return tr("Opens an http or https link in the desktop's browser");
}

QMap<QString, QString> OpenLink::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("path"), tr("The link, starting with http:// or https://")}});
}
