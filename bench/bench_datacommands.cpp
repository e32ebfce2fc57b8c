// The web front end's load on the data commands. One core at 8 channels x
// 1000 Hz (blocks of 40 samples every 40 ms, fed in real time on a thread of
// their own, with spectra, indexes and data grab mode on) serves 50 WebSocket
// clients that each ask for "grabfiltereddata" every 30 ms and "bci" every
// 100 ms. Figures: reply latency p50/p99 per command, the server's CPU (main
// thread), and the core's p99 block time with the clients against the same
// core without them (the reference, measured in the same run). Then the reply
// size and time of "filtereddata" at 60, 600 and 3600 s of storage, against
// a reference that writes the same numbers as text by hand, and whether a
// WebSocket client receives that reply.
//
// KV_BENCH_DATA_SECONDS: how long the clients poll in all (default 20 s;
// 60 for the full figure), in 5 s slices alternating with as many slices
// without them. Prints "name value unit" lines.
#include "benchcontext.h"
#include "benchdevice.h"
#include "benchsupport.h"
#include "abstractdevice.h"
#include "commandjson.h"
#include "devicediscovery.h"
#include "dudedecore.h"
#include "kelvoradataserver.h"

#include <QBluetoothAddress>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

namespace {

constexpr int Channels = 8;
constexpr float Rate = 1000.0f;
constexpr int BlockSamples = 40; // 40 ms at 1000 Hz
constexpr int Clients = 50;
constexpr int GrabIntervalMs = 30;
constexpr int BciIntervalMs = 100;


double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Feeds the core in real time from a thread of its own and times each block,
// by the wall clock (the intake holds the core's lock for the block; readers
// wait on it and it waits on readers) and by the thread's CPU time.
class Feeder
{
public:
    struct Times
    {
        std::vector<double> wallUs;
        std::vector<double> cpuUs;
    };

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
    // Blocks timed from now on count for `phase` (0 or 1; -1 for none).
    void setPhase(int phase) { m_phase = phase; }
    Times times(int phase) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times[phase];
    }
    qint64 samplesFed() const { return m_samples; }

private:
    void run()
    {
        QList<QList<float>> block(Channels);
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            next += std::chrono::milliseconds(BlockSamples);
            std::this_thread::sleep_until(next);
            fillSineBlock(block, m_samples, BlockSamples, Rate);
            const int phase = m_phase;
            const double cpu0 = threadCpuSeconds();
            QElapsedTimer t;
            t.start();
            m_core->addDataChannelWise(block);
            const double wallUs = double(t.nsecsElapsed()) / 1000.0;
            const double cpuUs = (threadCpuSeconds() - cpu0) * 1e6;
            m_samples += BlockSamples;
            if (phase < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_times[phase].wallUs.push_back(wallUs);
            m_times[phase].cpuUs.push_back(cpuUs);
        }
    }

    DudedeCore* m_core;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_phase{-1};
    std::atomic<qint64> m_samples{0};
    mutable std::mutex m_mutex;
    Times m_times[2];
};

// One front-end-like client, living on the clients' thread.
class PollingClient : public QObject
{
public:
    PollingClient(quint16 port, const QElapsedTimer* clock, int index)
        : m_clock(clock)
    {
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) { onReply(text); });
        connect(&m_socket, &QWebSocket::connected, this, [this] { m_connected = true; });
        connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_lost = true; });
        m_grabTimer.setInterval(GrabIntervalMs);
        m_bciTimer.setInterval(BciIntervalMs);
        connect(&m_grabTimer, &QTimer::timeout, this,
                [this] { send(QStringLiteral("grabfiltereddata"), R"({"command":"grabFilteredData"})"); });
        connect(&m_bciTimer, &QTimer::timeout, this, [this] { send(QStringLiteral("bci"), R"({"command":"bci"})"); });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        // Spread the clients' phases as independent browsers would be.
        m_offsetMs = (index * 7) % GrabIntervalMs;
    }

    bool isConnected() const { return m_connected; }
    void startPolling()
    {
        QTimer::singleShot(m_offsetMs, this, [this] {
            m_grabTimer.start();
            m_bciTimer.start();
        });
    }
    void stopPolling()
    {
        m_grabTimer.stop();
        m_bciTimer.stop();
    }

    std::vector<double> grabMs;
    std::vector<double> bciMs;
    qint64 grabbedSamples = 0;
    int mismatches = 0;
    int failures = 0;
    bool lost() const { return m_lost; }

