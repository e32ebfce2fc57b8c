#include "basesetfiltercommand.h"

#include "filtervalues.h"

#include <cmath>

bool BaseSetFilterCommand::parseFilterValue(const QString& text, float* value, QJsonObject& result)
{
    bool ok = false;
    // QString's conversion is the C locale's without group separators, so
    // "1,5" is refused rather than read as 15.
    const double number = text.toDouble(&ok);
    if (!ok) {
        result.insert(QStringLiteral("error"), QStringLiteral("Could not parse '") + text + QStringLiteral("' as float"));
        return false;
    }
    // "nan" and "inf" parse; they would break every filter of the chain.
    if (!std::isfinite(number) || number < 0.0 || number > 100.0) {
        result.insert(QStringLiteral("error"), QStringLiteral("Filter value should be between 0 (off) and 100 Hz, '") +
                                                   text + QStringLiteral("' given"));
        return false;
    }
    *value = float(number);
    return true;
}

bool BaseSetFilterCommand::processNodeCommand(DudedeCore* core, Referrer referrer, QJsonObject& result,
                                              QMap<QString, QString>& args)
{
    const QVariant text = requiredArgumentOrError(args, this, referrer, QStringLiteral("value"), result);
    if (!text.isValid())
        return false;
    float value = 0.0f;
    if (!parseFilterValue(text.toString(), &value, result))
        return false;

    FilterValues filters = FilterValues::of(core);
    ownFilter(filters) = value;
    applyFilterValue(filters.lpf, filters.hpf, filters.bsf, filters.bsf2);
    filters.applyTo(core);
    return true;
}

QMap<QString, QString> BaseSetFilterCommand::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("node"), tr("Index of the processing core (default 0)")},
        {QStringLiteral("value"), tr("Frequency in Hz from 0 (off) to 100, with '.' as decimal point")},
    });
}
