#include "kelvoraappcommon.h"

#include "apphelper.h"
#include "cloudaddress.h"
#include "fileutilities.h"
#include "httphelper.h"
#include "languagecontext.h"
#include "settingsfilepath.h"
#include "texthelper.h"
#include "windowssysteminfo.h"
#include "zipdownloadextractor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

KelvoraAppCommon* KelvoraAppCommon::s_instance = nullptr;

namespace {

constexpr int LanguageCodeLength = 5;

// Moves a file of an older version's layout unless the new place has one.
void moveIfOnlyInOld(const QString& oldFolder, const QString& newFolder, const QString& name)
{
    const QString from = oldFolder + name;
    const QString to = newFolder + name;
    if (QFile::exists(from) && !QFile::exists(to) && !QFile::rename(from, to))
        qDebug() << "Could not move" << name << "to the local folder";
}

} // namespace

KelvoraAppCommon::KelvoraAppCommon(bool gatherSystemInfo)
    : QObject(nullptr)
{
    if (gatherSystemInfo)
        WindowsSystemInfo::instance();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvora"));
    httpPort = DefaultHttpPort;
    s_instance = this;
}

KelvoraAppCommon::~KelvoraAppCommon()
{
    if (s_instance == this)
        s_instance = nullptr;
}

KelvoraAppCommon* KelvoraAppCommon::instance()
{
    return s_instance;
}

QString KelvoraAppCommon::versionCheckUrl()
{
    return CloudAddress::url(QStringLiteral("/repo/downloads/version.php"));
}

QString KelvoraAppCommon::updatesUrl()
{
    return CloudAddress::url(QStringLiteral("/repo/http-updates/http-updates.php"));
}

bool KelvoraAppCommon::prepareFolders()
{
    appName = QCoreApplication::applicationName();
    qDebug() << appName << "VER" << AppHelper::appVersion(true);

    dataFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') + appName
        + QLatin1Char('/');
    localFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/');

    const bool localReady = FileUtilities::createIfNotExists(localFolder);
    const bool dataReady = FileUtilities::createIfNotExists(dataFolder);
    if (dataReady)
        QDir::setCurrent(dataFolder);

    settingsFilePath = localFolder + QStringLiteral("Settings.xml");
    httpFolder = localFolder + QStringLiteral("http");

    if (QDir(dataFolder) != QDir(localFolder)) {
        moveIfOnlyInOld(dataFolder, localFolder, QStringLiteral("Settings.xml"));
        moveIfOnlyInOld(dataFolder, localFolder, QStringLiteral("VirtualDevices.xml"));
        if (QFileInfo(dataFolder + QStringLiteral("http")).isDir())
            FileUtilities::clearFolder(dataFolder + QStringLiteral("http"), true);
    }

    LanguageContext::UseFilesInRootDir = false;
    QString language = LanguageContext::systemLanguage();
    QFile settings(settingsFilePath);
    if (settings.open(QIODevice::ReadOnly)) {
        const QString stored = storedLanguage(QString::fromUtf8(settings.readAll()));
        if (!stored.isEmpty())
            language = stored;
    }
    LanguageContext::setLanguage(language);
    return localReady && dataReady;
}

QString KelvoraAppCommon::storedLanguage(const QString& settingsText)
{
    const QString tag = QStringLiteral("<Language>");
    const qsizetype at = settingsText.indexOf(tag);
    if (at <= 0)
        return QString();
    const qsizetype start = at + tag.size();
    const qsizetype end = settingsText.indexOf(QStringLiteral("</"), start);
    const QString value = end < 0 ? settingsText.mid(start) : settingsText.mid(start, end - start);
    if (value.size() != LanguageCodeLength || !value.contains(QLatin1Char('_')) || !LanguageContext::hasLanguage(value))
        return QString();
    return value;
}

