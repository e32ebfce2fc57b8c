#pragma once

#include "versioninfo.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class NTimer;
class QNetworkAccessManager;
class QNetworkReply;

// Asks the version service whether a newer release exists, at once and then
// periodically, and publishes every answer (a failed check as an invalid
// one). The process uses one instance (Instance()); tests may make their own.
// Lives on the main thread: timer, replies and handlers all run there.
class VersionChecker : public QObject
{
    Q_OBJECT

public:
    static constexpr int MinimumPeriodSeconds = 5;
    // Asynchronous checks closer together than this are dropped.
    static constexpr qint64 MinimumGapSeconds = 5;

    explicit VersionChecker(QObject* parent = nullptr);
    ~VersionChecker() override;

    static VersionChecker* Instance();

    static void StartChecking(bool enable, int seconds);
    static void FindNewVersionAsync();
    static VersionInfo LastVersion();
    // Blocking checks (nested event loop); they store the answer as the last
    // one and emit nothing.
    static VersionInfo findNewVersion(QString locale);
    static VersionInfo findNewVersion(QString app, QString version, QString locale);

    // The check address + "?app=…&version=…&locale=…&platform=…", every
    // value percent-encoded.
    static QString fetchUrl(QString app, QString version, QString locale);
    static VersionInfo parseVersionInfo(QByteArray reply);

    // The version service's address; until one is set, the cloud's
    // "/repo/version.php".
    static void setCheckUrl(const QString& url);
    static QString checkUrl();

    // The clock of the 5-second rule, in whole seconds since the epoch;
    // nullptr puts the wall clock back.
    static void setClock(std::function<qint64()> secondsSinceEpoch);

    // Switching on starts the timer (period max(seconds, 5) s) and checks at
    // once; switching off stops the timer. Repeating the current state does
    // nothing.
    void startChecking(bool enable, int seconds);
    // With the application's name, full version and the system locale.
    void findNewVersionAsync();
    // Skipped while a request is in flight or within 5 s of the last one.
    void findNewVersionAsync(QString app, QString version, QString locale);

    // The program is stopping: the timer stops, a check in progress is
    // abandoned (its answer is not published) and no check is made any more.
    void shutDown();
    bool isShutDown() const { return m_shutDown; }

    VersionInfo lastVersion() const { return m_last; }
    bool isEnabled() const { return m_enabled; }
    bool isReady() const { return m_ready; }
    // The period of the running timer; -1 when it does not run.
    int checkIntervalMs() const;

signals:
    void versionFound(VersionInfo info);

private:
    void onReplyFinished(QNetworkReply* reply);
    void publish(const VersionInfo& info);

    NTimer* m_timer = nullptr;
    VersionInfo m_last;
    qint64 m_lastCheckSeconds = 0;
    QNetworkAccessManager* m_manager = nullptr;
    bool m_ready = true;
    bool m_enabled = false;
    bool m_shutDown = false;
    QPointer<QNetworkReply> m_reply;
};
