#include "startupoptions.h"

namespace {

// Whether the argument at *i is the option `name` ("--name value" or
// "--name=value"): sets *found, takes the value and moves *i past it. False
// when the option is there without a value.
bool takeValue(const QStringList& arguments, qsizetype* i, const QString& name, QString* value, bool* found)
{
    const QString& argument = arguments.at(*i);
    if (argument == name) {
        *found = true;
        if (*i + 1 >= arguments.size())
            return false;
        *value = arguments.at(++*i);
        return true;
    }
    if (argument.startsWith(name + QLatin1Char('='))) {
        *found = true;
        *value = argument.mid(name.size() + 1);
        return true;
    }
    return true;
}

bool readPort(const QString& name, const QString& text, int* port, QString* error)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0 || value > 65535) {
        *error = name + QStringLiteral(" wants a port number from 0 (any free port) to 65535, not \"") + text
            + QStringLiteral("\"");
        return false;
    }
    *port = value;
    return true;
}

} // namespace

bool StartupOptions::parse(const QStringList& arguments, StartupOptions* options, QString* error)
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    options->noDialogs = qEnvironmentVariableIntValue(NoDialogsVariable) != 0
        || platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal"));

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--no-dialogs")) {
            options->noDialogs = true;
            continue;
        }
        struct PortOption
        {
            const char* name;
            int* port;
        };
        for (const PortOption& option : {PortOption{"--http-port", &options->httpPort},
                                         PortOption{"--ws-port", &options->webSocketPort}}) {
            const QString name = QLatin1String(option.name);
            QString value;
            bool found = false;
            if (!takeValue(arguments, &i, name, &value, &found)) {
                *error = name + QStringLiteral(" needs a port number");
                return false;
            }
            if (found) {
                if (!readPort(name, value, option.port, error))
                    return false;
                break;
            }
        }
    }
    return true;
}

QString StartupOptions::usage()
{
    return QStringLiteral("usage: kelvora [--http-port N] [--ws-port N] [--cloud-url URL] [--no-dialogs]");
}
