#include "cloudaddress.h"

#include "kelvorasettings.h"

#include <QDebug>
#include <QDesktopServices>
#include <QHostAddress>
#include <QPointer>
#include <QStringList>

namespace {

struct State
{
    bool overrideInitialised = false;
    QString overrideBase;
    QString configured;
    QPointer<KelvoraSettings> followed;
};

State& state()
{
    static State s;
    if (!s.overrideInitialised) {
        s.overrideInitialised = true;
        s.overrideBase = qEnvironmentVariable(CloudAddress::EnvironmentVariable).trimmed();
    }
    return s;
}

} // namespace

QString CloudAddress::base()
{
    const State& s = state();
    if (!s.overrideBase.isEmpty())
        return s.overrideBase;
    if (!s.configured.trimmed().isEmpty())
        return s.configured.trimmed();
    return QString::fromLatin1(DefaultBase);
}

QString CloudAddress::url(const QString& path)
{
    QString b = base();
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return b + path;
}

void CloudAddress::setOverride(const QString& base)
{
    State& s = state();
    s.overrideBase = base.trimmed();
}

QString CloudAddress::overrideBase()
{
    return state().overrideBase;
}

bool CloudAddress::applyCommandLine(const QStringList& arguments)
{
    const QString option = QString::fromLatin1(CommandLineOption);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        QString value;
        if (arg == option && i + 1 < arguments.size())
            value = arguments.at(i + 1);
        else if (arg.startsWith(option + QLatin1Char('=')))
            value = arg.mid(option.size() + 1);
        else
            continue;
        if (value.trimmed().isEmpty())
            return false;
        setOverride(value);
        return true;
    }
    return false;
}

void CloudAddress::follow(KelvoraSettings* settings)
{
    State& s = state();
    if (!settings || s.followed == settings)
        return;
    s.followed = settings;
    s.configured = settings->getCloudServiceUrl();
    QObject::connect(settings, &KelvoraSettings::changedCloudServiceUrl, settings, [settings](QString value) {
        State& st = state();
        if (st.followed == settings)
            st.configured = value;
    });
}

bool CloudAddress::isAllowed(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool CloudAddress::isCloudLink(const QUrl& link)
{
    const QUrl cloud(base());
    return link.isValid() && link.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && !link.host().isEmpty() && link.host().compare(cloud.host(), Qt::CaseInsensitive) == 0;
}

bool CloudAddress::openCloudLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!isCloudLink(url)) {
        qDebug() << "CloudAddress: a link from the cloud was not opened: it is not https on the cloud's host";
        return false;
    }
    return QDesktopServices::openUrl(url);
}
