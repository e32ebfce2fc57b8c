#pragma once

#include "dataservercommand.h"

#include <QElapsedTimer>

// "usermanage": the local users and the cloud account, by "action": "list",
// "current", "login", "autologin", "register", "logout", "clear", "remove",
// "ping", "pong" (and "allow", which always answers false). The action is
// echoed under "action". A "login", "register", "ping" or "pong" within two
// seconds of the last accepted one of its kind answers "ERROR_TOO_FAST". Its
// arguments hold passwords, so they are never logged. The calls that ask
// the account service answer later when the transport can wait (the
// dispatch's ReplyDraft), so no event loop is nested meanwhile.
class UserManage : public DataServerCommand
{
    Q_OBJECT
public:
    // The least time between two accepted calls of one kind.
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
    // Through the deferred answer when the dispatch can wait.
    bool login(const QString& identifier, const QString& password);

    // Monotonic, so a change of the wall clock neither blocks nor frees logins.
    QElapsedTimer m_clock;
    qint64 m_lastLoginMs = -1;
    qint64 m_lastRegisterMs = -1;
    qint64 m_lastPingMs = -1;
    qint64 m_lastPongMs = -1;
};
