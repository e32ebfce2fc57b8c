#pragma once

#include "dataservercommand.h"

#include <QStringList>

#include <atomic>

class HTWSServer;

// Commands that exist only in the tests, to look at the framework and the
// transport from the command's side.

// "echo": writes its arguments under "args" and, with a body, "body".
class Echo : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    bool processCommandWithBody(Referrer, QJsonObject& result, QMap<QString, QString>& args,
                                QByteArray& body) override;
    QString getDescription() const override { return QStringLiteral("echo"); }
};

// "secretecho": like echo, but its arguments hold secrets.
class SecretEcho : public Echo
{
    Q_OBJECT
public:
    using Echo::Echo;
    bool isSecret() const override { return true; }
};

// "oddvalues": NaN, infinity, and its own "result" and "time".
class OddValues : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args) override;
};

// "wait": waits "ms" milliseconds in a nested event loop (as the account
// commands do) and notes "seq" in the order the calls began and ended.
class Wait : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    static QStringList log;
};

// "blockingtext": a long member whose writer (on a reply writer thread) holds
// its thread until the test releases it or the reply is no longer wanted
// (ReplyCancel), at most 20 s; answers "n". With "file", that file is opened
// at dispatch and held by the member, as "records" "get" holds its files.
class BlockingText : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    // Lets every writer, present and future, finish (reset between tests).
    static std::atomic<bool> released;
    // Writers that stopped because their reply was no longer wanted.
    static std::atomic<int> cancelled;
    static std::atomic<int> running;
};

// "needsvalue": the required argument "value"; "needsidorsn": "id" or "sn".
class NeedsValue : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
};

class NeedsIdOrSn : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
};

// "corestate": whether the core of "node" runs a device, and its rate.
class CoreState : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    bool processCommand(Referrer, QJsonObject& result, QMap<QString, QString>& args) override;
};

// Registers all of the above in the server.
void addTestCommands(HTWSServer& server, ApplicationContext* context);
