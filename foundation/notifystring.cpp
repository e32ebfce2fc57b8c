/*
 * Holds a string and emits changedValue() with the new value on each set.
 */
#include "notifystring.h"

NotifyString::NotifyString(QString value, QObject* parent) : QObject(parent), m_value(std::move(value)) {}

void NotifyString::setValue(QString value)
{
    m_value = value;
    emit changedValue(value);
}
