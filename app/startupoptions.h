#pragma once

#include <QString>
#include <QStringList>

// What a run is told on its command line or in its environment, besides what
// Qt, the web engine and CloudAddress take for themselves:
//   --http-port N, --ws-port N   the command API's ports (0: any free port)
//   --no-dialogs                 nobody can answer a message box: questions
//                                and warnings go to standard error (also the
//                                environment variable KELVORA_NO_DIALOGS=1,
//                                and implied by the offscreen and minimal
//                                platforms)
// Options it does not know are left to the others.
struct StartupOptions
{
    static constexpr const char* NoDialogsVariable = "KELVORA_NO_DIALOGS";

    int httpPort = 6336;
    int webSocketPort = 1336;
    bool noDialogs = false;

    // Reads the arguments (the program name first, as QCoreApplication::
    // arguments() gives them). False with a message in *error when a port is
    // missing or not a number in 0..65535.
    static bool parse(const QStringList& arguments, StartupOptions* options, QString* error);
    // The command line's form, for the console.
    static QString usage();
};
