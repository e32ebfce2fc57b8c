// The command server's memory under hostile peers: a ping flood whose pongs
// are never read, 6000 pipelined GETs whose replies are never read, 400
// connections that send their bodies a byte at a time, and 8 peers that each
// ask for a 5 MB and then a 200 MB recording ("records" "get") and read none. Each form runs against
// an in-process server with the limits the product runs with ("capped") and,
// in the same run, with those limits lifted ("uncapped", what the server did
// before it had them); the two alternate and each figure is the median of the
// runs. Figures: the server's own count of bytes it holds for the peers
// (unsent replies and pongs), this process's resident memory growth, and
// for slow bodies how many of them still hold a place and how soon a fresh
// client is answered (-1 ms: it was turned away). Prints "name value unit" lines; KV_BENCH_HOSTILE_RUNS
// sets the runs per side (default 3), KV_BENCH_HOSTILE_FORM the one form to
// run (ping_flood, unread_gets, slow_bodies, unread_big_replies).
#include "kelvoradataserver.h"
#include "nullapplicationcontext.h"
#include "processmemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

class BenchContext : public NullApplicationContext
{
public:
    QString dataFolder() const override { return data; }
    QString data;
    QString applicationVersion() const override { return QStringLiteral("1.2.0"); }
    QString currentLanguage() const override { return QStringLiteral("en_US"); }
};

struct Figures
{
    double heldMiB = 0;   // most the server held for the peers
    double rssMiB = 0;    // resident memory growth over the form
    double remaining = 0; // slow bodies still holding a place at the end
    double servedMs = -1; // a fresh client's answer time while they try (-1: not served)
};

double residentMiB()
{
    return double(ProcessMemory::residentBytes()) / (1024.0 * 1024.0);
}

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

ServerLimits uncapped()
{
    ServerLimits limits;
    const qint64 huge = 1ll << 40;
    limits.maxUnsentBytesPerHttpConnection = huge;
    limits.maxUnsentBytesPerClient = huge;
    limits.maxUnsentBytesAllClients = huge;
    limits.maxQueuedBytesPerClient = huge;
    limits.httpRequestTimeoutMs = 1 << 30;
    limits.httpIdleTimeoutMs = 1 << 30;
    limits.maxReplyBytesAllConnections = huge;
    limits.unreadReplyTimeoutMs = 1 << 30;
    limits.maxAwaitedRepliesPerHttpConnection = 1 << 30;
    return limits;
}

// A peer that takes nothing off the wire.
std::unique_ptr<QTcpSocket> deafPeer(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->setReadBufferSize(1);
    socket->connectToHost(QHostAddress::LocalHost, port);
    socket->waitForConnected(5000);
    return socket;
}

QByteArray pingFrame()
{
    QByteArray frame;
    frame.append(char(0x89)).append(char(0x80 | 125));
    frame.append("\x01\x02\x03\x04", 4);
    frame.append(QByteArray(125, 'p'));
    return frame;
}

Figures pingFlood(BenchContext& context, const ServerLimits& limits)
{
    KelvoraDataServer server(&context, 0, 0, QString(), nullptr, limits);
    server.start();
    const double rssBefore = residentMiB();
    auto peer = deafPeer(quint16(server.portWebSocket()));
    peer->write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.portWebSocket()) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n");
    spin(200);
    QByteArray burst;
    const QByteArray ping = pingFrame();
    for (int i = 0; i < 1000; ++i)
        burst += ping;
    Figures f;
    // Two million pings at most, as fast as the server reads them.
    QElapsedTimer clock;
    clock.start();
    for (int sent = 0; sent < 2000 && peer->state() == QAbstractSocket::ConnectedState && clock.elapsed() < 20000;) {
        if (peer->bytesToWrite() < 4 * burst.size()) {
            peer->write(burst);
            ++sent;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        f.heldMiB = std::max(f.heldMiB, double(server.webSocketUnsentBytes()) / (1024.0 * 1024.0));
    }
    f.rssMiB = residentMiB() - rssBefore;
    return f;
}

Figures unreadGets(BenchContext& context, const ServerLimits& limits, const QString& web)
{
    KelvoraDataServer server(&context, 0, 0, web, nullptr, limits);
    server.start();
    const double rssBefore = residentMiB();
    auto peer = deafPeer(quint16(server.portHTTP()));
    const QByteArray request = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.portHTTP()) +
                               "\r\n\r\n";
    Figures f;
    QElapsedTimer clock;
    clock.start();
    for (int sent = 0; sent < 6000 && peer->state() == QAbstractSocket::ConnectedState && clock.elapsed() < 20000;) {
        if (peer->bytesToWrite() < 16 * request.size()) {
            peer->write(request);
            ++sent;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        f.heldMiB = std::max(f.heldMiB, double(server.httpUnsentBytes()) / (1024.0 * 1024.0));
    }
    spin(500);
    f.heldMiB = std::max(f.heldMiB, double(server.httpUnsentBytes()) / (1024.0 * 1024.0));
    f.rssMiB = residentMiB() - rssBefore;
    return f;
}