void KelvoraAppCommon::reportDownloadProgress(const QString& label, qint64 received, qint64 total)
{
    if (total < 10)
        return;
    emit newLoadingMessage(label + QStringLiteral(" (") + QString::number(received * 100 / total) + QStringLiteral("%)"));
}

QString KelvoraAppCommon::shippedZipPath()
{
    return QStringLiteral(":/") + QCoreApplication::applicationName() + QStringLiteral("/http/http.zip");
}

QList<QString> KelvoraAppCommon::frontEndFoldersToClear()
{
    return {QStringLiteral("css"),    QStringLiteral("http"),  QStringLiteral("fonts"), QStringLiteral("icons"),
            QStringLiteral("images"), QStringLiteral("pages"), QStringLiteral("js")};
}

QList<QString> KelvoraAppCommon::frontEndFilesToRemove()
{
    return {QStringLiteral("index.html"), QStringLiteral("kelvora.js"), QStringLiteral("notifyObject.js"),
            QStringLiteral("favicon.ico")};
}

QList<QString> KelvoraAppCommon::requiredResourceKinds(const QString& requirementsText)
{
    QList<QString> kinds;
    for (const QString& line : requirementsText.split(QLatin1Char('\n'))) {
        const QList<QString> parts = TextHelper::splitAndTrim(line, QStringLiteral(","));
        if (!parts.isEmpty())
            kinds << parts.first();
    }
    return kinds;
}

void KelvoraAppCommon::abortUpdate()
{
    m_updateAborted = true;
    HttpHelper::abortAll();
}

void KelvoraAppCommon::updateHttp()
{
    if (m_updateAborted)
        return;
    if (httpFolder.isEmpty()) {
        qDebug() << "updateHttp: the folders are not prepared; nothing installed";
        return;
    }
    const QString name = appName.isEmpty() ? QCoreApplication::applicationName() : appName;
    const QString base = updatesUrl() + QStringLiteral("?app=") + QString::fromLatin1(QUrl::toPercentEncoding(name))
        + QLatin1Char('&');

    const QString label = QCoreApplication::translate("Generic", "Updating UI");
    emit newLoadingMessage(label);
    {
        ZipDownloadExtractor frontEnd(base, httpFolder, QString(), shippedZipPath(), frontEndFoldersToClear(),
                                      frontEndFilesToRemove());
        connect(&frontEnd, &ZipDownloadExtractor::progress, this,
                [this, label](qint64 received, qint64 total) { reportDownloadProgress(label, received, total); });
        frontEnd.run(base);
    }
    if (m_updateAborted)
        return;

    QFile requirements(httpFolder + QStringLiteral("/requirements.txt"));
    if (!requirements.open(QIODevice::ReadOnly))
        return;
    const QList<QString> kinds = requiredResourceKinds(QString::fromUtf8(requirements.readAll()));
    const QString resources = httpFolder + QStringLiteral("/resources");
    for (const QString& kind : kinds) {
        if (m_updateAborted)
            return;
        QString subFolder = kind;
        if (subFolder.startsWith(QLatin1Char('/')))
            subFolder.remove(0, 1);
        QString why;
        if (!FileUtilities::createIfNotExists(resources)
            || FileUtilities::resolveInside(resources, subFolder, &why).isEmpty()) {
            qDebug() << "updateHttp: resource kind skipped:" << why;
            continue;
        }
        const QString kindLabel =
            QCoreApplication::translate("Generic", (QStringLiteral("Updating ") + kind).toUtf8().constData());
        emit newLoadingMessage(kindLabel);
        const QString url = base + QStringLiteral("type=") + QString::fromLatin1(QUrl::toPercentEncoding(kind))
            + QLatin1Char('&');
        ZipDownloadExtractor resource(url, resources, subFolder, QString(), {}, {});
        connect(&resource, &ZipDownloadExtractor::progress, this, [this, kindLabel](qint64 received, qint64 total) {
            reportDownloadProgress(kindLabel, received, total);
        });
        resource.run(url);
    }
}
