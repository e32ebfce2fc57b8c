#include "versionchecker.h"

#include "apphelper.h"
#include "cloudaddress.h"
#include "httphelper.h"
#include "ntimer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace {

QString g_checkUrl;
std::function<qint64()> g_clock;

qint64 nowSeconds()
{
    return g_clock ? g_clock() : QDateTime::currentSecsSinceEpoch();
}

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

VersionChecker::VersionChecker(QObject* parent) : QObject(parent)
{
    VersionInfo::registerMetaType();
}

VersionChecker::~VersionChecker() = default;

VersionChecker* VersionChecker::Instance()
{
    static VersionChecker* const instance = new VersionChecker(nullptr);
    return instance;
}

void VersionChecker::StartChecking(bool enable, int seconds)
{
    Instance()->startChecking(enable, seconds);
}

void VersionChecker::FindNewVersionAsync()
{
    Instance()->findNewVersionAsync();
}

VersionInfo VersionChecker::LastVersion()
{
    return Instance()->lastVersion();
}

VersionInfo VersionChecker::findNewVersion(QString locale)
{
    return findNewVersion(QCoreApplication::applicationName(), AppHelper::appVersion(true), locale);
}

VersionInfo VersionChecker::findNewVersion(QString app, QString version, QString locale)
{
    const QString url = fetchUrl(app, version, locale);
    const bool ask = CloudAddress::isAllowed(QUrl(url)) && !Instance()->m_shutDown;
    const VersionInfo info = ask ? parseVersionInfo(HttpHelper::get(url)) : VersionInfo();
    Instance()->m_last = info;
    return info;
}

QString VersionChecker::fetchUrl(QString app, QString version, QString locale)
{
    return checkUrl() + QStringLiteral("?app=") + encoded(app) + QStringLiteral("&version=") + encoded(version)
        + QStringLiteral("&locale=") + encoded(locale) + QStringLiteral("&platform=") + encoded(AppHelper::OS());
}

VersionInfo VersionChecker::parseVersionInfo(QByteArray reply)
{
    VersionInfo info;
    const QJsonObject o = QJsonDocument::fromJson(reply).object();
    info.version = o.value(QLatin1String("version")).toString();
    info.link = o.value(QLatin1String("link")).toString();
    info.changelog = o.value(QLatin1String("changelog")).toString();
    info.info = o.value(QLatin1String("info")).toString();
    info.date = o.value(QLatin1String("date")).toString();
    info.critical = o.value(QLatin1String("critical")).toBool();
    info.valid = o.value(QLatin1String("valid")).toBool();
    return info;
}

void VersionChecker::setCheckUrl(const QString& url)
{
    g_checkUrl = url;
}

QString VersionChecker::checkUrl()
{
    return g_checkUrl.isEmpty() ? CloudAddress::url(QStringLiteral("/repo/version.php")) : g_checkUrl;
}

void VersionChecker::setClock(std::function<qint64()> secondsSinceEpoch)
{
    g_clock = std::move(secondsSinceEpoch);
}

void VersionChecker::startChecking(bool enable, int seconds)
{
    if (!m_timer) {
        m_timer = new NTimer(this);
        connect(m_timer, &QTimer::timeout, this, qOverload<>(&VersionChecker::findNewVersionAsync),
                Qt::QueuedConnection);
    }
    if (enable == m_enabled || m_shutDown)
        return;
    m_enabled = enable;
    if (!enable) {
        m_timer->stop();
        return;
    }
    m_timer->start(std::max(seconds, MinimumPeriodSeconds) * 1000);
    findNewVersionAsync();
}

int VersionChecker::checkIntervalMs() const
{
    return m_timer && m_timer->isActive() ? m_timer->interval() : -1;
}

void VersionChecker::findNewVersionAsync()
{
    findNewVersionAsync(QCoreApplication::applicationName(), AppHelper::appVersion(true), QLocale::system().name());
}

void VersionChecker::findNewVersionAsync(QString app, QString version, QString locale)
{
    if (!m_ready || m_shutDown)
        return;
    const qint64 now = nowSeconds();
    if (m_lastCheckSeconds != 0 && now - m_lastCheckSeconds < MinimumGapSeconds)
        return;
    m_lastCheckSeconds = now;
    m_ready = false;

    const QUrl url(fetchUrl(app, version, locale));
    if (!CloudAddress::isAllowed(url)) {
        qDebug() << "VersionChecker: the version service address is neither https nor loopback; not asked";
        QMetaObject::invokeMethod(this, [this] { publish(VersionInfo()); }, Qt::QueuedConnection);
        return;
    }
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        connect(m_manager, &QNetworkAccessManager::finished, this, &VersionChecker::onReplyFinished,
                Qt::QueuedConnection);
    }
    QNetworkRequest request(url);
    // A reply that never ends is given up, so later checks are not blocked.
    request.setTransferTimeout(HttpHelper::transferTimeout());
    m_reply = m_manager->get(request);
}

void VersionChecker::shutDown()
{
    m_shutDown = true;
    m_enabled = false;
    if (m_timer)
        m_timer->stop();
    if (m_reply)
        m_reply->abort();
}

void VersionChecker::onReplyFinished(QNetworkReply* reply)
{
    if (m_shutDown) {
        reply->deleteLater();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    VersionInfo info;
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        info = parseVersionInfo(reply->readAll());
    else
        qDebug() << "VersionChecker: check failed, network error" << int(reply->error()) << "HTTP status" << status;
    reply->deleteLater();
    publish(info);
}

void VersionChecker::publish(const VersionInfo& info)
{
    if (m_shutDown)
        return;
    m_last = info;
    m_ready = true;
    emit versionFound(info);
}
