// Many readers of the take-and-clear stores. One core at 8 channels x 1000 Hz
// (blocks of 40 samples every 40 ms, fed in real time, spectra and grab mode
// on) serves WebSocket clients that each ask for "grabfiltereddata" every
// 30 ms, as the web front end does: 50 of them against one (the reference),
// the two alternating, each run in a process of its own. The clients run in
// a separate process (this program with --clients), so the server's
// resident memory is the product's alone.
//
// Figures (medians over the runs of each kind): the server's resident
// memory at the end of the polling, the core's p99 block time (wall, which
// includes waiting for the readers' lock holds, and CPU), the samples each
// client received against rate x the time it listened, and the samples the
// replies said were skipped; then the 50-reader figures against one reader.
//
// KV_BENCH_READERS_SECONDS: how long the clients poll in each run (default
// 10 s; 60 for the full figure); KV_BENCH_READERS_ROUNDS: runs of each kind
// (default 3). Prints "name value unit" lines.
#include "benchcontext.h"
#include "benchdevice.h"
#include "benchsupport.h"
#include "dudedecore.h"
#include "kelvoradataserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Channels = 8;
constexpr float Rate = 1000.0f;
constexpr int BlockSamples = 40;
constexpr int GrabIntervalMs = 30;
constexpr int ManyReaders = 50;

// Feeds the core in real time from a thread of its own and times each
// block while timing is on.
class Feeder
{
public:
    explicit Feeder(DudedeCore* core)
        : m_core(core)
    {
    }
    void start()
    {
        m_thread = QThread::create([this] { run(); });
        m_thread->start();
    }
    void stop()
    {
        m_stop = true;
        m_thread->wait();
        delete m_thread;
    }
    void setTiming(bool on) { m_timing = on; }
    std::vector<double> wallUs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wallUs;
    }
    std::vector<double> cpuUs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cpuUs;
    }

private:
    void run()
    {
        QList<QList<float>> block(Channels);
        qint64 fed = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            next += std::chrono::milliseconds(BlockSamples);
            std::this_thread::sleep_until(next);
            fillSineBlock(block, fed, BlockSamples, Rate);
            const bool timing = m_timing;
            const double cpu0 = threadCpuSeconds();
            QElapsedTimer t;
            t.start();
            m_core->addDataChannelWise(block);
            const double wall = double(t.nsecsElapsed()) / 1000.0;
            const double cpu = (threadCpuSeconds() - cpu0) * 1e6;
            fed += BlockSamples;
            if (!timing)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_wallUs.push_back(wall);
            m_cpuUs.push_back(cpu);
        }
    }

    DudedeCore* m_core;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_timing{false};
    mutable std::mutex m_mutex;
    std::vector<double> m_wallUs;
    std::vector<double> m_cpuUs;
};

// --clients mode: one polling client as a front end would be. Counts what
// came after its first reply (which only sets its position) and when.
class PollingClient : public QObject
{
public:
    PollingClient(quint16 port, int index)
    {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) { onReply(text); });
        m_timer.setInterval(GrabIntervalMs);
        connect(&m_timer, &QTimer::timeout, this,
                [this] { m_socket.sendTextMessage(QStringLiteral(R"({"command":"grabFilteredData"})")); });
        connect(&m_socket, &QWebSocket::connected, this, [this, index] {
            // Spread the phases as independent browsers would be.
            QTimer::singleShot((index * 7) % GrabIntervalMs, this, [this] { m_timer.start(); });
        });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        m_clock.start();
    }
    void stop() { m_timer.stop(); }

    qint64 received = 0;
    qint64 skipped = 0;
    int refused = 0;
    double seconds() const { return m_firstNs < 0 ? 0.0 : double(m_lastNs - m_firstNs) / 1e9; }

private:
    void onReply(const QString& text)
    {
        const qint64 now = m_clock.nsecsElapsed();
        const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
        if (!reply.value(QStringLiteral("result")).toBool()) {
            ++refused;
            return;
        }
        if (m_firstNs < 0) {
            m_firstNs = now;
            m_lastNs = now;
            return;
        }
        m_lastNs = now;
        received += reply.value(QStringLiteral("data")).toArray().at(0).toArray().size();
        skipped += reply.value(QStringLiteral("skipped")).toInteger(0);
    }

    QWebSocket m_socket;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_firstNs = -1;
    qint64 m_lastNs = -1;
};

