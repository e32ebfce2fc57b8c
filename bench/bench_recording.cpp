// EDF+ files of two shapes (32 channels at 1000 Hz for one hour, 8 channels at 250 Hz for one day),
// written and read by this system as the product does it and by EDFlib in its best form, on the same
// samples, in the same run.
//
// Ours, as the product runs it: the writer fed block by block (QList<QList<float>>, one list per
// channel) as the core feeds it, then closed (fed faster than real time, it holds records back and
// writes them together, as it does in the core); the file loaded by the EDF player
// (EDFVirtualDevice::setPath: the reader opens the file, checks its annotations and fills the float
// lists the player plays from).
// EDFlib, best form: writing, the faster of one call per signal and one call per record
// (edfwrite_physical_samples, edf_blockwrite_physical_samples) from prepared double arrays;
// reading, the faster of channel by channel over the whole file and record by record over all
// channels (edfread_physical_samples) into ready double arrays. Both read the same file (ours).
// EDFlib runs in a child process of this program that never starts a thread: glibc's stdio, which
// EDFlib reads and writes through, takes a lock per call once a process has had a second thread,
// and our reader's load uses a few.
//
// Each shape runs several times, ours and EDFlib taking turns at going first, so that a loaded machine
// slows both alike. Printed: MB/s of signal data (median, slowest..fastest), the median of the per-run
// ratios, which is faster, and each goal with "holds" or "MISSED".
//
// Usage: bench_recording [repeats] [folder]   (default 5 repeats, files under the temporary folder;
// each file is deleted once read).

#include "edfvirtualdevice.h"
#include "edfwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#if __has_include(<edflib.h>)
#include <edflib.h>
#define KV_BENCH_EDFLIB 1
#endif

namespace {

struct Shape {
    const char* name;
    int channels;
    int rate;
    int seconds;
    int block; // samples per channel per block, as a headset delivers them
};

constexpr Shape kShapes[] = {
    {"32ch_1000Hz_1h", 32, 1000, 3600, 100},
    {"8ch_250Hz_24h", 8, 250, 86400, 25},
};

constexpr double WriteGoal = 2.0; // x EDFlib
constexpr double ReadGoal = 3.0;

// Bytes of signal data in a file of the shape (2 bytes per sample): the same measure for both
// libraries, whose files differ only in the size of their annotation signal.
double signalBytes(const Shape& s)
{
    return 2.0 * s.channels * s.rate * double(s.seconds);
}

// One second of test signal per channel (microvolts, within the default range), reused for every second.
std::vector<std::vector<float>> makeSecond(const Shape& s)
{
    std::vector<std::vector<float>> second(size_t(s.channels), std::vector<float>(size_t(s.rate)));
    for (int c = 0; c < s.channels; ++c)
        for (int i = 0; i < s.rate; ++i)
            second[size_t(c)][size_t(i)] = float(100.0 * std::sin(0.01 * i * (c + 1)) + c + 0.37 * (i % 7));
    return second;
}

double timeNs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed());
}

double writeOurs(const Shape& shape, const QString& path, const std::vector<std::vector<float>>& second)
{
    QStringList labels;
    for (int c = 0; c < shape.channels; ++c)
        labels << QStringLiteral("Ch%1").arg(c + 1);
    // The blocks of one second, prepared before the clock starts.
    const int blocksPerSecond = shape.rate / shape.block;
    std::vector<QList<QList<float>>> blocks(static_cast<size_t>(blocksPerSecond));
    for (int b = 0; b < blocksPerSecond; ++b) {
        blocks[size_t(b)].resize(shape.channels);
        for (int c = 0; c < shape.channels; ++c) {
            const float* from = second[size_t(c)].data() + qsizetype(b) * shape.block;
            blocks[size_t(b)][c] = QList<float>(from, from + shape.block);
        }
    }
    return timeNs([&] {
        EDFWriter writer(path, labels, shape.rate, {{QStringLiteral("HP"), 0.5f}}, {});
        for (int s = 0; s < shape.seconds; ++s)
            for (const auto& block : blocks)
                writer.writeData(block);
        if (!writer.close())
            std::fprintf(stderr, "our writer failed\n");
    });
}

