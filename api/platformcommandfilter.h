#pragma once

#include <QMap>
#include <QSet>
#include <QString>

// Decides which commands the cloud platform's page may run. That page comes
// from outside the program, so it gets what it needs to show and drive a
// session (indexes, signals, spectra, devices, recordings and their listing
// and reading) and nothing that closes the program, opens links, deletes or
// writes files, changes settings, filters or montage, or manages accounts.
// The one rule for every way the page reaches the program: the window's page
// bridge asks isAllowed() for its messages, the HTTP and WebSocket servers
// ask isAllowedCommand() for requests that carry the page's origin. A
// message is taken apart by the command API's own parser (MessageText: JSON
// form, query form, bare name), so the two cannot disagree about which
// command it names. Stateless; any thread.
class PlatformCommandFilter
{
public:
    // The lower-cased command name that the command API would run for this
    // message; empty when the message names none.
    static QString commandName(const QString& message);
    // Whether the platform page may send this message; *command receives
    // the command name.
    static bool isAllowed(const QString& message, QString* command = nullptr);
    // Whether the platform page may run the command `name` (in lower case)
    // with these arguments, as the server hands them to the command.
    static bool isAllowedCommand(const QString& name, const QMap<QString, QString>& args);
    // The compact JSON reply for a refused message.
    static QString refusalReply(const QString& command);
    static const QSet<QString>& allowedCommands();
};
