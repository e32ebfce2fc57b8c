// Writes and reads EDF+ files of two shapes (32 channels at 1000 Hz for one hour, 8 channels at
// 250 Hz for one day) with our library and with EDFlib, on the same samples, in the same run, and
// prints the throughput of each with the ratio. Each shape is run several times, ours and EDFlib
// alternating, so that a loaded machine slows both alike; the median and the spread are printed.
//
// Usage: bench_recording [repeats] [folder]   (default 3 repeats, files under the temporary folder;
// each file is deleted as soon as it has been read).

#include "edfreader.h"
#include "edfwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

struct Timing {
    double writeNs = 0;
    double readNs = 0;
    double checksum = 0;
};

Timing runOurs(const Shape& shape, const QString& path, const std::vector<std::vector<float>>& second)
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
    Timing t;
    QElapsedTimer timer;
    timer.start();
    {
        EDFWriter writer(path, labels, shape.rate, {}, {});
        for (int s = 0; s < shape.seconds; ++s)
            for (const auto& block : blocks)
                writer.writeData(block);
        if (!writer.close())
            std::fprintf(stderr, "our writer failed\n");
    }
    t.writeNs = double(timer.nsecsElapsed());

    std::vector<double> buffer(size_t(shape.rate) * size_t(shape.seconds));
    timer.start();
    {
        EDFReader reader(path);
        if (!reader.open())
            std::fprintf(stderr, "our reader failed\n");
        for (int c = 0; c < shape.channels; ++c) {
            reader.getChannelBuffData(unsigned(c), 0, unsigned(buffer.size()), buffer.data());
            t.checksum += buffer[size_t(c)] + buffer.back();
        }
        reader.close();
    }
    t.readNs = double(timer.nsecsElapsed());
    return t;
}

#ifdef KV_BENCH_EDFLIB
Timing runEdflib(const Shape& shape, const QString& path, const std::vector<std::vector<float>>& second)
{
    // The same samples, negated as our writer stores them, prepared before the clock starts.
    std::vector<std::vector<double>> negated(size_t(shape.channels), std::vector<double>(size_t(shape.rate)));
    for (int c = 0; c < shape.channels; ++c)
        for (int i = 0; i < shape.rate; ++i)
            negated[size_t(c)][size_t(i)] = -double(second[size_t(c)][size_t(i)]);
    const QByteArray file = QFile::encodeName(path);
    Timing t;
    QElapsedTimer timer;
    timer.start();
    {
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
        for (int s = 0; s < shape.seconds; ++s)
            for (int c = 0; c < shape.channels; ++c)
                edfwrite_physical_samples(h, negated[size_t(c)].data());
        if (edfclose_file(h) != 0)
            std::fprintf(stderr, "EDFlib writer failed\n");
    }
    t.writeNs = double(timer.nsecsElapsed());

    std::vector<double> buffer(size_t(shape.rate) * size_t(shape.seconds));
    timer.start();
    {
        auto* hdr = new edf_hdr_struct;
        if (edfopen_file_readonly(file.constData(), hdr, EDFLIB_READ_ALL_ANNOTATIONS) != 0)
            std::fprintf(stderr, "EDFlib reader failed\n");
        for (int c = 0; c < shape.channels; ++c) {
            edfread_physical_samples(hdr->handle, c, int(buffer.size()), buffer.data());
            t.checksum += buffer[size_t(c)] + buffer.back();
        }
        edfclose_file(hdr->handle);
        delete hdr;
    }
    t.readNs = double(timer.nsecsElapsed());
    return t;
}
#endif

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
    std::printf("edf_%s_%s_ratio %.2f x EDFlib (runs %.2f..%.2f), %s faster, goal %.1f x %s\n", op, s.name, m,
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                m >= 1.0 ? "ours" : "EDFlib", goal, m >= goal ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir dir(argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).filePath("bench_recording-XXXXXX")
                               : QDir::temp().filePath("bench_recording-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    double checksum = 0;
    for (const Shape& shape : kShapes) {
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
            const Timing o = runOurs(shape, ours, second);
            oursWrite.push_back(o.writeNs);
            oursRead.push_back(o.readNs);
            checksum += o.checksum;
            QFile::remove(ours);
#ifdef KV_BENCH_EDFLIB
            const QString theirs = dir.filePath(QStringLiteral("edflib-%1.edf").arg(r));
            const Timing e = runEdflib(shape, theirs, second);
            edflibWrite.push_back(e.writeNs);
            edflibRead.push_back(e.readNs);
            checksum += e.checksum;
            QFile::remove(theirs);
#endif
        }
        printRate("write", shape, "ours", oursWrite);
        printRate("read", shape, "ours", oursRead);
#ifdef KV_BENCH_EDFLIB
        printRate("write", shape, "edflib", edflibWrite);
        printRate("read", shape, "edflib", edflibRead);
        printRatio("write", shape, oursWrite, edflibWrite, 1.5);
        printRatio("read", shape, oursRead, edflibRead, 2.0);
#endif
        std::fflush(stdout);
    }
#ifndef KV_BENCH_EDFLIB
    std::printf("edf_reference missing: EDFlib (libedf-dev) not installed, no ratios\n");
#endif
    // Ours reads back the sign it was given and EDFlib the stored (negated) one: the sum cancels.
    if (std::abs(checksum) > 1e-3)
        std::printf("edf_checksum_mismatch %g\n", checksum);
    return 0;
}