// The player's load; `checksum` takes a few samples so that nothing is optimised away.
double readOurs(const Shape& shape, const QString& path, double& checksum)
{
    auto player = std::make_unique<EDFVirtualDevice>();
    const double ns = timeNs([&] {
        if (!player->setPath(path) || player->channelCount() != shape.channels)
            std::fprintf(stderr, "the player did not load the file\n");
    });
    checksum += player->fileLength();
    return ns;
}

#ifdef KV_BENCH_EDFLIB
double writeEdflib(const Shape& shape, const QString& path, const std::vector<std::vector<float>>& second,
                   bool wholeRecord)
{
    // The same samples, negated as our writer stores them, prepared before the clock starts: one
    // record's worth, signal after signal.
    std::vector<double> record(size_t(shape.channels) * size_t(shape.rate));
    for (int c = 0; c < shape.channels; ++c)
        for (int i = 0; i < shape.rate; ++i)
            record[size_t(c) * size_t(shape.rate) + size_t(i)] = -double(second[size_t(c)][size_t(i)]);
    const QByteArray file = QFile::encodeName(path);
    return timeNs([&] {
        const int h = edfopen_file_writeonly(file.constData(), EDFLIB_FILETYPE_EDFPLUS, shape.channels);
        for (int c = 0; c < shape.channels; ++c) {
            edf_set_samplefrequency(h, c, shape.rate);
            edf_set_physical_maximum(h, c, 32767);
            edf_set_physical_minimum(h, c, -32768);
            edf_set_digital_maximum(h, c, 32767);
            edf_set_digital_minimum(h, c, -32768);
            edf_set_label(h, c, QByteArray("Ch").append(QByteArray::number(c + 1)).constData());
            edf_set_physical_dimension(h, c, "uV");
        }
        for (int s = 0; s < shape.seconds; ++s) {
            if (wholeRecord) {
                edf_blockwrite_physical_samples(h, record.data());
            } else {
                for (int c = 0; c < shape.channels; ++c)
                    edfwrite_physical_samples(h, record.data() + size_t(c) * size_t(shape.rate));
            }
        }
        if (edfclose_file(h) != 0)
            std::fprintf(stderr, "EDFlib writer failed\n");
    });
}