Figures slowBodies(BenchContext& context, ServerLimits limits)
{
    // Fewer places than the product's 256, so that the slow peers that get
    // through the system's accept queue within the run can take them all.
    limits.maxHttpConnections = 128;
    KelvoraDataServer server(&context, 0, 0, QString(), nullptr, limits);
    server.start();
    const double rssBefore = residentMiB();
    const quint16 port = quint16(server.portHTTP());
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 400; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        socket->write("POST /version HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                      "\r\nContent-Length: 100000\r\n\r\n");
        slow.push_back(std::move(socket));
    }
    // One body byte from each every 100 ms for six seconds (connections the
    // system's accept queue turned away at first come on its retries).
    for (int round = 0; round < 60; ++round) {
        for (auto& socket : slow) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write("b");
        }
        spin(100);
    }
    Figures f;
    f.remaining = server.httpConnectionCount();
    QTcpSocket fresh;
    QElapsedTimer clock;
    clock.start();
    fresh.connectToHost(QHostAddress::LocalHost, port);
    fresh.write("GET /version HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    QByteArray reply;
    while (clock.elapsed() < 3000 && !reply.contains("\r\n\r\n")) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        reply += fresh.readAll();
    }
    if (reply.startsWith("HTTP/1.1 200"))
        f.servedMs = double(clock.nsecsElapsed()) / 1e6;
    f.rssMiB = residentMiB() - rssBefore;
    return f;
}

// 8 peers that each ask for two recordings, 5 MB then 200 MB, and read
// nothing for 40 s (past the product's 30 s for replies that do not move).
// "remaining": connections the server still holds at the end.
Figures unreadBigReplies(BenchContext& context, const ServerLimits& limits)
{
    KelvoraDataServer server(&context, 0, 0, QString(), nullptr, limits);
    server.start();
    const double rssBefore = residentMiB();
    const quint16 port = quint16(server.portHTTP());
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(deafPeer(port));
        peers.back()->write("GET /records?action=get&path=small HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                            + "\r\n\r\nGET /records?action=get&path=large HTTP/1.1\r\nHost: 127.0.0.1:"
                            + QByteArray::number(port) + "\r\n\r\n");
    }
    Figures f;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 40000) {
        spin(200);
        f.rssMiB = std::max(f.rssMiB, residentMiB() - rssBefore);
        f.heldMiB = std::max(f.heldMiB, double(server.httpUnsentBytes()) / (1024.0 * 1024.0));
    }
    // Counted by the server: a peer that reads nothing does not see its end.
    f.remaining = server.httpConnectionCount();
    return f;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void report(const char* form, const char* side, const std::vector<Figures>& runs, bool slow)
{
    std::vector<double> held, rss, remaining, served;
    for (const Figures& f : runs) {
        held.push_back(f.heldMiB);
        rss.push_back(f.rssMiB);
        remaining.push_back(f.remaining);
        served.push_back(f.servedMs);
    }
    if (slow) {
        std::printf("%s_%s_places_held %.0f connections\n", form, side, median(remaining));
        std::printf("%s_%s_fresh_client_answer %.1f ms\n", form, side, median(served));
    } else {
        std::printf("%s_%s_server_held %.1f MiB\n", form, side, median(held));
    }
    std::printf("%s_%s_rss_growth %.1f MiB\n", form, side, median(rss));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = std::max(1, qEnvironmentVariableIntValue("KV_BENCH_HOSTILE_RUNS") ?: 3);
    BenchContext context;
    QTemporaryDir web;
    QFile big(web.filePath(QStringLiteral("big.bin")));
    if (!big.open(QIODevice::WriteOnly) || big.write(QByteArray(128 * 1024, 'z')) != 128 * 1024)
        return 1;
    big.close();

    ServerLimits capped;
    // The product's request deadline is a minute; two seconds show the same within the run.
    capped.httpRequestTimeoutMs = 2000;
    const ServerLimits lifted = uncapped();

    // KV_BENCH_HOSTILE_FORM names the one form to run (all by default).
    const QByteArray only = qgetenv("KV_BENCH_HOSTILE_FORM");
    const auto wanted = [&only](const char* form) { return only.isEmpty() || only == form; };
    std::vector<Figures> ours, reference;
    for (int i = 0; i < runs && wanted("ping_flood"); ++i) {
        reference.push_back(pingFlood(context, lifted));
        ours.push_back(pingFlood(context, capped));
    }
    if (wanted("ping_flood")) {
        report("ping_flood", "uncapped", reference, false);
        report("ping_flood", "capped", ours, false);
    }

    ours.clear();
    reference.clear();
    for (int i = 0; i < runs && wanted("unread_gets"); ++i) {
        reference.push_back(unreadGets(context, lifted, web.path()));
        ours.push_back(unreadGets(context, capped, web.path()));
    }
    if (wanted("unread_gets")) {
        report("unread_gets", "uncapped", reference, false);
        report("unread_gets", "capped", ours, false);
    }

    ours.clear();
    reference.clear();
    for (int i = 0; i < runs && wanted("slow_bodies"); ++i) {
        reference.push_back(slowBodies(context, lifted));
        ours.push_back(slowBodies(context, capped));
    }
    if (wanted("slow_bodies")) {
        report("slow_bodies", "uncapped", reference, true);
        report("slow_bodies", "capped", ours, true);
    }
    if (!wanted("unread_big_replies"))
        return 0;

    // Recordings of 5 and 200 MB; one run per side (each takes 40 s).
    QTemporaryDir data;
    context.data = data.path() + QLatin1Char('/');
    for (const auto& [name, size] : {std::pair{"small.edf", 5ll << 20}, std::pair{"large.edf", 200ll << 20}}) {
        QFile file(data.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            return 1;
    }
    const Figures recordings = unreadBigReplies(context, capped);
    std::printf("unread_big_replies_capped_peers_left %.0f connections\n", recordings.remaining);
    std::printf("unread_big_replies_capped_server_held %.1f MiB\n", recordings.heldMiB);
    std::printf("unread_big_replies_capped_peak_rss_growth %.1f MiB\n", recordings.rssMiB);
    return 0;
}
