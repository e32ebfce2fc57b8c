#pragma once

#include "applicationcontext.h"

// An application with nothing in it: no cores, no settings, no users; every
// action does nothing and fails. The base of test doubles, benchmarks and
// tools that provide only the part of the application they exercise.
class NullApplicationContext : public ApplicationContext
{
public:
    int coreCount() const override { return 0; }
    DudedeCore* core(int) const override { return nullptr; }
    void startDeviceSearch(int) override {}

    KelvoraSettings* settings() const override { return nullptr; }
    VirtualDevicesSettings* virtualDevicesSettings() const override { return nullptr; }
    QString favoriteDevice() const override { return {}; }
    void setFavoriteDevice(const QString&) override {}

    QStringList proportionalControls() const override { return {}; }
    QStringList discreteControls() const override { return {}; }
    QMap<QString, QString> controlColors() const override { return {}; }

    QString dataFolder() const override { return {}; }
    QString applicationVersion() const override { return {}; }
    int httpPort() const override { return 0; }
    int webSocketPort() const override { return 0; }
    QString currentLanguage() const override { return {}; }

    QJsonArray users() const override { return {}; }
    QJsonObject currentUser() const override { return {}; }
    bool login(const QString&, const QString&) override { return false; }
    bool registerUser(const UserRegistration&, QString*) override { return false; }
    void logout() override {}
    void clearUsers() override {}
    bool removeUser(const QString&) override { return false; }
    QJsonObject ping(const QJsonArray&) override { return {}; }
    QJsonObject pong(const QJsonArray&) override { return {}; }

    void quit(int) override {}
    bool openLink(const QUrl&) override { return false; }
    QList<ScreenDescription> screens() const override { return {}; }

    QString webFolder() const override { return {}; }
};
