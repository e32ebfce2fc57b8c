// Frame decoding and signal generation costs. Prints "name value unit" lines.
#include "generatorvirtualdevice.h"
#include "kelvoradatagrabber.h"
#include "monotonicclock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<qint64> g_now{1000000};

QList<QByteArray> makePackets(int count)
{
    QList<QByteArray> packets;
    for (int i = 0; i < count; ++i) {
        QByteArray p(KelvoraDataGrabber::PacketSize, '\0');
        p[0] = char(i & 0xFF);
        for (int b = 2; b < p.size(); ++b)
            p[b] = char((i * 31 + b * 7) & 0xFF);
        packets << p;
    }
    return packets;
}

void benchDecode(const char* name, KelvoraDataGrabber::enumKelvoraFrameFormat format)
{
    const QList<QByteArray> packets = makePackets(256); // counters 0..255, groups aligned
    KelvoraDataGrabber grabber(8, format);
    const int rounds = 4000;
    qint64 samples = 0;
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < rounds; ++r)
        for (const QByteArray& p : packets) {
            const QList<QList<float>> block = grabber.addData(p, nullptr);
            if (!block.isEmpty())
                samples += block[0].size();
        }
    const double ns = double(timer.nsecsElapsed()) / (double(rounds) * packets.size());
    std::printf("%s %.1f ns/frame\n", name, ns);
    if (samples == 0)
        std::printf("%s_no_output 1 error\n", name);
}

void benchGenerator(const char* name, int type)
{
    GeneratorVirtualDevice generator;
    QList<QString> names;
    for (int c = 0; c < 10; ++c)
        names << QStringLiteral("C%1").arg(c);
    generator.setSettings(2000, 10, 1, 250, names, type, 3);
    qint64 samples = 0;
    QObject::connect(&generator, &AbstractDevice::dataReady,
                     [&](const QList<QList<float>>& block) { samples += block[0].size(); });
    generator.onDataTimer();
    const int ticks = 2000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < ticks; ++i) {
        g_now += GeneratorVirtualDevice::TickIntervalMs;
        generator.onDataTimer();
    }
    const double us = double(timer.nsecsElapsed()) / 1000.0 / ticks;
    std::printf("%s %.2f us/tick\n", name, us);
    if (samples != qint64(ticks) * 100)
        std::printf("%s_wrong_sample_count %lld samples\n", name, static_cast<long long>(samples));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    MonotonicClock::setSource([] { return g_now.load(); });

    benchDecode("decode_default_layout_8ch", KelvoraDataGrabber::FrameDefault);
    benchDecode("decode_6x3_layout_8ch", KelvoraDataGrabber::Frame6x3);

    // 10 channels at 2000 Hz: 100 samples per channel in every 50 ms tick.
    benchGenerator("generator_sine_10ch_2000hz", KvGenerator::Sine);
    benchGenerator("generator_double_sine_10ch_2000hz", KvGenerator::DoubleSine);
    benchGenerator("generator_random_10ch_2000hz", KvGenerator::Random);
    benchGenerator("generator_meander_10ch_2000hz", KvGenerator::Meander);
    benchGenerator("generator_ecg_10ch_2000hz", KvGenerator::ECG);
    return 0;
}
