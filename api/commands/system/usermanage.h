#pragma once

#include "dataservercommand.h"

#include <QElapsedTimer>

// "usermanage": the local users and the cloud account, by "action": "list",
// "current", "login", "autologin", "register", "logout", "clear", "remove",
// "ping", "pong" (and "allow", which always answers false). The action is
// echoed under "action". A "login" or "register" within two seconds of the
// last accepted one of its kind answers "ERROR_TOO_FAST". Its arguments hold
// passwords, so they are never logged.
class UserManage : public DataServerCommand
{
    Q_OBJECT
public:
    // The least time between two accepted logins (or registrations).
    static constexpr qint64 MinIntervalMs = 2000;

    UserManage(ApplicationContext* context, QObject* parent = nullptr, HTWSCommandCategory* category = nullptr);

    bool isSecret() const override { return true; }
    bool processCommand(Referrer referrer, QJsonObject& result, QMap<QString, QString>& args) override;
    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

private:
    // False (after writing "ERROR_TOO_FAST") when the last accepted call of
    // this kind was less than MinIntervalMs ago; otherwise notes now.
    bool passesRateCheck(qint64& lastAcceptedMs, const char* debugText, QJsonObject& result);

    // Monotonic, so a change of the wall clock neither blocks nor frees logins.
    QElapsedTimer m_clock;
    qint64 m_lastLoginMs = -1;
    qint64 m_lastRegisterMs = -1;
};
