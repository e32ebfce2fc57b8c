#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>

// Who may use the API. Loopback peers are served when their Host header names
// this machine (no DNS rebinding); other peers only when remote access is
// switched on by an access token and they present it. A browser's Origin must
// be one of the application's own pages or the configured platform page; a
// request from the platform page is marked, so that it may run only what that
// page may run through the page bridge (PlatformCommandFilter).
// A browser sends no Origin on an image, link, script or form GET, so a
// request that says it comes from another site (Sec-Fetch-Site, a foreign
// Referer) without an allowed Origin may fetch files but runs no command.
//
// Plain logic, no sockets; owned by the server on the main thread.
class AccessPolicy
{
public:
    // What a request tells about its sender.
    struct Request
    {
        QHostAddress peer;
        QByteArray host;          // Host header
        QByteArray origin;        // Origin header; empty when absent
        QByteArray authorization; // Authorization header ("Bearer <token>")
        QString queryToken;       // the "access_token" query argument
        QByteArray fetchSite;     // Sec-Fetch-Site header; empty when absent
        QByteArray referer;       // Referer header; empty when absent
        bool webSocket = false;
    };

    struct Decision
    {
        bool allowed = false;
        int httpStatus = 200;
        QString error;
        // The Origin to name in Access-Control-Allow-Origin; empty when none was sent.
        QByteArray allowOrigin;
        // A remote WebSocket peer that still has to send its token as the first message.
        bool tokenMessageNeeded = false;
        // A browser request from another site without an allowed Origin: it
        // may load the front end's files but must not run a command.
        bool crossSite = false;
        // Sent by the platform page (its Origin, or without one its Referer):
        // it may run only what PlatformCommandFilter allows that page.
        bool platformPage = false;
    };

    // The query argument and first-message key that carry the token.
    static constexpr const char* TokenArgument = "access_token";

    void setHttpPort(int port) { m_httpPort = port; }
    void setWebSocketPort(int port) { m_webSocketPort = port; }
    // The configured token, read at every check; empty keeps remote access off.
    void setTokenSource(std::function<QString()> source) { m_token = std::move(source); }
    // The address of the platform page whose origin browsers may call from.
    void setPlatformPageSource(std::function<QString()> source) { m_platformPage = std::move(source); }
    // Which peers count as this machine. Tests replace it to stand a second
    // loopback address in for a remote peer.
    void setLocalPeerCheck(std::function<bool(const QHostAddress&)> check) { m_isLocal = std::move(check); }

    bool isLocalPeer(const QHostAddress& peer) const;
    // Whether any remote peer can get in at all.
    bool remoteAccessEnabled() const;
    // Compares with the configured token in constant time; false while none is configured.
    bool tokenMatches(const QString& given) const;

    Decision check(const Request& request) const;
    // The refusal of a command request that check() marked crossSite.
    static Decision crossSiteRefusal();

    // "http://host:port" of the platform page; empty when it is not an http(s) address.
    static QByteArray originOf(const QString& address);
    static QHostAddress normalised(const QHostAddress& address);

private:
    bool hostNamesThisMachine(const QByteArray& host, int port) const;
    enum class OriginKind { Refused, Own, Platform };
    OriginKind originKind(const QByteArray& origin, const QByteArray& host, bool remote) const;
    bool fromAnotherSite(const Request& request, bool remote, bool* platformPage) const;

    int m_httpPort = 0;
    int m_webSocketPort = 0;
    std::function<QString()> m_token;
    std::function<QString()> m_platformPage;
    std::function<bool(const QHostAddress&)> m_isLocal;
};