double readEdflib(const Shape& shape, const QString& path, bool byRecord, std::vector<std::vector<double>>& buffers,
                  double& checksum)
{
    const QByteArray file = QFile::encodeName(path);
    const double ns = timeNs([&] {
        edf_hdr_struct hdr;
        if (edfopen_file_readonly(file.constData(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
            std::fprintf(stderr, "EDFlib reader failed\n");
            return;
        }
        const int length = shape.rate * shape.seconds;
        if (byRecord) {
            for (int at = 0; at < length; at += shape.rate)
                for (int c = 0; c < shape.channels; ++c)
                    edfread_physical_samples(hdr.handle, c, shape.rate, buffers[size_t(c)].data() + at);
        } else {
            for (int c = 0; c < shape.channels; ++c)
                edfread_physical_samples(hdr.handle, c, length, buffers[size_t(c)].data());
        }
        edfclose_file(hdr.handle);
    });
    checksum += buffers[0][1] + buffers.back().back();
    return ns;
}
#endif

// In the child: one EDFlib run, its time in ns on stdout.
int edflibChild(char** argv)
{
    const Shape& shape = kShapes[std::atoi(argv[2])];
    const QString path = QString::fromLocal8Bit(argv[3]);
    const bool write = std::strcmp(argv[4], "write") == 0;
    const bool variant = std::atoi(argv[5]) != 0;
    double ns = 0;
    double checksum = 0;
    if (write) {
        ns = writeEdflib(shape, path, makeSecond(shape), variant);
    } else {
        // Ready arrays: allocated and touched before the clock starts.
        std::vector<std::vector<double>> buffers(size_t(shape.channels),
                                                 std::vector<double>(size_t(shape.rate) * size_t(shape.seconds)));
        ns = readEdflib(shape, path, variant, buffers, checksum);
    }
    std::printf("%.0f %g\n", ns, checksum);
    return 0;
}

// The faster of EDFlib's two forms, each in a fresh child; `checksum` takes the child's.
double edflibBest(const char* program, int shapeIndex, const QString& path, const char* op, double& checksum)
{
    double best = 1e300;
    for (const char* variant : {"0", "1"}) {
        QProcess child;
        child.start(QString::fromLocal8Bit(program),
                    {QStringLiteral("--edflib"), QString::number(shapeIndex), path, QString::fromLatin1(op),
                     QString::fromLatin1(variant)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "EDFlib child failed\n");
            continue;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        best = std::min(best, fields.value(0).toDouble());
        checksum += fields.value(1).toDouble();
        if (std::strcmp(op, "write") == 0)
            QFile::remove(path);
    }
    return best;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void printRate(const char* op, const Shape& s, const char* who, const std::vector<double>& ns)
{
    std::vector<double> rates;
    for (double t : ns)
        rates.push_back(signalBytes(s) / 1e6 / (t / 1e9));
    std::printf("edf_%s_%s_%s %.1f MB/s (runs %.1f..%.1f)\n", op, s.name, who, median(rates),
                *std::min_element(rates.begin(), rates.end()), *std::max_element(rates.begin(), rates.end()));
}

void printRatio(const char* op, const Shape& s, const std::vector<double>& ours, const std::vector<double>& edflib,
                double goal)
{
    // Ratios of runs measured side by side, so that load changes between runs cancel out.
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(edflib[i] / ours[i]);
    const double m = median(ratios);
    std::printf("edf_%s_%s_ratio %.2f x EDFlib (runs %.2f..%.2f), %s faster; goal %.1f x: %s\n", op, s.name, m,
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                m >= 1.0 ? "ours" : "EDFlib", goal, m >= goal ? "holds" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
#ifdef KV_BENCH_EDFLIB
    if (argc > 5 && std::strcmp(argv[1], "--edflib") == 0)
        return edflibChild(argv);
#endif
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir(argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).filePath("bench_recording-XXXXXX")
                               : QDir::temp().filePath("bench_recording-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    double checksum = 0;
    for (int shapeIndex = 0; shapeIndex < int(std::size(kShapes)); ++shapeIndex) {
        const Shape& shape = kShapes[shapeIndex];
        // Two files of the shape exist at once (ours and EDFlib's), with room to spare.
        const double needed = 2.2 * (signalBytes(shape) + 300.0 * shape.seconds);
        if (double(QStorageInfo(dir.path()).bytesAvailable()) < needed) {
            std::printf("edf_%s skipped: less than %.0f MB free in %s\n", shape.name, needed / 1e6,
                        qPrintable(dir.path()));
            continue;
        }
        const auto second = makeSecond(shape);
        std::vector<double> oursWrite, oursRead, edflibWrite, edflibRead;
        for (int r = 0; r < repeats; ++r) {
            const QString ours = dir.filePath(QStringLiteral("ours-%1.edf").arg(r));
            const QString theirs = dir.filePath(QStringLiteral("edflib-%1.edf").arg(r));
            // Ours writes first (EDFlib reads the file it writes), then the one that goes first takes turns.
            oursWrite.push_back(writeOurs(shape, ours, second));
#ifdef KV_BENCH_EDFLIB
            auto runEdflib = [&] {
                edflibWrite.push_back(edflibBest(argv[0], shapeIndex, theirs, "write", checksum));
                // The file ours wrote: both read the same bytes.
                edflibRead.push_back(edflibBest(argv[0], shapeIndex, ours, "read", checksum));
            };
            if (r % 2 == 1)
                runEdflib();
            oursRead.push_back(readOurs(shape, ours, checksum));
            if (r % 2 == 0)
                runEdflib();
#else
            oursRead.push_back(readOurs(shape, ours, checksum));
#endif
            QFile::remove(ours);
        }
        printRate("write", shape, "ours", oursWrite);
        printRate("read", shape, "ours", oursRead);
#ifdef KV_BENCH_EDFLIB
        printRate("write", shape, "edflib", edflibWrite);
        printRate("read", shape, "edflib", edflibRead);
        printRatio("write", shape, oursWrite, edflibWrite, WriteGoal);
        printRatio("read", shape, oursRead, edflibRead, ReadGoal);
#endif
        std::fflush(stdout);
    }
#ifndef KV_BENCH_EDFLIB
    std::printf("edf_reference missing: EDFlib (libedf-dev) not installed, no ratios\n");
#endif
    std::printf("edf_checksum %g\n", checksum);
    return 0;
}
