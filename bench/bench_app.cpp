// The application model: time from constructing it (settings, four cores on
// their threads, users, version check, command server) to the first answered
// "version", against a bare command server constructed and asked the same way;
// and the process's resident memory with four signal generators running at
// 8 channels x 1000 Hz for longer than the default storage time, against the
// idle model.
#include "benchsupport.h"
#include "devicediscovery.h"
#include "dudedecore.h"
#include "kelvoradataserver.h"
#include "kelvoramodel.h"
#include "kelvorasettings.h"
#include "nullapplicationcontext.h"
#include "processmemory.h"
#include "prompter.h"
#include "settingsfilepath.h"
#include "virtualdevicessettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>

namespace {

class NoAdapterDiscovery : public DeviceDiscovery
{
public:
    AdapterState prepareAdapter() override { return NoAdapter; }
    void start() override {}
    void stop() override {}
};

// No one at the screen: every question is closed.
class ClosingPrompter : public Prompter
{
public:
    PromptAnswer ask(const Prompt&) override { return {}; }
};

class VersionOnly : public NullApplicationContext
{
public:
    QString applicationVersion() const override { return QStringLiteral("1.2.0"); }
};

// Waits for the reply to GET /version; false after 30 s.
bool askVersion(QNetworkAccessManager& manager, int port)
{
    QNetworkReply* reply =
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/version").arg(port))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const bool ok = reply->isFinished() && reply->readAll().contains("\"version\"");
    reply->deleteLater();
    return ok;
}

bool startGenerator(DudedeCore* core)
{
    bool started = false;
    runOnThreadOf(core, [core, &started] {
        core->startDeviceSearch();
        for (const DeviceInfo& info : core->getFoundDevices())
            if (info.name == QLatin1String("GeneratorDevice"))
                started = core->startDevice(info, {}, -1);
    });
    return started;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvora"));
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    settingsFilePath = dir.filePath(QStringLiteral("Settings.xml"));
    const QString dataFolder = dir.path() + QStringLiteral("/data/");
    const QString httpFolder = dir.path() + QStringLiteral("/http/");
    {
        KelvoraSettings s;
        s.reload();
        s.setLastVersion(QStringLiteral("1.2.0"));
        s.setShowEquipmentWarning(false);
        s.setStartDeviceSearchOnStartup(false);
        s.setCheckForNewVersion(false);
        s.setAllowMultipleDevices(true);
        s.setMultipleDevices(4);
        s.setDeviceDebug(true);
        VirtualDevicesSettings* v = s.virtualDevicesSettings();
        v->setIsEnabled(true);
        v->setGeneratorSamplingRate(1000);
        v->setGeneratorChannelNames(QStringLiteral("O1,P3,C3,F3,F4,C4,P4,O2"));
        v->save();
        s.save();
    }
    ClosingPrompter prompter;
    Prompter::install(&prompter);
    KelvoraModel::setDiscoveryFactory([] { return new NoAdapterDiscovery; });
    QNetworkAccessManager manager;

    const qint64 rssStart = ProcessMemory::residentBytes();

    // Best of five alternating rounds each, so both see the same machine load.
    constexpr int Rounds = 5;
    double bestModel = 1e9;
    double bestServer = 1e9;
    VersionOnly context;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        auto model = std::make_unique<KelvoraModel>(dataFolder, 0, httpFolder, nullptr, 0);
        if (!askVersion(manager, model->server()->portHTTP())) {
            std::printf("model_first_version failed\n");
            return 1;
        }
        bestModel = std::min(bestModel, double(timer.nsecsElapsed()) / 1e6);
        model.reset();

        timer.restart();
        auto server = std::make_unique<KelvoraDataServer>(&context, 0, 0, httpFolder);
        server->start();
        if (!askVersion(manager, server->portHTTP())) {
            std::printf("server_first_version failed\n");
            return 1;
        }
        bestServer = std::min(bestServer, double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("model_construct_to_first_version %.2f ms\n", bestModel);
    std::printf("bare_server_construct_to_first_version %.2f ms (reference)\n", bestServer);
    std::printf("model_startup_over_bare_server %.1f x (the bare server is faster: it builds no cores)\n",
                bestModel / std::max(bestServer, 1e-3));

    auto model = std::make_unique<KelvoraModel>(dataFolder, 0, httpFolder, nullptr, 0);
    settle(500);
    const qint64 rssIdle = ProcessMemory::residentBytes();
    for (int slot = 0; slot < model->coreCount(); ++slot) {
        if (!startGenerator(model->core(slot))) {
            std::printf("generator_start failed on core %d\n", slot + 1);
            return 1;
        }
    }
    DudedeCore* first = model->core(0);
    const int storageSeconds = first->getStorageTimeSeconds();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer running;
    running.start();
    // The histories fill up to the storage time; a little more shows they stay bounded.
    settle((storageSeconds + 5) * 1000);
    const double cpuShare = (cpuSeconds() - cpuBefore) / (double(running.nsecsElapsed()) / 1e9);
    const qint64 rssRunning = ProcessMemory::residentBytes();
    const int channels = int(first->getCurrentMontage().size());
    const float rate = first->getCurrentDeviceFrequency();

    std::printf("cores %d\n", model->coreCount());
    std::printf("core_channels %d\n", channels);
    std::printf("core_rate %.0f Hz\n", double(rate));
    std::printf("storage_time %d s\n", storageSeconds);
    std::printf("rss_process_start %.1f MB\n", megabytes(rssStart));
    std::printf("rss_model_idle %.1f MB (reference)\n", megabytes(rssIdle));
    std::printf("rss_model_4_generators_8x1000 %.1f MB\n", megabytes(rssRunning));
    std::printf("rss_running_minus_idle %.1f MB (%.1f MB per core; running uses more)\n",
                megabytes(rssRunning - rssIdle), megabytes(rssRunning - rssIdle) / std::max(1, model->coreCount()));
    std::printf("cpu_4_generators_8x1000 %.1f %% of one core\n", cpuShare * 100.0);

    QElapsedTimer finishing;
    finishing.start();
    model->finish();
    std::printf("model_finish %.1f ms\n", double(finishing.nsecsElapsed()) / 1e6);
    model.reset();
    Prompter::install(nullptr);
    return 0;
}
