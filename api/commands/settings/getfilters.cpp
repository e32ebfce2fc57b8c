#include "getfilters.h"

#include "filtervalues.h"

bool GetFilters::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    FilterValues::of(core).writeTo(result);
    return true;
}

QString GetFilters::getDescription() const
{
    return tr("The filter frequencies of the node");
}

QMap<QString, QString> GetFilters::getArgumentDescriptions() const
{
    return createArgs({{QStringLiteral("node"), tr("Index of the processing core (default 0)")}});
}

QMap<QString, QString> GetFilters::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("LPF"), tr("Low-pass frequency in Hz (0: off)")},
        {QStringLiteral("HPF"), tr("High-pass frequency in Hz (0: off)")},
        {QStringLiteral("BSF"), tr("Band-stop frequency in Hz (0: off)")},
        {QStringLiteral("BSF2"), tr("Second band-stop frequency in Hz (0: off)")},
    });
}
