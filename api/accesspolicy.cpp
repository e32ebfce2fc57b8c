#include "accesspolicy.h"

#include <QUrl>

namespace {

AccessPolicy::Decision refuse(int status, const QString& error)
{
    AccessPolicy::Decision d;
    d.allowed = false;
    d.httpStatus = status;
    d.error = error;
    return d;
}

QString bearerToken(const QByteArray& authorization)
{
    const QByteArray value = authorization.trimmed();
    static const QByteArray scheme("bearer ");
    if (value.size() <= scheme.size() || !value.left(scheme.size()).toLower().startsWith(scheme))
        return {};
    return QString::fromUtf8(value.mid(scheme.size()).trimmed());
}

// "name" of "name:port" ("[::1]" of "[::1]:80"); the whole text when it has no port.
QByteArray hostWithoutPort(const QByteArray& host)
{
    const qsizetype colon = host.lastIndexOf(':');
    if (colon < 0 || colon < host.lastIndexOf(']'))
        return host;
    return host.left(colon);
}

} // namespace

QHostAddress AccessPolicy::normalised(const QHostAddress& address)
{
    // A dual-stack socket reports IPv4 peers as ::ffff:a.b.c.d.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4 && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(v4);
    return address;
}

bool AccessPolicy::isLocalPeer(const QHostAddress& peer) const
{
    if (m_isLocal)
        return m_isLocal(normalised(peer));
    // As normalised(peer).isLoopback(), without building the IPv4 address
    // a dual-stack socket reports as ::ffff:a.b.c.d.
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4 && peer.protocol() == QAbstractSocket::IPv6Protocol)
        return (v4 >> 24) == 127;
    return peer.isLoopback();
}

bool AccessPolicy::remoteAccessEnabled() const
{
    return m_token && !m_token().isEmpty();
}

bool AccessPolicy::tokenMatches(const QString& given) const
{
    const QByteArray expected = m_token ? m_token().toUtf8() : QByteArray();
    if (expected.isEmpty())
        return false;
    const QByteArray offered = given.toUtf8();
    // Every byte is looked at whatever the first difference, so the time
    // taken tells nothing about how much of a guess was right.
    unsigned char diff = offered.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < offered.size(); ++i)
        diff |= static_cast<unsigned char>(offered.at(i) ^ expected.at(i % expected.size()));
    return diff == 0;
}

QByteArray AccessPolicy::originOf(const QString& address)
{
    const QUrl url(address.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    QByteArray origin = scheme.toLatin1() + "://" + url.host(QUrl::FullyEncoded).toLower().toLatin1();
    if (url.host().contains(QLatin1Char(':')))
        origin = scheme.toLatin1() + "://[" + url.host(QUrl::FullyEncoded).toLower().toLatin1() + ']';
    const int port = url.port();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (port != -1 && port != defaultPort)
        origin += ':' + QByteArray::number(port);
    return origin;
}

bool AccessPolicy::hostNamesThisMachine(const QByteArray& host, int port) const
{
    // Compared in place: every request asks, and the answer needs no copy.
    const QByteArrayView h = QByteArrayView(host).trimmed();
    char digits[16];
    char* first = digits + sizeof digits;
    for (qint64 rest = qAbs(qint64(port)); first == digits + sizeof digits || rest > 0; rest /= 10)
        *--first = char('0' + rest % 10);
    if (port < 0)
        *--first = '-';
    const QByteArrayView portText(first, digits + sizeof digits - first);
    if (h.size() <= portText.size() || !h.endsWith(portText) || h.at(h.size() - portText.size() - 1) != ':')
        return false;
    const QByteArrayView name = h.first(h.size() - portText.size() - 1);
    return name == "127.0.0.1" || name.compare("localhost", Qt::CaseInsensitive) == 0 || name == "[::1]";
}

AccessPolicy::OriginKind AccessPolicy::originKind(const QByteArray& origin, const QByteArray& host, bool remote) const
{
    const QByteArray o = origin.trimmed().toLower();
    const QByteArray port = QByteArray::number(m_httpPort);
    // The application's own pages first: a platform page configured on one
    // of their origins does not narrow what they may run.
    if (o == "http://127.0.0.1:" + port || o == "http://localhost:" + port || o == "http://[::1]:" + port)
        return OriginKind::Own;
    // A remote peer that proved the token may use the front end it loaded
    // from this server under whatever name it reached us by.
    if (remote) {
        const QByteArray name = hostWithoutPort(host.trimmed().toLower());
        if (!name.isEmpty() && o == "http://" + name + ':' + port)
            return OriginKind::Own;
    }
    if (m_platformPage) {
        const QByteArray platform = originOf(m_platformPage());
        if (!platform.isEmpty() && o == platform)
            return OriginKind::Platform;
    }
    return OriginKind::Refused;
}

AccessPolicy::Decision AccessPolicy::check(const Request& request) const
{
    const bool local = isLocalPeer(request.peer);
    Decision decision;
    if (!local) {
        if (!remoteAccessEnabled())
            return refuse(403, QStringLiteral("Remote access is not enabled"));
        QString given = bearerToken(request.authorization);
        if (given.isEmpty())
            given = request.queryToken;
        if (given.isEmpty() && request.webSocket) {
            decision.tokenMessageNeeded = true;
        } else if (!tokenMatches(given)) {
            return refuse(401, QStringLiteral("Access token missing or wrong"));
        }
    } else {
        const int port = request.webSocket ? m_webSocketPort : m_httpPort;
        if (!hostNamesThisMachine(request.host, port))
            return refuse(403, QStringLiteral("Host not allowed"));
    }
    if (!request.origin.isEmpty()) {
        const OriginKind kind = originKind(request.origin, request.host, !local);
        if (kind == OriginKind::Refused)
            return refuse(403, QStringLiteral("Origin not allowed"));
        decision.allowOrigin = request.origin;
        decision.platformPage = kind == OriginKind::Platform;
    } else {
        decision.crossSite = fromAnotherSite(request, !local, &decision.platformPage);
    }
    decision.allowed = true;
    return decision;
}

bool AccessPolicy::fromAnotherSite(const Request& request, bool remote, bool* platformPage) const
{
    // Browsers count every port of a host as the same site, so a page on
    // another local port says "same-site": as foreign as any other site.
    const QByteArrayView site = QByteArrayView(request.fetchSite).trimmed();
    if (site.compare("cross-site", Qt::CaseInsensitive) == 0 || site.compare("same-site", Qt::CaseInsensitive) == 0)
        return true;
    if (QByteArrayView(request.referer).trimmed().isEmpty())
        return false;
    const QByteArray refererOrigin = originOf(QString::fromUtf8(request.referer));
    if (refererOrigin.isEmpty())
        return true;
    const OriginKind kind = originKind(refererOrigin, request.host, remote);
    // A browser that names no Origin but the platform page as its Referer
    // still speaks for that page.
    *platformPage = kind == OriginKind::Platform;
    return kind == OriginKind::Refused;
}

AccessPolicy::Decision AccessPolicy::crossSiteRefusal()
{
    return refuse(403, QStringLiteral("Requests from other sites may not run commands"));
}
