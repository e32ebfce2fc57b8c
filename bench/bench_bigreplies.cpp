// Big replies and the clients around them.
//
// Part 1, reply building: the text of "filtereddata" at 3600 s of storage
// (8 channels x 1000 Hz) and of a 1 h recording's files ("stoprecord", and
// "records" "get" of the same files, alternating), three ways in one run:
// as the product writes it now (the command's dispatch, then what the reply
// writer thread does), as it was written through the JSON object model, and
// the reference: a plain std::to_chars loop over the same numbers / reading
// the files and QByteArray::toBase64. Medians (and minima) of alternating
// runs; goals: at least 5x faster than the object model and within 1.5x of
// the reference ("holds" / "MISSED").
//
// Part 2, the load: 50 WebSocket clients poll one core fed in real time as
// the page does ("grabfiltereddata" every 30 ms, "bci" every 100 ms), in
// slices alternating without and with big replies: in the latter one more
// client downloads a 100 MB recording ("records" "get") and another stops an
// hour-long recording of a second core ("stoprecord"). Figures: the pollers'
// reply p99 in both, their ratio, and clients lost.
//
// KV_BENCH_BIG_SLICES: slices of each kind in part 2 (default 3);
// KV_BENCH_BIG_LOAD_ONLY=1 leaves part 1 out.
// Prints "name value unit" lines.
#include "benchclients.h"
#include "benchdevice.h"
#include "benchsupport.h"
#include "benchsupport.h"
#include "commandjson.h"
#include "dudedecore.h"
#include "fileutilities.h"
#include "jsontext.h"
#include "kelvoradataserver.h"
#include "nullapplicationcontext.h"
#include "replydraft.h"
#include "replytime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int Channels = 8;
constexpr float Rate = 1000.0f;
constexpr int BlockSamples = 40;
constexpr int Pollers = 50;
using benchclients::BciIntervalMs;
using benchclients::BigAsker;
using benchclients::GrabIntervalMs;
using benchclients::Poller;

class BenchContext : public NullApplicationContext
{
public:
    QList<DudedeCore*> cores;
    QString folder;
    int coreCount() const override { return int(cores.size()); }
    DudedeCore* core(int slot) const override { return cores.value(slot); }
    QString dataFolder() const override { return folder; }
};

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

void fillBlock(QList<QList<float>>& block, qint64 first, int samples)
{
    for (int c = 0; c < Channels; ++c) {
        QList<float>& ch = block[c];
        ch.resize(samples);
        for (int k = 0; k < samples; ++k) {
            const double t = double(first + k) / double(Rate);
            ch[k] = float(40.0 * std::sin(2.0 * std::numbers::pi * 10.0 * t + c)
                          + 8.0 * std::sin(2.0 * std::numbers::pi * 23.0 * t));
        }
    }
}

// A core on the calling thread with a stand-in headset running at 8 x 1000 Hz
// and spectra on, as the application sets one up.
bool startCore(DudedeCore& core, BenchDiscovery& discovery, const QString& folder)
{
    core.setDataFolder(folder);
    if (!startBenchHeadset(core, discovery, QStringLiteral("KV8 (BENCH)"), Channels, Rate))
        return false;
    core.startSpectrumCalculation(4.0f, 0.2f, 10.0f);
    emit core.currentDevice()->dataReady(QList<QList<float>>(Channels, QList<float>(BlockSamples, 0.0f)));
    QCoreApplication::processEvents();
    return core.isDeviceStarted();
}

// The product's way to a reply's text: the command's dispatch with a draft
// that can wait, then what the reply writer thread does with it.
QByteArray productReply(HTWSServer& server, QString command, QMap<QString, QString> args)
{
    ReplyDraft draft(ReplyDraft::Deferrable);
    QJsonObject result;
    bool ok = false;
    {
        const ReplyDraft::Scope scope(&draft);
        ok = server.processMessage(ReferrerMessage, command, result, QByteArray(), args);
    }
    result.insert(QStringLiteral("result"), ok);
    result.insert(QStringLiteral("time"), replyTime());
    return JsonText::object(result, draft.members());
}

