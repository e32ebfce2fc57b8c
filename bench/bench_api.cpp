// The command API under load. HTTP: "version" requests per second and p50/p99
// latency at 1, 10 and 100 keep-alive connections, measured by wrk against
// our server and, in the same run, against a bare QHttpServer route that
// returns the same bytes (the ratio is the framework's cost; medians of
// KV_BENCH_API_ROUNDS alternating rounds, default 5, each run
// KV_BENCH_API_SECONDS long, default 3; the goal is 0.95x at every load,
// printed with "holds" or "MISSED"). WebSocket:
// round-trip time of a command (it waits for the 30 ms queue tick) against
// the binary echo (answered at once), and pipelined command throughput in
// batches of 500.
// Prints "name value unit" lines.
#include "kelvoradataserver.h"
#include "nullapplicationcontext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>

namespace {

// The application as "version" needs it; nothing else is asked for.
class BenchContext : public NullApplicationContext
{
public:
    int port = 0;
    QString applicationVersion() const override { return QStringLiteral("1.2.0"); }
    int httpPort() const override { return port; }
    QString currentLanguage() const override { return QStringLiteral("en_US"); }
};

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct WrkFigures
{
    bool ok = false;
    double requestsPerSecond = 0;
    // This process's CPU time per request served: steadier than the rate on
    // a machine that other work shares.
    double cpuUsPerRequest = 0;
    double p50Us = 0;
    double p99Us = 0;
    QString problem;
};

double toMicroseconds(double value, const QString& unit)
{
    if (unit == QLatin1String("ms"))
        return value * 1e3;
    if (unit == QLatin1String("s"))
        return value * 1e6;
    return value;
}

// Runs wrk while this thread keeps serving (both servers live on it).
WrkFigures runWrk(quint16 port, int connections, int seconds)
{
    QProcess wrk;
    QEventLoop loop;
    QObject::connect(&wrk, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&wrk, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    const double cpuBefore = cpuSeconds();
    wrk.start(QStringLiteral("wrk"),
              {QStringLiteral("-t%1").arg(std::min(connections, 4)), QStringLiteral("-c%1").arg(connections),
               QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"),
               QStringLiteral("http://127.0.0.1:%1/version").arg(port)});
    loop.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    WrkFigures figures;
    if (wrk.error() == QProcess::FailedToStart) {
        figures.problem = QStringLiteral("wrk not found (scripts/deps.sh installs it)");
        return figures;
    }
    const QString out = QString::fromLocal8Bit(wrk.readAllStandardOutput());
    static const QRegularExpression rps(QStringLiteral(R"(Requests/sec:\s+([\d.]+))"));
    static const QRegularExpression percentile(QStringLiteral(R"(^\s*(50|99)%\s+([\d.]+)(us|ms|s)\s*$)"),
                                               QRegularExpression::MultilineOption);
    const auto r = rps.match(out);
    if (!r.hasMatch()) {
        figures.problem = out.simplified();
        return figures;
    }
    figures.requestsPerSecond = r.captured(1).toDouble();
    static const QRegularExpression total(QStringLiteral(R"((\d+) requests in)"));
    const double requests = total.match(out).captured(1).toDouble();
    figures.cpuUsPerRequest = requests > 0 ? cpu * 1e6 / requests : 0;
    for (auto it = percentile.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        const double us = toMicroseconds(m.captured(2).toDouble(), m.captured(3));
        (m.captured(1) == QLatin1String("50") ? figures.p50Us : figures.p99Us) = us;
    }
    if (out.contains(QLatin1String("Non-2xx")) || out.contains(QLatin1String("Socket errors")))
        figures.problem = out.simplified();
    figures.ok = figures.problem.isEmpty();
    return figures;
}

struct WebSocketFigures
{
    bool ok = false;
    QList<double> commandRttMs;
    QList<double> echoRttMs;
    double pipelinedPerSecond = 0;
};

// A client on its own thread, so that its waits never stall the server.
WebSocketFigures measureWebSocket(quint16 port, int roundTrips, int pipelined)
{
    WebSocketFigures figures;
    QWebSocket socket;
    QEventLoop loop;
    int texts = 0;
    int binaries = 0;
    int wanted = 0;
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, [&](const QString&) {
        if (++texts >= wanted)
            loop.quit();
    });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &loop, [&](const QByteArray&) {
        if (++binaries >= wanted)
            loop.quit();
    });
    const auto wait = [&] {
        guard.start(30000);
        loop.exec();
        guard.stop();
        return !timedOut;
    };
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    if (!wait() || socket.state() != QAbstractSocket::ConnectedState)
        return figures;

    QElapsedTimer clock;
    for (int i = 0; i < roundTrips; ++i) {
        wanted = texts + 1;
        clock.start();
        socket.sendTextMessage(QStringLiteral("version"));
        if (!wait())
            return figures;
        figures.commandRttMs << double(clock.nsecsElapsed()) / 1e6;
    }
    const QByteArray payload(64, 'x');
    for (int i = 0; i < roundTrips; ++i) {
        wanted = binaries + 1;
        clock.start();
        socket.sendBinaryMessage(payload);
        if (!wait())
            return figures;
        figures.echoRttMs << double(clock.nsecsElapsed()) / 1e6;
    }
    // Batches stay below the server's cap of queued messages per client
    // (a client beyond it is closed).
    const int batch = 500;
    clock.start();
    for (int sent = 0; sent < pipelined; sent += batch) {
        wanted = texts + batch;
        for (int i = 0; i < batch; ++i)
            socket.sendTextMessage(QStringLiteral("version"));
        if (!wait())
            return figures;
    }
    figures.pipelinedPerSecond = pipelined / (double(clock.nsecsElapsed()) / 1e9);
    socket.close();
    figures.ok = true;
    return figures;
}

