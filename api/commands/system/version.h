#pragma once

#include "dataservercommand.h"

#include <QJsonObject>

// "version": the application's version, the API's HTTP and WebSocket ports and the interface language.
class Version : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

private:
    // The last answer and what it was built from: an unchanged answer is
    // handed out again as the same shared object.
    QJsonObject m_before;
    QJsonObject m_answer;
    QString m_version;
    int m_port = 0;
    int m_wsPort = 0;
    QString m_locale;
};
