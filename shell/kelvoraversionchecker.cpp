#include "kelvoraversionchecker.h"

#include "versionchecker.h"

KelvoraVersionChecker::KelvoraVersionChecker(QString url, QObject* parent) : QObject(parent)
{
    VersionInfo::registerMetaType();
    m_connections << connect(VersionChecker::Instance(), &VersionChecker::versionFound, this,
                             [this](VersionInfo info) {
                                 m_last = info;
                                 emit foundNewVersion(info);
                             },
                             Qt::QueuedConnection);
    if (!url.isEmpty())
        VersionChecker::setCheckUrl(url);
}

void KelvoraVersionChecker::enableCheckTimer(bool enable, int timeSeconds)
{
    VersionChecker::StartChecking(enable, timeSeconds);
}
