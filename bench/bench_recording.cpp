// Writes and reads one hour of 32 channels at 1000 Hz as EDF+ with our library
// and with EDFlib, on the same samples, and prints the throughput of each.

#include "edffilelibrary.h"
#include "edfreader.h"
#include "edfwriter.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <vector>

#if __has_include(<edflib.h>)
#include <edflib.h>
#define KV_BENCH_EDFLIB 1
#endif

namespace {

constexpr int kChannels = 32;
constexpr int kRate = 1000;
constexpr int kSeconds = 3600;
constexpr int kBlock = 100; // samples per channel per block, as a headset delivers them

// One second of test signal per channel, reused for every second.
std::vector<std::vector<float>> makeSecond()
{
    std::vector<std::vector<float>> second(kChannels, std::vector<float>(kRate));
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kRate; ++i)
            second[size_t(c)][size_t(i)] = float(100.0 * std::sin(0.01 * i * (c + 1)) + c);
    return second;
}

void print(const char* name, double bytes, qint64 ns)
{
    std::printf("%s %.1f MB/s\n", name, bytes / 1e6 / (double(ns) / 1e9));
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const auto second = makeSecond();
    QStringList labels;
    for (int c = 0; c < kChannels; ++c)
        labels << QStringLiteral("Ch%1").arg(c + 1);

    const QString oursPath = dir.filePath("ours.edf");
    QElapsedTimer timer;
    {
        timer.start();
        EDFWriter writer(oursPath, labels, kRate, {}, {});
        QList<QList<float>> block(kChannels, QList<float>(kBlock));
        for (int s = 0; s < kSeconds; ++s) {
            for (int b = 0; b < kRate / kBlock; ++b) {
                for (int c = 0; c < kChannels; ++c)
                    std::copy_n(second[size_t(c)].data() + b * kBlock, kBlock, block[c].data());
                writer.writeData(block);
            }
        }
        writer.close();
        print("edf_write_ours", double(QFileInfo(oursPath).size()), timer.nsecsElapsed());
    }
    {
        timer.start();
        EDFReader reader(oursPath);
        reader.open();
        std::vector<double> buffer(size_t(kRate) * kSeconds);
        double sum = 0.0;
        for (int c = 0; c < kChannels; ++c) {
            reader.getChannelBuffData(unsigned(c), 0, unsigned(buffer.size()), buffer.data());
            sum += buffer[size_t(c)];
        }
        reader.close();
        print("edf_read_ours", double(QFileInfo(oursPath).size()), timer.nsecsElapsed());
        if (sum == 12345.678)
            std::printf("checksum %f\n", sum);
    }

#ifdef KV_BENCH_EDFLIB
    const QString edflibPath = dir.filePath("edflib.edf");
    const QByteArray path = QFile::encodeName(edflibPath);
    {
        timer.start();
        const int h = edfopen_file_writeonly(path.constData(), EDFLIB_FILETYPE_EDFPLUS, kChannels);
        for (int c = 0; c < kChannels; ++c) {
            edf_set_samplefrequency(h, c, kRate);
            edf_set_physical_maximum(h, c, 32767);
            edf_set_physical_minimum(h, c, -32768);
            edf_set_digital_maximum(h, c, 32767);
            edf_set_digital_minimum(h, c, -32768);
            edf_set_label(h, c, labels.at(c).toLatin1().constData());
            edf_set_physical_dimension(h, c, "uV");
        }
        std::vector<double> record(kRate);
        for (int s = 0; s < kSeconds; ++s) {
            for (int c = 0; c < kChannels; ++c) {
                for (int i = 0; i < kRate; ++i)
                    record[size_t(i)] = -double(second[size_t(c)][size_t(i)]);
                edfwrite_physical_samples(h, record.data());
            }
        }
        edfclose_file(h);
        print("edf_write_edflib", double(QFileInfo(edflibPath).size()), timer.nsecsElapsed());
    }
    {
        timer.start();
        edf_hdr_struct* hdr = new edf_hdr_struct;
        edfopen_file_readonly(path.constData(), hdr, EDFLIB_READ_ALL_ANNOTATIONS);
        std::vector<double> buffer(size_t(kRate) * kSeconds);
        for (int c = 0; c < kChannels; ++c)
            edfread_physical_samples(hdr->handle, c, int(buffer.size()), buffer.data());
        edfclose_file(hdr->handle);
        delete hdr;
        print("edf_read_edflib", double(QFileInfo(edflibPath).size()), timer.nsecsElapsed());
    }
#endif
    return 0;
}
