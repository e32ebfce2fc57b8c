#include "stopsearch.h"

#include "dudedecore.h"

bool StopSearch::processNodeCommand(DudedeCore* core, Referrer, QJsonObject&, QMap<QString, QString>&)
{
    core->stopDeviceSearch();
    return true;
}

QString StopSearch::getDescription() const
{
    return tr("Stops the device search of the node");
}

QMap<QString, QString> StopSearch::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("node"), tr("Index of the processing core (default 0)")}});
}

QMap<QString, QString> StopSearch::getReturnsDescriptions() const
{
    return {};
}
