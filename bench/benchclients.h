#pragma once

// WebSocket clients for the load benchmarks, each living on a thread of the
// benchmark's choosing (never the server's).
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <atomic>
#include <deque>
#include <vector>

namespace benchclients {

constexpr int GrabIntervalMs = 30;
constexpr int BciIntervalMs = 100;

// One front-end-like client on the clients' thread.
class Poller : public QObject
{
public:
    Poller(quint16 port, const QElapsedTimer* clock, int index) : m_clock(clock), m_offsetMs(index * 7 % GrabIntervalMs)
    {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString&) {
            if (m_sent.empty())
                return;
            if (phase >= 0)
                ms[phase].push_back(double(m_clock->nsecsElapsed() - m_sent.front()) / 1e6);
            m_sent.pop_front();
        });
        connect(&m_socket, &QWebSocket::connected, this, [this] { connected = true; });
        connect(&m_socket, &QWebSocket::disconnected, this, [this] { lost = true; });
        m_grab.setInterval(GrabIntervalMs);
        m_bci.setInterval(BciIntervalMs);
        connect(&m_grab, &QTimer::timeout, this, [this] { send(R"({"command":"grabFilteredData"})"); });
        connect(&m_bci, &QTimer::timeout, this, [this] { send(R"({"command":"bci"})"); });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    }
    void start()
    {
        QTimer::singleShot(m_offsetMs, this, [this] {
            m_grab.start();
            m_bci.start();
        });
    }
    void stop()
    {
        m_grab.stop();
        m_bci.stop();
    }
    int phase = -1;
    std::vector<double> ms[2];
    bool connected = false;
    bool lost = false;

private:
    void send(const char* text)
    {
        m_sent.push_back(m_clock->nsecsElapsed());
        m_socket.sendTextMessage(QString::fromLatin1(text));
    }
    const QElapsedTimer* m_clock;
    QWebSocket m_socket;
    QTimer m_grab;
    QTimer m_bci;
    std::deque<qint64> m_sent;
    int m_offsetMs;
};

// A client that asks for one big reply and notes when it came and how long it was.
class BigAsker : public QObject
{
public:
    BigAsker(quint16 port, const QElapsedTimer* clock) : m_clock(clock)
    {
        m_socket.setMaxAllowedIncomingMessageSize(quint64(2) << 30);
        m_socket.setMaxAllowedIncomingFrameSize(quint64(2) << 30);
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            replyMs = double(m_clock->nsecsElapsed() - m_sentNs) / 1e6;
            replyBytes = text.size();
            ok = text.contains(QLatin1String("\"result\":true"));
            answered = true; // last: the main thread reads it without a lock
        });
        connect(&m_socket, &QWebSocket::connected, this, [this] { connected = true; });
        connect(&m_socket, &QWebSocket::disconnected, this, [this] { lost = true; });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    }
    void ask(const QString& text)
    {
        answered = false;
        m_sentNs = m_clock->nsecsElapsed();
        m_socket.sendTextMessage(text);
    }
    bool connected = false;
    bool lost = false;
    std::atomic<bool> answered{false};
    bool ok = false;
    double replyMs = 0.0;
    qsizetype replyBytes = 0;

private:
    const QElapsedTimer* m_clock;
    QWebSocket m_socket;
    qint64 m_sentNs = 0;
};

} // namespace benchclients
