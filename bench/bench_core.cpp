// Feeds synthetic blocks through one core with recording, spectra, indexes and
// data grab mode on, while a second thread grabs every 30 ms as a client would.
#include "abstractdevice.h"
#include "devicediscovery.h"
#include "dudedecore.h"

#include <QBluetoothAddress>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

class BenchDiscovery : public DeviceDiscovery
{
public:
    AdapterState prepareAdapter() override { return AdapterReady; }
    void start() override {}
    void stop() override {}
    void find(const QString& name)
    {
        emit deviceDiscovered(QBluetoothDeviceInfo(QBluetoothAddress(quint64(0x112233445566)), name, 0));
    }
};

class BenchDevice : public AbstractDevice
{
public:
    BenchDevice(const QString& name, int channels, QObject* parent)
        : AbstractDevice(parent)
    {
        m_name = name;
        m_channelCount = channels;
    }
    void open() override {}
    void close() override {}
    bool start(int) override { return true; }
    bool stop() override { return true; }
    bool hasBattery() override { return false; }
    bool hasImpedance() override { return false; }
    QString deviceType() override { return QStringLiteral("Bench"); }
    QString deviceVersion() override { return QStringLiteral("1"); }
};

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void run(int channels, float rate, const char* label)
{
    QTemporaryDir dir;
    BenchDiscovery discovery;
    DudedeCore core;
    core.discoveryAgent = &discovery;
    const QString name = QStringLiteral("KV%1 (BENCH)").arg(channels);
    core.setHeadsetFactory([&](const QBluetoothDeviceInfo&, QObject* parent) -> AbstractDevice* {
        return new BenchDevice(name, channels, parent);
    });
    core.setDataFolder(dir.path() + QLatin1Char('/'));
    core.setStorageTimeSeconds(3600);
    core.enableRecordRawEDF(true);
    core.startDeviceSearch();
    discovery.find(name);
    QCoreApplication::processEvents();
    DeviceInfo info = core.getFoundDevices().value(0);
    info.channelModes = {{channels, rate}};
    QList<MontageChannel> montage;
    for (int i = 0; i < channels; ++i)
        montage.append(MontageChannel(QStringLiteral("E%1").arg(i), i, -1, 40, 2, 50, 1, 1, 0));
    if (!core.startDevice(info, montage, channels)) {
        std::printf("%s_error 1 flag\n", label);
        return;
    }
    core.startSpectrumCalculation(4.0f, 0.2f, 10.0f);
    core.startMetaIndexMetering(DudedeCore::Meditation, QList<int>{0, 1}, 0, 100, 0, 100, 0, 100, 1000, 1000, 100,
                                16, true);
    core.startMetaIndexMetering(DudedeCore::Concentration, QList<int>{0, 1}, 0, 100, 0, 100, 0, 100, 1000, 1000,
                                100, 16, true);
    core.enableDataGrabMode(true);
    core.startRecord(QStringLiteral("bench"), true);

    std::atomic<bool> done{false};
    std::atomic<qint64> grabbed{0};
    QThread* reader = QThread::create([&] {
        while (!done) {
            grabbed += core.grabFilteredData().value(0).size();
            core.grabOriginalData();
            core.grabSpectrumData();
            core.grabLastStandartRhythms();
            core.grabMetaIndexData(0);
            core.getLastMetaIndexResult(1);
            QThread::msleep(30);
        }
    });
    reader->start();

    // Blocks of 40 ms, the size a generator tick or a few headset packets make.
    const int n = std::max(1, int(rate * 0.04f));
    const qint64 blocks = qint64(3600.0f * rate / float(n));
    QList<QList<float>> block(channels);
    std::vector<double> perBlockUs;
    perBlockUs.reserve(size_t(blocks));
    double phase = 0.0;
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    for (qint64 b = 0; b < blocks; ++b) {
        for (int c = 0; c < channels; ++c) {
            QList<float>& ch = block[c];
            ch.resize(n);
            for (int k = 0; k < n; ++k)
                ch[k] = float(30.0 * std::sin(phase + 0.01 * k + c) + 5.0 * std::sin(0.37 * (b * n + k)));
        }
        phase += 0.01 * n;
        t.start();
        core.addDataChannelWise(block);
        perBlockUs.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    const double cpu = cpuSeconds() - cpu0;
    done = true;
    reader->wait();
    delete reader;
    const long rss = residentKb();
    core.stopRecord();

    std::sort(perBlockUs.begin(), perBlockUs.end());
    const double median = perBlockUs[perBlockUs.size() / 2];
    const double p99 = perBlockUs[size_t(double(perBlockUs.size()) * 0.99)];
    // The block intake holds the lock for the whole block: its longest run is
    // the longest time a reader can wait.
    const double longest = perBlockUs.back();
    std::printf("%s_block_median %.1f us\n", label, median);
    std::printf("%s_block_p99 %.1f us\n", label, p99);
    std::printf("%s_longest_lock_hold %.1f us\n", label, longest);
    std::printf("%s_realtime_factor %.1f x\n", label, 3600.0 / cpu);
    std::printf("%s_rss_after_1h %.1f MB\n", label, double(rss) / 1024.0);
    std::printf("%s_samples_grabbed %lld samples\n", label, static_cast<long long>(grabbed.load()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DudedeCore::Use_FIR = false;
    run(8, 1000.0f, "core_8ch_1000hz");
    run(21, 250.0f, "core_21ch_250hz");
    return 0;
}