int runClients(int count, quint16 port, int seconds)
{
    std::vector<PollingClient*> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(new PollingClient(port, i));
    waitMs(seconds * 1000);
    for (PollingClient* c : clients)
        c->stop();
    waitMs(500); // the last replies
    for (PollingClient* c : clients) {
        std::printf("client %lld %.4f %lld %d\n", static_cast<long long>(c->received), c->seconds(),
                    static_cast<long long>(c->skipped), c->refused);
        delete c;
    }
    return 0;
}

struct RunFigures
{
    int readers = 0;
    double rssMb = 0.0;
    double rssGrowthMb = 0.0;
    double blockWallP99Us = 0.0;
    double blockCpuP99Us = 0.0;
    double receivedMin = 0.0; // per client: received / (rate x time listened)
    double receivedMedian = 0.0;
    long long skipped = 0;
    int refused = 0;
    int clients = 0;
    bool ok = false;
};

// The server side of one run, in this (forked) process.
RunFigures serveRun(int readers, int seconds)
{
    RunFigures out;
    out.readers = readers;
    BenchDiscovery discovery;
    QThread coreThread;
    auto* core = new DudedeCore;
    core->discoveryAgent = &discovery;
    const QString name = QStringLiteral("KV8 (BENCH)");
    BenchDevice* device = nullptr;
    core->setHeadsetFactory([&](const QBluetoothDeviceInfo&, QObject* parent) -> AbstractDevice* {
        device = new BenchDevice(name, Channels, parent);
        return device;
    });
    core->moveToThread(&coreThread);
    coreThread.start();
    QList<QList<float>> firstBlock(Channels);
    fillSineBlock(firstBlock, 0, BlockSamples, Rate);
    const bool started = startOnCoreThread(core, discovery, device, name, Channels, Rate, firstBlock);
    OneCoreContext context(core);
    KelvoraDataServer server(&context, 0, 0, QString());
    if (started && core->isDeviceStarted() && server.start()) {
        core->startSpectrumCalculation(4.0f, 0.2f, 10.0f);
        core->setStorageTimeSeconds(60);
        core->enableDataGrabMode(true);
        Feeder feeder(core);
        feeder.start();
        waitMs(3000); // spectra running before anything is measured
        const long rss0 = residentKb();
        QProcess clients;
        clients.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        clients.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--clients"), QString::number(readers), QString::number(server.portWebSocket()),
                       QString::number(seconds)});
        feeder.setTiming(true);
        while (clients.state() != QProcess::NotRunning)
            waitMs(50);
        feeder.setTiming(false);
        const long rss1 = residentKb();
        feeder.stop();
        out.rssMb = double(rss1) / 1024.0;
        out.rssGrowthMb = double(rss1 - rss0) / 1024.0;
        out.blockWallP99Us = percentile(feeder.wallUs(), 0.99);
        out.blockCpuP99Us = percentile(feeder.cpuUs(), 0.99);
        std::vector<double> ratios;
        for (const QByteArray& line : clients.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 5 || f.at(0) != "client")
                continue;
            const double listened = f.at(2).toDouble();
            ratios.push_back(listened > 0.0 ? f.at(1).toDouble() / (double(Rate) * listened) : 0.0);
            out.skipped += f.at(3).toLongLong();
            out.refused += f.at(4).toInt();
        }
        out.clients = int(ratios.size());
        out.receivedMin = ratios.empty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end());
        out.receivedMedian = median(ratios);
        out.ok = out.clients == readers;
    }
    runOnThreadOf(core, [core] { core->shutdown(); });
    coreThread.quit();
    coreThread.wait();
    delete core;
    return out;
}

// Each run in a process of its own: memory one run took would otherwise
// weigh on the next.
RunFigures inChild(int argc, char** argv, int readers, int seconds)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        QCoreApplication app(argc, argv);
        DudedeCore::Use_FIR = false;
        const RunFigures f = serveRun(readers, seconds);
        [[maybe_unused]] const ssize_t n = write(fds[1], &f, sizeof f);
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    RunFigures f;
    if (read(fds[0], &f, sizeof f) != ssize_t(sizeof f))
        f = RunFigures();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return f;
}

