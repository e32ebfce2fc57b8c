// Feeds blocks through one core with recording (EDF+, raw BDF+, the derived-
// values table), spectra, indexes and data grab mode on, the way a device
// hands them over, and prints the core's speed, its per-block time, its heap
// allocations per block and its resident memory against the histories'
// payload. The blocks are computed before the clock starts, so the signal
// source's cost is not counted.
//
// What is measured: per block the CPU time of the thread that hands the
// block to the core (the core's own work, including what its lock costs it
// when a reader waits), and the heap allocations made on that thread; the
// reading thread's copies are its own.
//
// Runs:
//  - <label>: a second thread grabs whenever 30 ms of data have come in, as a
//    client would: every grab store (samples, spectra, rhythms, both index
//    histories), so every block's data is taken once. The first hour fills
//    the histories, the second hour is the steady state in which allocations
//    are counted. The data clock runs about 1500 times faster than real
//    time, so a hiccup of a millisecond in the reading thread would leave it
//    seconds of data behind, a lag no client polling in real time has (its
//    stores would grow to hold it); the feed therefore waits, outside the
//    clock, while the reader is more than MaxReaderLagMs of data behind.
//  - <label>_nograb: grab mode on and nobody grabbing for one hour; resident
//    memory against everything the core then keeps.
#include "benchdevice.h"
#include "benchsupport.h"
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
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

// Heap allocations are counted per thread by standing in for the C allocator
// (operator new and Qt's containers both end there). A sanitizer brings its
// own allocator, so such a build counts nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_BENCH_COUNT_ALLOCS 0
#else
#define KV_BENCH_COUNT_ALLOCS 1
#endif

namespace {
thread_local long t_allocations = 0;
}

