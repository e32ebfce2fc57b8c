#include "startsearch.h"

#include "applicationcontext.h"

bool StartSearch::processNodeCommand(DudedeCore* core, Referrer, QJsonObject&, QMap<QString, QString>&)
{
    context()->startDeviceSearch(context()->coreIndex(core));
    return true;
}

QString StartSearch::getDescription() const
{
    return tr("Starts a search for devices on the node; the found devices are listed by 'listdevices'");
}

QMap<QString, QString> StartSearch::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("node"), tr("Index of the processing core (default 0)")}});
}

QMap<QString, QString> StartSearch::getReturnsDescriptions() const
{
    return {};
}
