#include "websocketguard.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace {

constexpr int CheckIntervalMs = 50;
// A client over its cap whose unsent bytes have not shrunk for this long is
// not reading them. Longer than a lost packet's resend on a slow link.
constexpr int StallMs = 500;

} // namespace

WebSocketGuard::WebSocketGuard(const ServerLimits& limits, Drop drop, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
    , m_drop(std::move(drop))
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(CheckIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &WebSocketGuard::check);
}

qint64 WebSocketGuard::nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

void WebSocketGuard::add(quint64 id, QWebSocket* socket)
{
    Watched watched;
    watched.socket = socket;
    watched.connectedMs = nowMs();
    watched.lastShrinkMs = watched.connectedMs;
    m_clients.insert(id, watched);
    if (!m_timer->isActive())
        m_timer->start();
}

void WebSocketGuard::remove(quint64 id)
{
    m_clients.remove(id);
    if (m_clients.isEmpty())
        m_timer->stop();
}

void WebSocketGuard::heard(quint64 id)
{
    const auto it = m_clients.find(id);
    if (it != m_clients.end())
        it->heard = true;
}

qint64 WebSocketGuard::unsentBytes() const
{
    qint64 total = 0;
    for (const Watched& w : m_clients)
        total += w.socket->bytesToWrite();
    return total;
}

void WebSocketGuard::makeRoom()
{
    if (qint64(m_clients.size()) * 4 < qint64(m_limits.maxWebSocketClients) * 3)
        return;
    const qint64 now = nowMs();
    QList<quint64> silent;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (!it->heard && now - it->connectedMs > m_limits.webSocketSilentGraceMs)
            silent.append(it.key());
    }
    for (quint64 id : std::as_const(silent)) {
        remove(id);
        m_drop(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Nothing received in time"));
    }
}

void WebSocketGuard::check()
{
    const qint64 now = nowMs();
    QList<quint64> notReading;
    QList<QPair<qint64, quint64>> backlogs; // unsent bytes, client
    qint64 total = 0;
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        Watched& w = it.value();
        // Replies and the pongs Qt sends on its own alike.
        const qint64 unsent = w.socket->bytesToWrite();
        if (unsent < w.lastUnsent || unsent == 0)
            w.lastShrinkMs = now;
        w.lastUnsent = unsent;
        // A large reply to a client that reads shrinks at every look; a
        // client that pings without reading only ever grows.
        if (unsent > m_limits.maxUnsentBytesPerClient && now - w.lastShrinkMs > StallMs) {
            notReading.append(it.key());
            continue;
        }
        total += unsent;
        if (unsent > 0)
            backlogs.append({unsent, it.key()});
    }
    if (total > m_limits.maxUnsentBytesAllClients) {
        // The largest backlogs go first, until the rest fits.
        std::sort(backlogs.begin(), backlogs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [bytes, id] : std::as_const(backlogs)) {
            if (total <= m_limits.maxUnsentBytesAllClients)
                break;
            total -= bytes;
            notReading.append(id);
        }
    }
    for (quint64 id : std::as_const(notReading)) {
        remove(id);
        m_drop(id, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Replies are not being read"));
    }
    makeRoom();
}