#if KV_BENCH_COUNT_ALLOCS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n)
{
    ++t_allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    ++t_allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    ++t_allocations;
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t alignment, size_t n)
{
    ++t_allocations;
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    ++t_allocations;
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace {


double megabytes(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

constexpr int StorageSeconds = 3600;
constexpr double BlockSeconds = 0.04; // a generator tick or a few headset packets
// How far behind the data clock the reading thread may be before the feed
// waits for it: a second, 33 of its polls.
constexpr qint64 MaxReaderLagMs = 1000;

// One minute of the signal source's output, as the device would hand it over
// (one implicitly shared list per channel), replayed in a loop.
QList<QList<QList<float>>> precomputeBlocks(int channels, float rate)
{
    const int n = std::max(1, int(std::lround(rate * BlockSeconds)));
    const int count = int(std::lround(60.0 / BlockSeconds));
    QList<QList<QList<float>>> blocks;
    blocks.reserve(count);
    for (int b = 0; b < count; ++b) {
        QList<QList<float>> block(channels);
        for (int c = 0; c < channels; ++c) {
            QList<float>& ch = block[c];
            ch.resize(n);
            for (int k = 0; k < n; ++k) {
                const double i = double(b) * n + k;
                ch[k] = float(30.0 * std::sin(0.01 * i + c) + 5.0 * std::sin(0.37 * i) + 2.0 * std::sin(0.061 * i * (c + 1)));
            }
        }
        blocks.append(block);
    }
    return blocks;
}

struct Core
{
    QTemporaryDir dir;
    BenchDiscovery discovery;
    DudedeCore core;
    std::atomic<qint64> nowMs{1'700'000'000'000};
    bool started = false;

    Core(int channels, float rate)
    {
        core.discoveryAgent = &discovery;
        // Time stamps follow the data, as they would in real time.
        core.setClock([this] { return nowMs.load(); });
        const QString name = QStringLiteral("KV%1 (BENCH)").arg(channels);
        core.setHeadsetFactory([=](const QBluetoothDeviceInfo&, QObject* parent) -> AbstractDevice* {
            return new BenchDevice(name, channels, parent);
        });
        core.setDataFolder(dir.path() + QLatin1Char('/'));
        core.setStorageTimeSeconds(StorageSeconds);
        core.enableRecordRawEDF(true);
        core.enableRecordKVD(true);
        core.startDeviceSearch();
        discovery.find(name);
        QCoreApplication::processEvents();
        DeviceInfo info = core.getFoundDevices().value(0);
        info.channelModes = {{channels, rate}};
        const QList<MontageChannel> montage = benchMontage(channels);
        if (!core.startDevice(info, montage, channels))
            return;
        core.startSpectrumCalculation(4.0f, 0.2f, 10.0f);
        core.startMetaIndexMetering(DudedeCore::Meditation, QList<int>{0, 1}, 0, 100, 0, 100, 0, 100, 1000, 1000,
                                    100, 16, true);
        core.startMetaIndexMetering(DudedeCore::Concentration, QList<int>{0, 1}, 0, 100, 0, 100, 0, 100, 1000,
                                    1000, 100, 16, true);
        core.enableDataGrabMode(true);
        started = core.startRecord(QStringLiteral("bench"), true);
    }
    ~Core() { core.stopRecord(); }
};

// Per block: its thread CPU time (the core's own work; the machine's other
// load and waits for a reader's lock do not count) and its wall time.
struct Timing
{
    std::vector<double> blockUs;
    std::vector<double> blockWallUs;
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    long allocations = 0;
    qint64 blocks = 0;
    // Blocks that waited for the reader to catch up.
    qint64 waits = 0;
};

// Feeds `seconds` of data; the clock covers only the core's intake. With a
// reader, a block waits until the reader has taken everything up to less
// than MaxReaderLagMs of data ago.
Timing feed(Core& c, const QList<QList<QList<float>>>& blocks, double seconds, qint64& next,
            const std::atomic<qint64>* readerAt = nullptr)
{
    Timing out;
    out.blocks = qint64(std::lround(seconds / BlockSeconds));
    out.blockUs.reserve(size_t(out.blocks));
    out.blockWallUs.reserve(size_t(out.blocks));
    QElapsedTimer t;
    const long allocs0 = t_allocations;
    for (qint64 b = 0; b < out.blocks; ++b, ++next) {
        c.nowMs = 1'700'000'000'000 + qint64(double(next) * BlockSeconds * 1000.0);
        const QList<QList<float>>& block = blocks.at(next % blocks.size());
        if (readerAt && c.nowMs - readerAt->load() > MaxReaderLagMs) {
            ++out.waits;
            while (c.nowMs - readerAt->load() > MaxReaderLagMs)
                QThread::yieldCurrentThread();
        }
        const double cpuStart = threadCpuSeconds();
        t.start();
        c.core.addDataChannelWise(block);
        out.blockWallUs.push_back(double(t.nsecsElapsed()) / 1000.0);
        out.blockUs.push_back((threadCpuSeconds() - cpuStart) * 1e6);
    }
    out.allocations = t_allocations - allocs0;
    // The intake's time alone: a wait for the reader spins on this thread too,
    // and its CPU time is not the core's.
    for (double us : out.blockUs)
        out.cpuSeconds += us / 1e6;
    for (double us : out.blockWallUs)
        out.wallSeconds += us / 1e6;
    std::sort(out.blockUs.begin(), out.blockUs.end());
    std::sort(out.blockWallUs.begin(), out.blockWallUs.end());
    return out;
}

// Bytes of everything the core keeps, read back through its own readers.
double payloadBytes(DudedeCore& core)
{
    double floats = 0.0;
    for (const auto& history : {core.getRawDeviceData(), core.getRawData(), core.getFilteredData(),
                                core.grabFilteredData(), core.grabOriginalData()})
        for (const QList<float>& ch : history)
            floats += double(ch.size());
    for (const TimestampedData& entry : core.grabSpectrumData())
        for (const QList<float>& s : entry.data)
            floats += double(s.size());
    double bytes = floats * sizeof(float);
    for (const QList<StandartRhythmSample>& w : core.grabLastStandartRhythms())
        bytes += double(w.size()) * sizeof(StandartRhythmSample);
    bytes += double(core.grabMetaIndexData(0).size() + core.grabMetaIndexData(1).size()) * sizeof(RhythmNormSample);
    return bytes;
}

void print(const char* label, const char* name, double value, const char* unit)
{
    std::printf("%s_%s %.*f %s\n", label, name, value < 10.0 ? 2 : 1, value, unit);
}

void verdict(const char* label, const char* name, bool holds)
{
    std::printf("%s_%s %s\n", label, name, holds ? "holds" : "MISSED");
}

void runWithReader(int channels, float rate, const char* label)
{
    const QList<QList<QList<float>>> blocks = precomputeBlocks(channels, rate);
    const long rss0 = residentKb();
    Core c(channels, rate);
    if (!c.started) {
        std::printf("%s_error 1 flag\n", label);
        return;
    }
    // The client grabs whenever 30 ms of data have come in, as it would in
    // real time: grabs of the size a real client takes, contending for the
    // core's lock with every block.
    std::atomic<bool> done{false};
    std::atomic<qint64> grabbed{0};
    std::atomic<qint64> readerAt{c.nowMs.load()};
    QThread* reader = QThread::create([&] {
        qint64 last = c.nowMs;
        while (!done) {
            if (c.nowMs - last < 30) {
                QThread::yieldCurrentThread();
                continue;
            }
            last = c.nowMs;
            grabbed += c.core.grabFilteredData().value(0).size();
            c.core.grabOriginalData();
            c.core.grabSpectrumData();
            c.core.grabLastStandartRhythms();
            c.core.grabMetaIndexData(0);
            c.core.grabMetaIndexData(1);
            c.core.getLastMetaIndexResult(1);
            readerAt = last;
        }
    });
    reader->start();

    qint64 next = 0;
    const Timing filling = feed(c, blocks, StorageSeconds, next, &readerAt);
    const Timing steady = feed(c, blocks, StorageSeconds, next, &readerAt);
    done = true;
    reader->wait();
    delete reader;
    const double rssBytes = double(residentKb() - rss0) * 1024.0;
    const double payload = payloadBytes(c.core);

    std::vector<double> all = filling.blockUs;
    all.insert(all.end(), steady.blockUs.begin(), steady.blockUs.end());
    std::sort(all.begin(), all.end());
    std::vector<double> wall = filling.blockWallUs;
    wall.insert(wall.end(), steady.blockWallUs.begin(), steady.blockWallUs.end());
    std::sort(wall.begin(), wall.end());
    const double cpu = filling.cpuSeconds + steady.cpuSeconds;
    const double realtime = 2.0 * StorageSeconds / cpu;
    const double p99 = percentile(all, 0.99);
    const double allocsPerBlock = double(steady.allocations) / double(steady.blocks);
    print(label, "realtime_factor", realtime, "x");
    // The first hour also fills the histories (their storage comes in as they grow).
    print(label, "realtime_factor_filling", StorageSeconds / filling.cpuSeconds, "x");
    print(label, "realtime_factor_steady", StorageSeconds / steady.cpuSeconds, "x");
    print(label, "realtime_factor_wall", 2.0 * StorageSeconds / (filling.wallSeconds + steady.wallSeconds), "x");
    print(label, "block_median", percentile(all, 0.5), "us");
    print(label, "block_p99", p99, "us");
    print(label, "block_max", all.back(), "us");
    // Wall times include waits for the reader's lock and whatever else the
    // machine runs meanwhile.
    print(label, "block_wall_median", percentile(wall, 0.5), "us");
    print(label, "block_wall_p99", percentile(wall, 0.99), "us");
    print(label, "block_wall_max", wall.back(), "us");
    print(label, "allocs_per_block_filling", double(filling.allocations) / double(filling.blocks), "allocs");
    print(label, "allocs_per_block_steady", allocsPerBlock, "allocs");
    print(label, "allocs_steady", double(steady.allocations), "allocs");
    print(label, "samples_grabbed", double(grabbed.load()), "samples");
    print(label, "blocks_waiting_for_reader", double(filling.waits + steady.waits), "blocks");
    print(label, "rss_growth", megabytes(rssBytes), "MB");
    print(label, "rss_per_payload", rssBytes / payload, "ratio");
    if (channels == 8 && rate == 1000.0f && KV_BENCH_COUNT_ALLOCS) {
        print(label, "realtime_factor_vs_goal_1500x", realtime / 1500.0, "ratio");
        print(label, "block_p99_vs_goal_150us", p99 / 150.0, "ratio");
        verdict(label, "goal_realtime", realtime >= 1500.0);
        verdict(label, "goal_p99", p99 <= 150.0);
        verdict(label, "goal_no_allocs", steady.allocations == 0);
    }
}

void runNobodyGrabbing(int channels, float rate, const char* label)
{
    const QList<QList<QList<float>>> blocks = precomputeBlocks(channels, rate);
    const long rss0 = residentKb();
    double rssBytes = 0.0;
    double payload = 0.0;
    {
        Core c(channels, rate);
        if (!c.started) {
            std::printf("%s_error 1 flag\n", label);
            return;
        }
        qint64 next = 0;
        feed(c, blocks, StorageSeconds, next);
        rssBytes = double(residentKb() - rss0) * 1024.0;
        payload = payloadBytes(c.core);
    }
    print(label, "rss_growth", megabytes(rssBytes), "MB");
    print(label, "histories_payload", megabytes(payload), "MB");
    print(label, "rss_per_payload", rssBytes / payload, "ratio");
    verdict(label, "goal_rss_1.1x", rssBytes <= 1.1 * payload);
}

} // namespace

// Each run in a process of its own: memory freed by one run would otherwise
// hide what the next one takes.
template <typename Run>
void inChild(int argc, char** argv, Run run)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        QCoreApplication app(argc, argv);
        DudedeCore::Use_FIR = false;
        run();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

int main(int argc, char** argv)
{
    inChild(argc, argv, [] { runWithReader(8, 1000.0f, "core_8ch_1000hz"); });
    inChild(argc, argv, [] { runNobodyGrabbing(8, 1000.0f, "core_8ch_1000hz_nograb"); });
    inChild(argc, argv, [] { runWithReader(21, 250.0f, "core_21ch_250hz"); });
    return 0;
}
