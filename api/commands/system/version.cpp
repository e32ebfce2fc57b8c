#include "version.h"

#include "applicationcontext.h"

bool Version::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    const QString version = context()->applicationVersion();
    const int port = context()->httpPort();
    const int wsPort = context()->webSocketPort();
    const QString locale = context()->currentLanguage();
    // Asked again and again (clients poll it), it is built once per change.
    if (!m_answer.isEmpty() && version == m_version && port == m_port && wsPort == m_wsPort && locale == m_locale &&
        result == m_before) {
        result = m_answer;
        return true;
    }
    m_before = result;
    result.insert(QStringLiteral("version"), version);
    result.insert(QStringLiteral("port"), port);
    // The web page served from the HTTP port opens its socket here, not on
    // a default port where another program may listen.
    result.insert(QStringLiteral("wsPort"), wsPort);
    result.insert(QStringLiteral("locale"), locale);
    m_answer = result;
    m_version = version;
    m_port = port;
    m_wsPort = wsPort;
    m_locale = locale;
    return true;
}

QString Version::getDescription() const
{
    return tr("The application's version, the HTTP and WebSocket ports of the API and the interface language");
}

QMap<QString, QString> Version::getReturnsDescriptions() const
{
    return createArgs({
        {QStringLiteral("version"), tr("Application version, such as 1.2.0")},
        {QStringLiteral("port"), tr("HTTP port of the command API")},
        {QStringLiteral("wsPort"), tr("WebSocket port of the command API")},
        {QStringLiteral("locale"), tr("Interface language code, such as en_US")},
    });
}