// Starts recording `base` on the core (node 1) and feeds it an hour of blocks.
bool recordHour(DudedeCore& core, HTWSServer& server, const QString& base, qint64* fed)
{
    const QJsonObject started =
        server.processAnyMessage(QStringLiteral("startrecord?node=1&noinvoke&path=") + base, {});
    if (!started.value(QStringLiteral("result")).toBool())
        return false;
    QList<QList<float>> block(Channels);
    const qint64 blocks = qint64(3600 * Rate) / BlockSamples;
    for (qint64 b = 0; b < blocks; ++b) {
        fillBlock(block, *fed, BlockSamples);
        *fed += BlockSamples;
        core.addDataChannelWise(block);
    }
    return true;
}

struct Runs
{
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double median() const { return percentile(ms, 0.5); }
    double min() const { return ms.empty() ? 0.0 : *std::min_element(ms.begin(), ms.end()); }
};

void printGoal(const char* name, const Runs& product, const Runs& objectModel, const Runs& reference,
               const char* referenceName)
{
    const double faster = objectModel.median() / product.median();
    const double vsReference = product.median() / reference.median();
    std::printf("%s_product_ms %.1f ms (median of %zu; min %.1f)\n", name, product.median(), product.ms.size(),
                product.min());
    std::printf("%s_object_model_ms %.1f ms (median of %zu; min %.1f; as replies were built before)\n", name,
                objectModel.median(), objectModel.ms.size(), objectModel.min());
    std::printf("%s_reference_ms %.1f ms (median of %zu; min %.1f; %s)\n", name, reference.median(),
                reference.ms.size(), reference.min(), referenceName);
    std::printf("%s_speedup_over_object_model %.1f x (goal >= 5: %s)\n", name, faster, faster >= 5.0 ? "holds" : "MISSED");
    std::printf("%s_vs_reference %.2f x (goal <= 1.5: %s; %s)\n", name, vsReference,
                vsReference <= 1.5 ? "holds" : "MISSED",
                vsReference <= 1.0 ? "the product is faster" : "the reference is faster");
}

// "filtereddata" at 3600 s of storage: the same numbers three ways.
void filteredDataBuilding()
{
    const qint64 samples = qint64(3600 * Rate);
    QList<QList<float>> data(Channels);
    fillBlock(data, 0, int(samples));
    // Filtered samples have fractions; a few odd values as a real signal may hold.
    data[0][17] = std::numeric_limits<float>::quiet_NaN();
    data[1][99] = 1e9f;
    const QString time = replyTime();
    const QJsonObject small{{QStringLiteral("command"), QStringLiteral("filtereddata")},
                            {QStringLiteral("result"), true},
                            {QStringLiteral("time"), time}};

    const auto product = [&] {
        return JsonText::object(small, {{QStringLiteral("data"),
                                         [&data](QByteArray& out) { JsonText::appendChannelData(out, data); },
                                         JsonText::channelDataSizeHint(data)}});
    };
    const auto objectModel = [&] {
        QJsonObject whole = small;
        whole.insert(QStringLiteral("data"), channelDataToJson(data));
        return QJsonDocument(whole).toJson(QJsonDocument::Compact);
    };
    const auto reference = [&] {
        QByteArray out;
        out.reserve(samples * Channels * 8 + 128);
        out += R"({"command":"filtereddata","data":[)";
        char buffer[32];
        for (int c = 0; c < Channels; ++c) {
            out += c ? ",[" : "[";
            const QList<float>& ch = data.at(c);
            for (qsizetype i = 0; i < ch.size(); ++i) {
                if (i)
                    out += ',';
                const float v = ch.at(i);
                if (!std::isfinite(v)) {
                    out += "null";
                    continue;
                }
                const float scaled = v * 100.0f;
                const double whole = std::fabs(scaled) < 8388608.0f ? std::trunc(double(scaled))
                                                                     : std::trunc(double(v) * 100.0);
                const auto end = std::to_chars(buffer, buffer + sizeof buffer, whole / 100.0 + 0.0).ptr;
                out.append(buffer, end - buffer);
            }
            out += ']';
        }
        out += R"(],"result":true,"time":")" + time.toLatin1() + "\"}";
        return out;
    };

    Runs p, o, r;
    qsizetype bytes = 0;
    bool identical = true;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        const QByteArray ref = reference();
        r.add(msSince(t));
        t.start();
        const QByteArray text = product();
        p.add(msSince(t));
        bytes = text.size();
        if (round < 2) { // the object model takes seconds a run
            t.start();
            const QByteArray old = objectModel();
            o.add(msSince(t));
            identical = identical && old == text;
        }
    }
    std::printf("filtereddata_3600s_reply_bytes %.1f MB (%d channels x %lld samples)\n", double(bytes) / 1e6,
                Channels, static_cast<long long>(samples));
    std::printf("filtereddata_3600s_same_text_as_object_model %d flag\n", identical ? 1 : 0);
    printGoal("filtereddata_3600s", p, o, r, "plain std::to_chars loop");
}

