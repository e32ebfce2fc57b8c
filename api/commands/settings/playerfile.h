#pragma once

#include <QString>

// The EDF player's file (the virtual devices' setting "EDFPath"), which must
// lie inside the data folder. Clients name it relative to that folder, as
// every answer names files; the setting itself may hold an absolute path.
namespace PlayerFile {

// What the setting holds as clients are given it: a path inside the data
// folder relative to it; one outside relative to it too ("../x.edf"), never
// with the machine's folders in it; a relative or empty value as it is.
QString nameForClients(const QString& dataFolder, const QString& stored);

// The path to store for what a client gives: a relative name resolved inside
// the data folder, an absolute path only when it leads inside it (through
// the folder as named or where its links lead), the empty text as it is
// (no file). Empty with the reason in `error` when refused: the reasons of
// FileUtilities::resolveInside, and "the file lies outside it" for an
// absolute path elsewhere.
QString resolve(const QString& dataFolder, const QString& value, QString* error);

} // namespace PlayerFile
