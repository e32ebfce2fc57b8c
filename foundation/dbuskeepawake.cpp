/*
 * Asks the session bus's org.freedesktop.ScreenSaver service to inhibit the screensaver and keeps
 * the cookie it returns until release withdraws it. A cookie of 0 means none is held, so repeated
 * keepAwake calls do nothing once one succeeds. A missing bus or failed call is logged only the
 * first time.
 */
#include "dbuskeepawake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>

namespace {
const char* const Service = "org.freedesktop.ScreenSaver";
const char* const Path = "/org/freedesktop/ScreenSaver";
const char* const Interface = "org.freedesktop.ScreenSaver";
// Each blocking call may hold the calling thread for up to two seconds.
constexpr int CallTimeoutMs = 2000;
} // namespace

DBusKeepAwake::DBusKeepAwake(QString reason) : m_reason(std::move(reason)) {}

DBusKeepAwake::~DBusKeepAwake()
{
    release();
}

void DBusKeepAwake::keepAwake()
{
    // One inhibit lasts until it is withdrawn; the repeated requests of the
    // timer only matter when the first one failed.
    if (m_cookie != 0)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (!m_reportedUnavailable)
            qInfo() << "Keep-awake: no D-Bus session bus, the screen may go to sleep";
        m_reportedUnavailable = true;
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(Path),
                                                       QLatin1String(Interface), QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << m_reason;
    const QDBusMessage reply = bus.call(call, QDBus::Block, CallTimeoutMs);
    // An error reply, or a reply without arguments, leaves the cookie at 0, so the next keepAwake
    // tries again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (!m_reportedUnavailable)
            qInfo() << "Keep-awake: screensaver inhibit unavailable:" << reply.errorMessage();
        m_reportedUnavailable = true;
        return;
    }
    m_cookie = reply.arguments().first().toUInt();
}

void DBusKeepAwake::release()
{
    if (m_cookie == 0)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(Path),
                                                       QLatin1String(Interface), QStringLiteral("UnInhibit"));
    // The cookie is cleared whatever the reply, so a failed UnInhibit is not retried.
    call << m_cookie;
    QDBusConnection::sessionBus().call(call, QDBus::Block, CallTimeoutMs);
    m_cookie = 0;
}
