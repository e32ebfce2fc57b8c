#pragma once

#include "referrer.h"

#include <QJsonObject>
#include <QString>

class OvSettings;

// What the settings commands may touch. Secret settings (keys, account data,
// the access token: OvSettings::isSecret) are neither read nor written;
// write-protected ones (OvSettings::isWriteProtected: who the user is, which
// page gets the bridge, what the program loads and runs) are written only
// when the window's page bridge asks. Each check writes its refusal under
// "error" and returns true when it refuses.
namespace SettingsPolicy {

bool refusesRead(OvSettings* settings, const QString& name, QJsonObject& result);
bool refusesWrite(OvSettings* settings, const QString& name, Referrer referrer, QJsonObject& result);

// The longest text (in characters) a setting takes. Every change saves all
// settings on the main thread and every start reads them back, so a value is
// bounded by what the setting needs: a few KiB for names, numbers, addresses
// and paths; more for the settings that hold lists the user writes
// (RecordLabels) or index scripts (CustomAlgorithms).
qsizetype maxValueLength(const QString& name);
// Refuses a value longer than maxValueLength(name), naming the setting and the limit.
bool refusesValue(const QString& name, const QString& value, QJsonObject& result);

} // namespace SettingsPolicy