private:
    void send(const QString& command, const char* text)
    {
        m_pending.push_back({command, m_clock->nsecsElapsed()});
        m_socket.sendTextMessage(QString::fromLatin1(text));
    }

    void onReply(const QString& text)
    {
        const qint64 now = m_clock->nsecsElapsed();
        if (m_pending.empty()) {
            ++mismatches;
            return;
        }
        const Pending sent = m_pending.front();
        m_pending.pop_front();
        const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
        if (reply.value(QStringLiteral("command")).toString() != sent.command) {
            ++mismatches;
            return;
        }
        if (!reply.value(QStringLiteral("result")).toBool())
            ++failures;
        const double ms = double(now - sent.ns) / 1e6;
        if (sent.command == QLatin1String("bci")) {
            bciMs.push_back(ms);
        } else {
            grabMs.push_back(ms);
            grabbedSamples += reply.value(QStringLiteral("data")).toArray().at(0).toArray().size();
        }
    }

    struct Pending
    {
        QString command;
        qint64 ns = 0;
    };
    const QElapsedTimer* m_clock;
    QWebSocket m_socket;
    QTimer m_grabTimer;
    QTimer m_bciTimer;
    std::deque<Pending> m_pending;
    int m_offsetMs = 0;
    bool m_connected = false;
    bool m_lost = false;
};

struct LoadFigures
{
    std::vector<double> grabMs;
    std::vector<double> bciMs;
    qint64 grabbedSamples = 0;
    int mismatches = 0;
    int failures = 0;
    int lostClients = 0;
    // Samples fed from the first poll on.
    qint64 fedSamples = 0;
    // Main thread (the server) while the clients poll and while they idle.
    double serverCpuSeconds[2] = {0.0, 0.0};
    double processCpuSeconds = 0.0;
    double seconds[2] = {0.0, 0.0};
    bool connected = false;
};

// Connects the clients on their own thread, then alternates slices in which
// they idle (phase 0, the reference) and poll (phase 1) for `seconds` each in
// total, so that whatever else the machine does weighs on both alike. This
// (the server's) thread serves them.
LoadFigures runClients(quint16 port, int seconds, Feeder& feeder)
{
    constexpr int SliceSeconds = 5;
    // Lets the last answers of a polling slice go out before the next slice is timed.
    constexpr int SettleMs = 300;
    LoadFigures figures;
    QThread clientThread;
    clientThread.start();
    QElapsedTimer clock;
    clock.start();
    std::vector<PollingClient*> clients;
    // Creates, drives and deletes the clients on their thread.
    QObject anchor;
    anchor.moveToThread(&clientThread);
    runOnThreadOf(&anchor, [&] {
        for (int i = 0; i < Clients; ++i)
            clients.push_back(new PollingClient(port, &clock, i));
    });
    // The handshakes are served here.
    QElapsedTimer waited;
    waited.start();
    bool all = false;
    while (!all && waited.elapsed() < 20000) {
        waitMs(20);
        runOnThreadOf(&anchor, [&] {
            all = std::all_of(clients.begin(), clients.end(), [](PollingClient* c) { return c->isConnected(); });
        });
    }
    figures.connected = all;
    if (all) {
        const qint64 fed0 = feeder.samplesFed();
        const int slices = std::max(1, (seconds + SliceSeconds - 1) / SliceSeconds);
        for (int slice = 0; slice < 2 * slices; ++slice) {
            const int phase = slice % 2;
            const int ms = std::min(SliceSeconds, seconds - (slice / 2) * SliceSeconds) * 1000;
            const double cpu0 = threadCpuSeconds();
            const double process0 = processCpuSeconds();
            feeder.setPhase(phase);
            if (phase == 1) {
                runOnThreadOf(&anchor, [&] {
                    for (PollingClient* c : clients)
                        c->startPolling();
                });
            }
            waitMs(ms);
            feeder.setPhase(-1);
            figures.serverCpuSeconds[phase] += threadCpuSeconds() - cpu0;
            figures.seconds[phase] += ms / 1000.0;
            if (phase == 1) {
                figures.processCpuSeconds += processCpuSeconds() - process0;
                runOnThreadOf(&anchor, [&] {
                    for (PollingClient* c : clients)
                        c->stopPolling();
                });
            }
            waitMs(SettleMs);
        }
        figures.fedSamples = feeder.samplesFed() - fed0;
    }
    runOnThreadOf(&anchor, [&] {
        for (PollingClient* c : clients) {
            figures.grabMs.insert(figures.grabMs.end(), c->grabMs.begin(), c->grabMs.end());
            figures.bciMs.insert(figures.bciMs.end(), c->bciMs.begin(), c->bciMs.end());
            figures.grabbedSamples += c->grabbedSamples;
            figures.mismatches += c->mismatches;
            figures.failures += c->failures;
            figures.lostClients += c->lost() ? 1 : 0;
            delete c;
        }
        anchor.moveToThread(QCoreApplication::instance()->thread());
    });
    clientThread.quit();
    clientThread.wait();
    waitMs(100); // the server notices the closed connections
    return figures;
}

