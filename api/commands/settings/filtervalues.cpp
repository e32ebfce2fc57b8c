#include "filtervalues.h"

#include "dudedecore.h"
#include "htwscommand.h"

FilterValues FilterValues::of(DudedeCore* core)
{
    FilterValues values;
    core->getFilters(values.lpf, values.hpf, values.bsf, values.bsf2);
    return values;
}

void FilterValues::applyTo(DudedeCore* core) const
{
    core->setFilters(lpf, hpf, bsf, bsf2);
}

void FilterValues::writeTo(QJsonObject& result) const
{
    result.insert(QStringLiteral("LPF"), HTWSCommand::jsonNumber(lpf));
    result.insert(QStringLiteral("HPF"), HTWSCommand::jsonNumber(hpf));
    result.insert(QStringLiteral("BSF"), HTWSCommand::jsonNumber(bsf));
    result.insert(QStringLiteral("BSF2"), HTWSCommand::jsonNumber(bsf2));
}
