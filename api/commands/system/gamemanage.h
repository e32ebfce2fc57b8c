#pragma once

#include "dataservercommand.h"

// "gamemanage": kept for clients that send it; it does nothing. A request with
// an HTTP body answers true, any other false.
class GameManage : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool isSecret() const override { return true; }
    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    bool processCommandWithBody(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args,
                                QByteArray& body) override;
    QString getDescription() const override;
};