// "filtereddata" over WebSocket: whether the client gets the reply or is
// dropped because the reply passes the server's limit of unread bytes.
bool webSocketDelivers(quint16 port, qint64* bytes)
{
    QWebSocket socket;
    QEventLoop loop;
    bool delivered = false;
    QObject::connect(&socket, &QWebSocket::connected, &loop, [&] {
        socket.sendTextMessage(QStringLiteral(R"({"command":"filteredData"})"));
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, [&](const QString& text) {
        delivered = true;
        *bytes = text.toUtf8().size();
        loop.quit();
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    socket.setMaxAllowedIncomingMessageSize(quint64(2) << 30);
    socket.setMaxAllowedIncomingFrameSize(quint64(2) << 30);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    loop.exec();
    socket.abort();
    return delivered;
}

// The same numbers written as JSON text by hand (shortest round-trip form,
// std::to_chars): what the reply costs without the JSON object model.
QByteArray handWritten(const QList<QList<float>>& channels)
{
    QByteArray out;
    out.reserve(qsizetype(channels.size()) * channels.value(0).size() * 8 + 64);
    out += R"({"command":"filtereddata","data":[)";
    char buffer[32];
    for (qsizetype c = 0; c < channels.size(); ++c) {
        out += c ? ",[" : "[";
        const QList<float>& ch = channels.at(c);
        for (qsizetype i = 0; i < ch.size(); ++i) {
            if (i)
                out += ',';
            const QJsonValue v = hundredthsTowardZero(ch.at(i));
            if (v.isNull()) {
                out += "null";
                continue;
            }
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, v.toDouble()).ptr;
            out.append(buffer, end - buffer);
        }
        out += ']';
    }
    out += R"(],"result":true,"time":"2026.01.01-00.00.00.000"})";
    return out;
}

void storageFigures(DudedeCore& core, KelvoraDataServer& server, qint64& fedSamples)
{
    core.enableDataGrabMode(false);
    QList<QList<float>> block(Channels);
    const int bigBlock = int(Rate); // one second per block to fill fast
    for (int seconds : {60, 600, 3600}) {
        core.setStorageTimeSeconds(seconds);
        for (int s = 0; s < seconds; ++s) {
            fillSineBlock(block, fedSamples, bigBlock, Rate);
            core.addDataChannelWise(block);
            fedSamples += bigBlock;
        }

        QElapsedTimer t;
        t.start();
        const QList<QList<float>> copy = core.getFilteredData();
        const double copyMs = double(t.nsecsElapsed()) / 1e6;
        t.start();
        const QByteArray reference = handWritten(copy);
        const double referenceMs = copyMs + double(t.nsecsElapsed()) / 1e6;

        // Where the time of a reply goes: the JSON object model, then its text.
        t.start();
        QJsonObject object;
        object.insert(QStringLiteral("data"), channelDataToJson(copy));
        const double buildMs = double(t.nsecsElapsed()) / 1e6;
        t.start();
        const QByteArray serialised = QJsonDocument(object).toJson(QJsonDocument::Compact);
        const double serialiseMs = double(t.nsecsElapsed()) / 1e6;
        object = QJsonObject();

        t.start();
        const QString reply = server.processManualMessage(QStringLiteral("filtereddata"));
        const double replyMs = double(t.nsecsElapsed()) / 1e6;
        const qint64 bytes = reply.toUtf8().size();
        const qint64 samples = qint64(copy.value(0).size());

        qint64 wsBytes = 0;
        t.start();
        const bool delivered = webSocketDelivers(quint16(server.portWebSocket()), &wsBytes);
        const double wsMs = double(t.nsecsElapsed()) / 1e6;

        std::printf("filtereddata_%ds_samples_per_channel %lld samples\n", seconds, static_cast<long long>(samples));
        std::printf("filtereddata_%ds_reply_bytes %.1f MB\n", seconds, double(bytes) / 1e6);
        std::printf("filtereddata_%ds_reply_time %.1f ms\n", seconds, replyMs);
        std::printf("filtereddata_%ds_core_lock_copy %.1f ms\n", seconds, copyMs);
        std::printf("filtereddata_%ds_json_object_build %.1f ms\n", seconds, buildMs);
        std::printf("filtereddata_%ds_json_serialise %.1f ms (%.1f MB)\n", seconds, serialiseMs,
                    double(serialised.size()) / 1e6);
        std::printf("filtereddata_%ds_handwritten_reference %.1f ms (%.1f MB)\n", seconds, referenceMs,
                    double(reference.size()) / 1e6);
        std::printf("filtereddata_%ds_vs_handwritten %.2f x (%s)\n", seconds, replyMs / referenceMs,
                    replyMs <= referenceMs ? "the command is faster" : "the hand-written text is faster");
        std::printf("filtereddata_%ds_websocket_delivered %d flag (%.1f ms%s)\n", seconds, delivered ? 1 : 0, wsMs,
                    delivered ? "" : "; client closed: reply above the unread-bytes limit");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    DudedeCore::Use_FIR = false;
    const int seconds = std::max(1, qEnvironmentVariableIntValue("KV_BENCH_DATA_SECONDS") > 0
                                        ? qEnvironmentVariableIntValue("KV_BENCH_DATA_SECONDS")
                                        : 20);
    std::printf("datacmd_load_seconds %d s (with clients, and as long without%s)\n", seconds,
                seconds < 60 ? "; shortened from 60 s, KV_BENCH_DATA_SECONDS=60 for the full run" : "");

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
    if (!started || !core->isDeviceStarted()) {
        std::printf("datacmd_device_error 1 flag\n");
        return 1;
    }
    // As the application model sets a core up.
    core->startSpectrumCalculation(4.0f, 0.2f, 10.0f);
    core->startMetaIndexMetering(DudedeCore::Meditation, QList<int>{0, 1}, 0, 100, 0, 100, 0, 100, 1000, 1000, 100,
                                 16, true);
    core->startMetaIndexMetering(DudedeCore::Concentration, QList<int>{0, 1}, 0, 100, 0, 100, 0, 100, 1000, 1000,
                                 100, 16, true);
    core->enableDataGrabMode(true);

    OneCoreContext context(core);
    KelvoraDataServer server(&context, 0, 0, QString());
    if (!server.start()) {
        std::printf("datacmd_server_error 1 flag\n");
        return 1;
    }

    Feeder feeder(core);
    feeder.start();
    waitMs(5000); // spectra and indexes running before anything is timed

    const LoadFigures load = runClients(quint16(server.portWebSocket()), seconds, feeder);
    feeder.stop();
    qint64 fedSamples = feeder.samplesFed();

    if (!load.connected) {
        std::printf("datacmd_clients_error 1 flag\n");
    } else {
        const Feeder::Times alone = feeder.times(0);
        const Feeder::Times loaded = feeder.times(1);
        std::printf("datacmd_ws_clients %d clients (grabfiltereddata every %d ms, bci every %d ms; "
                    "5 s slices with and without them, alternating)\n",
                    Clients, GrabIntervalMs, BciIntervalMs);
        std::printf("datacmd_grabfiltereddata_replies %zu replies\n", load.grabMs.size());
        std::printf("datacmd_grabfiltereddata_latency_p50 %.2f ms (queue tick 30 ms included)\n",
                    percentile(load.grabMs, 0.5));
        std::printf("datacmd_grabfiltereddata_latency_p99 %.2f ms\n", percentile(load.grabMs, 0.99));
        std::printf("datacmd_bci_replies %zu replies\n", load.bciMs.size());
        std::printf("datacmd_bci_latency_p50 %.2f ms\n", percentile(load.bciMs, 0.5));
        std::printf("datacmd_bci_latency_p99 %.2f ms\n", percentile(load.bciMs, 0.99));
        std::printf("datacmd_server_cpu_with_clients %.1f %% of one core (main thread)\n",
                    100.0 * load.serverCpuSeconds[1] / load.seconds[1]);
        std::printf("datacmd_server_cpu_without_clients %.1f %% of one core (main thread, reference)\n",
                    100.0 * load.serverCpuSeconds[0] / load.seconds[0]);
        std::printf("datacmd_process_cpu_with_clients %.1f %% of one core (server, core, feeder and clients)\n",
                    100.0 * load.processCpuSeconds / load.seconds[1]);
        const double p99Alone = percentile(alone.wallUs, 0.99);
        const double p99Loaded = percentile(loaded.wallUs, 0.99);
        std::printf("datacmd_core_block_p99_without_clients %.1f us (reference, %zu blocks)\n", p99Alone,
                    alone.wallUs.size());
        std::printf("datacmd_core_block_p99_with_clients %.1f us (%zu blocks)\n", p99Loaded, loaded.wallUs.size());
        const double ratio = p99Alone > 0 ? p99Loaded / p99Alone : 0.0;
        std::printf("datacmd_core_block_p99_ratio %.2f x (%s)\n", ratio,
                    ratio <= 1.0 ? "with clients is as fast or faster" : "without clients is faster");
        std::printf("datacmd_core_block_median_without_clients %.1f us\n", percentile(alone.wallUs, 0.5));
        std::printf("datacmd_core_block_median_with_clients %.1f us\n", percentile(loaded.wallUs, 0.5));
        // CPU time leaves out waiting for the lock and for the processor.
        std::printf("datacmd_core_block_cpu_p99_without_clients %.1f us\n", percentile(alone.cpuUs, 0.99));
        std::printf("datacmd_core_block_cpu_p99_with_clients %.1f us\n", percentile(loaded.cpuUs, 0.99));
        // Every client takes every sample fed in grab mode (those of the
        // slices in which it idles too, at its next grab); a block fed while
        // the count was read may make one block's difference.
        std::printf("datacmd_samples_fed_while_polled %lld samples per channel\n",
                    static_cast<long long>(load.fedSamples));
        std::printf("datacmd_samples_grabbed_per_client %.1f samples per channel (mean of %d clients)\n",
                    double(load.grabbedSamples) / double(Clients), Clients);
        std::printf("datacmd_reply_mismatches %d replies\n", load.mismatches);
        std::printf("datacmd_refused_replies %d replies\n", load.failures);
        std::printf("datacmd_clients_lost %d clients\n", load.lostClients);
    }

    storageFigures(*core, server, fedSamples);

    runOnThreadOf(core, [core] { core->shutdown(); });
    coreThread.quit();
    coreThread.wait();
    delete core;
    return 0;
}