// A 1 h recording's files: "stoprecord" once, then "records" "get" of them
// alternating with the reference and the object model.
void recordingBuilding(DudedeCore& core, HTWSServer& server, const QString& folder, qint64* fed)
{
    if (!recordHour(core, server, QStringLiteral("hour"), fed)) {
        std::printf("stoprecord_1h_error 1 flag\n");
        return;
    }
    QElapsedTimer t;
    t.start();
    const QByteArray stopped = productReply(server, QStringLiteral("stoprecord"), {{QStringLiteral("node"), "1"}});
    const double stopMs = msSince(t);
    const QJsonObject stopReply = QJsonDocument::fromJson(stopped).object();
    QStringList paths;
    QStringList types;
    for (const QJsonValue& file : stopReply.value(QStringLiteral("files")).toArray()) {
        types.append(file[QStringLiteral("type")].toString());
        paths.append(folder + QStringLiteral("hour.") + types.last());
    }
    qint64 fileBytes = 0;
    for (const QString& path : std::as_const(paths))
        fileBytes += QFileInfo(path).size();
    QString extensions;
    for (const QString& type : std::as_const(types))
        extensions += (extensions.isEmpty() ? QString() : QStringLiteral(";")) + type;

    const auto product = [&] {
        return productReply(server, QStringLiteral("records"),
                            {{QStringLiteral("action"), QStringLiteral("get")},
                             {QStringLiteral("path"), QStringLiteral("hour")},
                             {QStringLiteral("extensions"), extensions}});
    };
    const auto objectModel = [&] {
        QJsonObject files;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            QFile f(paths.at(i));
            if (f.open(QIODevice::ReadOnly))
                files.insert(types.at(i), FileUtilities::base64_encode(f.readAll()));
        }
        const QJsonObject whole{{QStringLiteral("command"), QStringLiteral("records")},
                                {QStringLiteral("files"), files},
                                {QStringLiteral("path"), QStringLiteral("hour")},
                                {QStringLiteral("result"), true},
                                {QStringLiteral("time"), replyTime()}};
        return QJsonDocument(whole).toJson(QJsonDocument::Compact);
    };
    const auto reference = [&] {
        qsizetype encoded = 0;
        for (const QString& path : std::as_const(paths)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                encoded += f.readAll().toBase64().size();
        }
        return encoded;
    };
    Runs p, o, r;
    qsizetype replyBytes = 0;
    for (int round = 0; round < 5; ++round) {
        t.start();
        reference();
        r.add(msSince(t));
        t.start();
        replyBytes = product().size();
        p.add(msSince(t));
        t.start();
        objectModel();
        o.add(msSince(t));
    }
    std::printf("stoprecord_1h_file_bytes %.1f MB (%s)\n", double(fileBytes) / 1e6, qPrintable(extensions));
    std::printf("stoprecord_1h_reply_bytes %.1f MB\n", double(stopped.size()) / 1e6);
    std::printf("stoprecord_1h_stop_and_reply_ms %.1f ms (one run: the stop, the files read and written as text)\n",
                stopMs);
    std::printf("records_get_1h_reply_bytes %.1f MB\n", double(replyBytes) / 1e6);
    printGoal("records_get_1h", p, o, r, "reading the files and QByteArray::toBase64");
    // The stop against the same measures: the one run with the stop in it.
    Runs stop;
    stop.add(stopMs);
    printGoal("stoprecord_1h", stop, o, r, "reading the files and QByteArray::toBase64");
}