void print(const char* name, double value, const char* unit)
{
    std::printf("readers_%s %.*f %s\n", name, std::fabs(value) < 10.0 ? 3 : 1, value, unit);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 5 && qstrcmp(argv[1], "--clients") == 0) {
        QCoreApplication app(argc, argv);
        return runClients(atoi(argv[2]), quint16(atoi(argv[3])), atoi(argv[4]));
    }
    const int seconds = qEnvironmentVariableIntValue("KV_BENCH_READERS_SECONDS") > 0
        ? qEnvironmentVariableIntValue("KV_BENCH_READERS_SECONDS")
        : 10;
    const int rounds = qEnvironmentVariableIntValue("KV_BENCH_READERS_ROUNDS") > 0
        ? qEnvironmentVariableIntValue("KV_BENCH_READERS_ROUNDS")
        : 3;
    std::printf("readers_poll_seconds %d s per run, %d runs of each kind (%s)\n", seconds, rounds,
                seconds < 60 ? "shortened from 60 s; KV_BENCH_READERS_SECONDS=60 for the full run" : "full run");
    QElapsedTimer total;
    total.start();
    std::vector<RunFigures> one;
    std::vector<RunFigures> many;
    for (int r = 0; r < rounds; ++r) {
        // Alternating which goes first, so a drift of the machine weighs on both.
        for (int k = 0; k < 2; ++k) {
            const bool manyFirst = (r % 2) == 1;
            const int readers = (k == 0) == manyFirst ? ManyReaders : 1;
            const RunFigures f = inChild(argc, argv, readers, seconds);
            if (!f.ok) {
                std::printf("readers_run_error %d readers\n", readers);
                continue;
            }
            (readers == 1 ? one : many).push_back(f);
        }
    }
    if (one.empty() || many.empty())
        return 1;
    const auto med = [](const std::vector<RunFigures>& runs, double RunFigures::*field) {
        std::vector<double> v;
        for (const RunFigures& f : runs)
            v.push_back(f.*field);
        return median(v);
    };
    const auto minOf = [](const std::vector<RunFigures>& runs, double RunFigures::*field) {
        double m = 1e300;
        for (const RunFigures& f : runs)
            m = std::min(m, f.*field);
        return m;
    };
    long long skipped = 0;
    int refused = 0;
    for (const auto* runs : {&one, &many})
        for (const RunFigures& f : *runs) {
            skipped += f.skipped;
            refused += f.refused;
        }
    for (const auto& [runs, tag] : {std::pair{&one, "1"}, std::pair{&many, "50"}}) {
        const std::string p = std::string(tag) + "_reader" + (runs == &one ? "" : "s");
        print((p + "_server_rss").c_str(), med(*runs, &RunFigures::rssMb), "MB");
        print((p + "_server_rss_growth_while_polled").c_str(), med(*runs, &RunFigures::rssGrowthMb), "MB");
        print((p + "_core_block_wall_p99").c_str(), med(*runs, &RunFigures::blockWallP99Us), "us");
        print((p + "_core_block_cpu_p99").c_str(), med(*runs, &RunFigures::blockCpuP99Us), "us");
        print((p + "_received_vs_rate_x_time_median").c_str(), med(*runs, &RunFigures::receivedMedian), "ratio");
        print((p + "_received_vs_rate_x_time_worst").c_str(), minOf(*runs, &RunFigures::receivedMin), "ratio");
    }
    const double rssRatio = med(many, &RunFigures::rssMb) / med(one, &RunFigures::rssMb);
    const double wallRatio = med(many, &RunFigures::blockWallP99Us) / med(one, &RunFigures::blockWallP99Us);
    const double cpuRatio = med(many, &RunFigures::blockCpuP99Us) / med(one, &RunFigures::blockCpuP99Us);
    print("rss_50_vs_1", rssRatio, "ratio");
    std::printf("readers_core_block_wall_p99_50_vs_1 %.2f x (%s with 50 readers)\n", wallRatio,
                wallRatio > 1.0 ? "slower" : "faster");
    std::printf("readers_core_block_cpu_p99_50_vs_1 %.2f x (%s with 50 readers)\n", cpuRatio,
                cpuRatio > 1.0 ? "slower" : "faster");
    std::printf("readers_skipped_samples %lld samples (all runs)\n", skipped);
    std::printf("readers_refused_replies %d replies (all runs)\n", refused);
    std::printf("readers_goal_every_reader_99pct %s\n",
                minOf(many, &RunFigures::receivedMin) >= 0.99 && minOf(one, &RunFigures::receivedMin) >= 0.99
                    ? "holds"
                    : "MISSED");
    std::printf("readers_goal_flat_memory_1.1x %s\n", rssRatio <= 1.1 ? "holds" : "MISSED");
    print("duration", double(total.elapsed()) / 1000.0, "s");
    return 0;
}
