/*
 * Base constructor, and a default getValue that answers every name with an invalid QVariant.
 */
#include "abstractsettings.h"

AbstractSettings::AbstractSettings(QObject* parent)
    : QObject(parent)
{
}

AbstractSettings::~AbstractSettings() = default;

QVariant AbstractSettings::getValue(QString)
{
    return QVariant();
}