void loadFigures(DudedeCore& recorder, KelvoraDataServer& server, DudedeCore* polled, const QString& folder,
                 qint64* fed)
{
    const int slices = std::max(1, qEnvironmentVariableIntValue("KV_BENCH_BIG_SLICES") > 0
                                       ? qEnvironmentVariableIntValue("KV_BENCH_BIG_SLICES")
                                       : 3);
    constexpr int SliceMs = 6000;
    // The 100 MB recording to download: 75 MB of EDF and 25 MB of table.
    {
        QRandomGenerator random(5);
        for (const auto& [extension, megabytes] : {std::pair{"edf", 75}, std::pair{"kvd", 25}}) {
            QFile f(folder + QStringLiteral("big.") + QLatin1String(extension));
            if (!f.open(QIODevice::WriteOnly))
                return;
            QByteArray block(1024 * 1024, Qt::Uninitialized);
            for (int m = 0; m < megabytes; ++m) {
                random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
                f.write(block);
            }
        }
    }

    // The pollers share a thread; the two big clients have one of their own
    // (another browser), so that taking in their replies holds no poller.
    QThread clientThread;
    clientThread.start();
    QObject anchor;
    anchor.moveToThread(&clientThread);
    QThread bigThread;
    bigThread.start();
    QObject bigAnchor;
    bigAnchor.moveToThread(&bigThread);
    QElapsedTimer clock;
    clock.start();
    std::vector<Poller*> pollers;
    BigAsker* downloader = nullptr;
    BigAsker* stopper = nullptr;
    const quint16 port = quint16(server.portWebSocket());
    runOnThreadOf(&anchor, [&] {
        for (int i = 0; i < Pollers; ++i)
            pollers.push_back(new Poller(port, &clock, i));
    });
    runOnThreadOf(&bigAnchor, [&] {
        downloader = new BigAsker(port, &clock);
        stopper = new BigAsker(port, &clock);
    });
    bool all = false;
    QElapsedTimer waited;
    waited.start();
    while (!all && waited.elapsed() < 20000) {
        waitMs(20);
        runOnThreadOf(&anchor, [&] {
            all = std::all_of(pollers.begin(), pollers.end(), [](Poller* p) { return p->connected; });
        });
        runOnThreadOf(&bigAnchor, [&] { all = all && downloader->connected && stopper->connected; });
    }
    if (!all) {
        std::printf("bigreplies_clients_error 1 flag\n");
        return;
    }
    int bigAnswered = 0;
    int bigFailed = 0;
    std::vector<double> downloadMs;
    std::vector<double> stopMs;
    qsizetype downloadBytes = 0;
    qsizetype stopBytes = 0;
    for (int slice = 0; slice < 2 * slices; ++slice) {
        const int phase = slice % 2;
        if (phase == 1 && !recordHour(recorder, server, QStringLiteral("load%1").arg(slice), fed)) {
            std::printf("bigreplies_recording_error 1 flag\n");
            break;
        }
        // The pollers' first grabs take what came in while they were stopped
        // (a loaded slice first records an hour, seconds of it): not timed.
        runOnThreadOf(&anchor, [&] {
            for (Poller* p : pollers) {
                p->phase = -1;
                p->start();
            }
        });
        waitMs(4 * GrabIntervalMs);
        runOnThreadOf(&anchor, [&] {
            for (Poller* p : pollers)
                p->phase = phase;
        });
        if (phase == 1) {
            runOnThreadOf(&bigAnchor, [&] {
                downloader->ask(QStringLiteral(R"({"command":"records","action":"get","path":"big"})"));
                stopper->ask(QStringLiteral(R"({"command":"stoprecord","node":"1"})"));
            });
        }
        QElapsedTimer slept;
        slept.start();
        bool done = false;
        while (slept.elapsed() < SliceMs || (phase == 1 && !done && slept.elapsed() < 120000)) {
            waitMs(20);
            // Read without waiting for the big clients' thread: it may be busy
            // taking in a reply, and this thread serves everyone.
            if (phase == 1)
                done = downloader->answered && stopper->answered;
        }
        runOnThreadOf(&anchor, [&] {
            for (Poller* p : pollers)
                p->stop();
        });
        runOnThreadOf(&bigAnchor, [&] {
            if (phase == 1) {
                bigAnswered += (downloader->answered ? 1 : 0) + (stopper->answered ? 1 : 0);
                bigFailed += (downloader->ok ? 0 : 1) + (stopper->ok ? 0 : 1);
                downloadMs.push_back(downloader->replyMs);
                stopMs.push_back(stopper->replyMs);
                downloadBytes = downloader->replyBytes;
                stopBytes = stopper->replyBytes;
            }
        });
        waitMs(500); // the last polls of the slice come back before the next is timed
        runOnThreadOf(&anchor, [&] {
            for (Poller* p : pollers)
                p->phase = -1;
        });
    }
    std::vector<double> quiet;
    std::vector<double> loaded;
    int lost = 0;
    runOnThreadOf(&anchor, [&] {
        for (Poller* p : pollers) {
            quiet.insert(quiet.end(), p->ms[0].begin(), p->ms[0].end());
            loaded.insert(loaded.end(), p->ms[1].begin(), p->ms[1].end());
            lost += p->lost ? 1 : 0;
            delete p;
        }
        anchor.moveToThread(QCoreApplication::instance()->thread());
    });
    runOnThreadOf(&bigAnchor, [&] {
        lost += (downloader->lost ? 1 : 0) + (stopper->lost ? 1 : 0);
        delete downloader;
        delete stopper;
        bigAnchor.moveToThread(QCoreApplication::instance()->thread());
    });
    clientThread.quit();
    clientThread.wait();
    bigThread.quit();
    bigThread.wait();

    const double p99Quiet = percentile(quiet, 0.99);
    const double p99Loaded = percentile(loaded, 0.99);
    std::printf("bigreplies_pollers %d clients (grabfiltereddata every %d ms, bci every %d ms; %d slices of %d s "
                "each without and with big replies, alternating)\n",
                Pollers, GrabIntervalMs, BciIntervalMs, slices, SliceMs / 1000);
    std::printf("bigreplies_download_reply %.1f MB in %.0f ms (median)\n", double(downloadBytes) / 1e6,
                percentile(downloadMs, 0.5));
    std::printf("bigreplies_stoprecord_1h_reply %.1f MB in %.0f ms (median)\n", double(stopBytes) / 1e6,
                percentile(stopMs, 0.5));
    std::printf("bigreplies_big_replies_answered %d of %d (%d refused)\n", bigAnswered, 2 * slices, bigFailed);
    std::printf("bigreplies_poll_p50_without %.2f ms (%zu replies)\n", percentile(quiet, 0.5), quiet.size());
    std::printf("bigreplies_poll_p50_with %.2f ms (%zu replies)\n", percentile(loaded, 0.5), loaded.size());
    std::printf("bigreplies_poll_p99_without %.2f ms (reference)\n", p99Quiet);
    std::printf("bigreplies_poll_p99_with %.2f ms\n", p99Loaded);
    std::printf("bigreplies_poll_p99_ratio %.2f x (%s)\n", p99Quiet > 0 ? p99Loaded / p99Quiet : 0.0,
                p99Loaded <= p99Quiet ? "with big replies is as fast" : "without big replies is faster");
    std::printf("bigreplies_poll_max_with %.1f ms\n", loaded.empty() ? 0.0 : *std::max_element(loaded.begin(), loaded.end()));
    std::printf("bigreplies_clients_lost %d clients\n", lost);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    DudedeCore::Use_FIR = false;

    const bool building = qEnvironmentVariableIntValue("KV_BENCH_BIG_LOAD_ONLY") == 0;
    if (building)
        filteredDataBuilding();

    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    BenchDiscovery discovery0;
    BenchDiscovery discovery1;
    // Core 0 is polled, fed in real time on its thread; core 1 records, fed
    // on this thread between the timed slices.
    QThread coreThread;
    auto* polled = new DudedeCore;
    polled->moveToThread(&coreThread);
    coreThread.start();
    bool started = false;
    runOnThreadOf(polled, [&] { started = startCore(*polled, discovery0, folder); });
    DudedeCore recorder;
    if (!started || !startCore(recorder, discovery1, folder)) {
        std::printf("bigreplies_device_error 1 flag\n");
        return 1;
    }
    polled->enableDataGrabMode(true);

    BenchContext context;
    context.cores = {polled, &recorder};
    context.folder = folder;
    KelvoraDataServer server(&context, 0, 0, QString());
    if (!server.start()) {
        std::printf("bigreplies_server_error 1 flag\n");
        return 1;
    }
    qint64 recorded = 0;
    if (building)
        recordingBuilding(recorder, server, folder, &recorded);

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        QList<QList<float>> block(Channels);
        qint64 fed = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            next += std::chrono::milliseconds(BlockSamples);
            std::this_thread::sleep_until(next);
            fillBlock(block, fed, BlockSamples);
            fed += BlockSamples;
            polled->addDataChannelWise(block);
        }
    });
    waitMs(2000);
    loadFigures(recorder, server, polled, folder, &recorded);
    stop = true;
    feeder.join();
    runOnThreadOf(polled, [polled] { polled->shutdown(); });
    coreThread.quit();
    coreThread.wait();
    delete polled;
    recorder.shutdown();
    return 0;
}