double percentileOf(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype index = std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size())));
    return values.at(index);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int seconds = qEnvironmentVariableIsSet("KV_BENCH_API_SECONDS")
                            ? qEnvironmentVariableIntValue("KV_BENCH_API_SECONDS")
                            : 3;

    BenchContext context;
    KelvoraDataServer server(&context, 0, 0, QString());
    if (!server.start()) {
        std::printf("api_server_error 1 flag\n");
        return 1;
    }
    context.port = server.portHTTP();

    // The reference answers with the very bytes our server sends for "version".
    const QByteArray body = server.processManualMessage(QStringLiteral("version")).toUtf8();
    QHttpServer bare;
    bare.route(QStringLiteral("/version"), [body]() {
        return QHttpServerResponse(QByteArrayLiteral("application/json; charset=UTF-8"), body);
    });
    // On all interfaces like ours, so that only the framework differs.
    const quint16 barePort = bare.listen(QHostAddress::Any, 0);

    // The goal: at least this share of the bare route's rate at every load.
    constexpr double GoalRatio = 0.95;
    const int rounds = qEnvironmentVariableIsSet("KV_BENCH_API_ROUNDS")
                           ? qMax(1, qEnvironmentVariableIntValue("KV_BENCH_API_ROUNDS"))
                           : 5;
    for (int connections : {1, 10, 100}) {
        // Alternating runs, each round's first server taking turns: other
        // load on the machine then hits both servers alike.
        QList<WrkFigures> ours;
        QList<WrkFigures> reference;
        QString problem;
        for (int round = 0; round < rounds && problem.isEmpty(); ++round) {
            for (int leg = 0; leg < 2; ++leg) {
                const bool oursNow = (leg == 0) == (round % 2 == 0);
                const WrkFigures f = runWrk(oursNow ? quint16(server.portHTTP()) : barePort, connections, seconds);
                if (!f.ok) {
                    problem = f.problem;
                    break;
                }
                (oursNow ? ours : reference).append(f);
            }
        }
        if (!problem.isEmpty()) {
            std::printf("api_http_c%d_error 1 flag\n", connections);
            std::fprintf(stderr, "%s\n", qPrintable(problem));
            continue;
        }
        const auto median = [](const QList<WrkFigures>& runs, double WrkFigures::*field) {
            QList<double> values;
            for (const WrkFigures& f : runs)
                values.append(f.*field);
            std::sort(values.begin(), values.end());
            const qsizetype n = values.size();
            return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
        };
        const auto best = [](const QList<WrkFigures>& runs) {
            double b = 0;
            for (const WrkFigures& f : runs)
                b = std::max(b, f.requestsPerSecond);
            return b;
        };
        const double oursRps = median(ours, &WrkFigures::requestsPerSecond);
        const double bareRps = median(reference, &WrkFigures::requestsPerSecond);
        std::printf("api_http_version_c%d_rps %.0f req/s (median of %d; best %.0f)\n", connections, oursRps, rounds,
                    best(ours));
        std::printf("api_http_version_c%d_p50 %.1f us\n", connections, median(ours, &WrkFigures::p50Us));
        std::printf("api_http_version_c%d_p99 %.1f us\n", connections, median(ours, &WrkFigures::p99Us));
        std::printf("api_http_version_c%d_cpu %.1f us/request\n", connections,
                    median(ours, &WrkFigures::cpuUsPerRequest));
        std::printf("bare_qhttpserver_c%d_rps %.0f req/s (median of %d; best %.0f)\n", connections, bareRps, rounds,
                    best(reference));
        std::printf("bare_qhttpserver_c%d_p50 %.1f us\n", connections, median(reference, &WrkFigures::p50Us));
        std::printf("bare_qhttpserver_c%d_p99 %.1f us\n", connections, median(reference, &WrkFigures::p99Us));
        std::printf("bare_qhttpserver_c%d_cpu %.1f us/request\n", connections,
                    median(reference, &WrkFigures::cpuUsPerRequest));
        // Each round's pair ran back to back, so their ratio shares that moment's load.
        QList<double> ratios;
        for (qsizetype i = 0; i < ours.size(); ++i)
            ratios.append(ours.at(i).requestsPerSecond / reference.at(i).requestsPerSecond);
        std::sort(ratios.begin(), ratios.end());
        const double ratio = oursRps / bareRps;
        std::printf("api_vs_bare_c%d_rps_ratio %.3f x (medians; rounds %.2f-%.2f; %s; goal >= %.2f: %s)\n",
                    connections, ratio, ratios.first(), ratios.last(),
                    ratio >= 1.0 ? "our server is faster" : "the bare QHttpServer route is faster", GoalRatio,
                    ratio >= GoalRatio ? "holds" : "MISSED");
    }

    std::promise<WebSocketFigures> promise;
    std::future<WebSocketFigures> future = promise.get_future();
    QThread* client = QThread::create([&promise, &server] {
        promise.set_value(measureWebSocket(quint16(server.portWebSocket()), 50, 5000));
    });
    client->start();
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client->wait();
    delete client;
    const WebSocketFigures ws = future.get();
    if (!ws.ok) {
        std::printf("api_ws_error 1 flag\n");
        return 1;
    }
    std::printf("api_ws_command_rtt_p50 %.2f ms\n", percentileOf(ws.commandRttMs, 0.5));
    std::printf("api_ws_command_rtt_p99 %.2f ms\n", percentileOf(ws.commandRttMs, 0.99));
    std::printf("api_ws_binary_echo_rtt_p50 %.3f ms (reference: answered at once, no queue tick)\n",
                percentileOf(ws.echoRttMs, 0.5));
    std::printf("api_ws_pipelined_commands %.0f msg/s\n", ws.pipelinedPerSecond);
    return 0;
}
