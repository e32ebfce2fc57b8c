#pragma once

#include <QSet>
#include <QString>

// Decides which page messages of the cloud platform's page may reach the
// command API. That page comes from outside the program, so it gets what it
// needs to show and drive a session (indexes, signals, spectra, devices,
// recordings and their listing and reading) and nothing that closes the
// program, opens links, deletes or writes files, changes settings, filters
// or montage, or manages accounts. The message is taken apart by the
// command API's own parser (MessageText: JSON form, query form, bare name),
// so the two cannot disagree about which command a message names.
// Stateless; any thread.
class PlatformCommandFilter
{
public:
    // The lower-cased command name that the command API would run for this
    // message; empty when the message names none.
    static QString commandName(const QString& message);
    // Whether the platform page may send this message; *command receives
    // the command name.
    static bool isAllowed(const QString& message, QString* command = nullptr);
    // The compact JSON reply for a refused message.
    static QString refusalReply(const QString& command);
    static const QSet<QString>& allowedCommands();
};
