// Reply size and time of "stoprecord" for recordings of 60, 600 and 3600 s
// at 8 channels x 1000 Hz (the front end's heaviest case). Each recording is
// made by feeding synthetic blocks straight into a core (no real-time wait),
// with spectra on so the derived-values table fills as in the application.
// The command's time through processAnyMessage (stop, read, Base64, and
// the whole JSON object, as tests take replies) and the compact JSON text
// are measured apart; the transports write the text straight into bytes
// instead, measured by bench_bigreplies. The reference, measured in the same
// run, is the least any reply needs: reading the same files and
// Base64-encoding them.
// "records" "get" of the same base (the same files again, no stop) is timed
// best of 3; the difference to "stoprecord" is the core closing the recording.
// Prints "name value unit" lines. KV_BENCH_RECORD_SECONDS="60,600" picks
// other lengths.
#include "benchdevice.h"
#include "benchsupport.h"
#include "abstractdevice.h"
#include "devicediscovery.h"
#include "dudedecore.h"
#include "kelvoradataserver.h"
#include "nullapplicationcontext.h"

#include <QBluetoothAddress>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr int Channels = 8;
constexpr float Rate = 1000.0f;


class BenchContext : public NullApplicationContext
{
public:
    DudedeCore* only = nullptr;
    QString folder;
    int coreCount() const override { return 1; }
    DudedeCore* core(int slot) const override { return slot == 0 ? only : nullptr; }
    QString dataFolder() const override { return folder; }
};

long peakResidentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Feeds `seconds` of an 8-channel signal in 40 ms blocks.
void feed(DudedeCore& core, int seconds)
{
    const int n = int(Rate * 0.04f);
    const qint64 blocks = qint64(seconds) * qint64(Rate) / n;
    QList<QList<float>> block(Channels);
    for (qint64 b = 0; b < blocks; ++b) {
        for (int c = 0; c < Channels; ++c) {
            QList<float>& ch = block[c];
            ch.resize(n);
            for (int k = 0; k < n; ++k) {
                const double t = double(b * n + k) / Rate;
                ch[k] = float(40.0 * std::sin(2.0 * std::numbers::pi * 10.0 * t + c) + 8.0 * std::sin(2.0 * std::numbers::pi * 23.0 * t));
            }
        }
        core.addDataChannelWise(block);
    }
}

void run(int seconds)
{
    QTemporaryDir dir;
    BenchDiscovery discovery;
    DudedeCore core;
    core.setDataFolder(dir.path() + QLatin1Char('/'));
    if (!startBenchHeadset(core, discovery, QStringLiteral("KV8 (BENCH)"), Channels, Rate)) {
        std::printf("stoprecord_%ds_error 1 flag\n", seconds);
        return;
    }
    core.startSpectrumCalculation(4.0f, 0.2f, 10.0f);
    // A core counts its device as started once a block has come from it.
    emit core.currentDevice()->dataReady(QList<QList<float>>(Channels, QList<float>(40, 0.0f)));
    QCoreApplication::processEvents();

    BenchContext context;
    context.only = &core;
    context.folder = dir.path() + QLatin1Char('/');
    KelvoraDataServer server(&context, 0, 0, QString());
    const QJsonObject started = server.processAnyMessage(QStringLiteral("startrecord?path=bench&noinvoke"), {});
    if (!started.value("result").toBool()) {
        std::fprintf(stderr, "startrecord: %s\n", qPrintable(started.value("error").toString()));
        std::printf("stoprecord_%ds_error 1 flag\n", seconds);
        return;
    }
    feed(core, seconds);

    QElapsedTimer t;
    t.start();
    const QJsonObject reply = server.processAnyMessage(QStringLiteral("stoprecord"), {});
    const double commandMs = msSince(t);
    t.start();
    const QByteArray text = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    const double serialiseMs = msSince(t);
    if (!reply.value("result").toBool() || reply.contains("error")) {
        std::fprintf(stderr, "stoprecord: %s\n", qPrintable(reply.value("error").toString()));
        std::printf("stoprecord_%ds_error 1 flag\n", seconds);
        return;
    }

    // The reference: the same files read and encoded, nothing else.
    const QString base = dir.path() + QStringLiteral("/bench");
    QStringList paths;
    for (const QJsonValue& file : reply.value("files").toArray())
        paths.append(base + QLatin1Char('.') + file["type"].toString());
    qint64 fileBytes = 0;
    double referenceMs = 1e300;
    for (int round = 0; round < 3; ++round) {
        t.start();
        qint64 encoded = 0;
        for (const QString& path : std::as_const(paths)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                encoded += f.readAll().toBase64().size();
        }
        referenceMs = std::min(referenceMs, msSince(t));
        if (encoded == 0)
            return;
    }
    for (const QString& path : std::as_const(paths))
        fileBytes += QFileInfo(path).size();

    // The same files without the stop: what reading them into a reply costs.
    double getMs = 1e300;
    double getSerialiseMs = 1e300;
    for (int round = 0; round < 3; ++round) {
        t.start();
        const QJsonObject got =
            server.processAnyMessage(QStringLiteral("records?action=get&path=bench&extensions=edf;log;kvd"), {});
        getMs = std::min(getMs, msSince(t));
        t.start();
        const QByteArray gotText = QJsonDocument(got).toJson(QJsonDocument::Compact);
        getSerialiseMs = std::min(getSerialiseMs, msSince(t));
        if (!got.value("result").toBool())
            std::printf("records_get_%ds_error 1 flag\n", seconds);
    }

    const double totalMs = commandMs + serialiseMs;
    std::printf("stoprecord_%ds_file_bytes %lld bytes\n", seconds, static_cast<long long>(fileBytes));
    std::printf("stoprecord_%ds_reply_bytes %lld bytes\n", seconds, static_cast<long long>(text.size()));
    std::printf("stoprecord_%ds_command_ms %.1f ms\n", seconds, commandMs);
    std::printf("stoprecord_%ds_serialise_ms %.1f ms\n", seconds, serialiseMs);
    std::printf("stoprecord_%ds_total_ms %.1f ms\n", seconds, totalMs);
    std::printf("stoprecord_%ds_reference_read_base64_ms %.1f ms\n", seconds, referenceMs);
    std::printf("stoprecord_%ds_vs_reference %.2f x (%s)\n", seconds, totalMs / referenceMs,
                totalMs > referenceMs ? "the reference is faster" : "stoprecord is faster");
    std::printf("records_get_%ds_command_ms %.1f ms\n", seconds, getMs);
    std::printf("records_get_%ds_serialise_ms %.1f ms\n", seconds, getSerialiseMs);
    std::printf("stoprecord_%ds_peak_rss_so_far %ld kB\n", seconds, peakResidentKb());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> lengths = {60, 600, 3600};
    const QByteArray chosen = qgetenv("KV_BENCH_RECORD_SECONDS");
    if (!chosen.isEmpty()) {
        lengths.clear();
        for (const QByteArray& item : chosen.split(','))
            if (item.toInt() > 0)
                lengths.append(item.toInt());
    }
    for (int seconds : lengths)
        run(seconds);
    return 0;
}
