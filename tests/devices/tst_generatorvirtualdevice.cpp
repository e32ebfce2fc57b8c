#include "fakeclock.h"
#include "generatorvirtualdevice.h"
#include "virtualdevicessettings.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

using Block = QList<QList<float>>;
constexpr double TwoPi = 6.283185307179586;

const QList<QString> SixNames = {"O1", "T3", "Fp1", "Fp2", "T4", "O2"};

// A generator driven tick by tick on a fake clock; its own timer never runs.
struct Rig
{
    FakeClock clock;
    GeneratorVirtualDevice device;
    QList<Block> blocks;

    Rig()
    {
        QObject::connect(&device, &AbstractDevice::dataReady, [this](const Block& b) { blocks << b; });
    }

    void configure(float rate, float base, float increment, float amplitude, QList<QString> names,
                   int type, float second = 0)
    {
        device.setSettings(rate, base, increment, amplitude, names, type, second);
        tick(0); // the first tick after new settings only takes the time
    }

    // One tick `ms` after the previous one; the block it emitted, or none.
    Block tick(int ms)
    {
        clock.advance(ms);
        const qsizetype before = blocks.size();
        device.onDataTimer();
        return blocks.size() > before ? blocks.last() : Block{};
    }

    // At least `samples` samples of every channel, in 40 ms ticks.
    Block collect(int samples)
    {
        Block all;
        for (int guard = 0; guard < 10000; ++guard) {
            const Block b = tick(40);
            if (b.isEmpty())
                continue;
            if (all.isEmpty())
                all = Block(b.size());
            for (int c = 0; c < b.size(); ++c)
                all[c] += b[c];
            if (all[0].size() >= samples)
                break;
        }
        return all;
    }
};

double sineAt(double frequency, double rate, qint64 n)
{
    return std::sin(TwoPi * frequency * double(n) / rate);
}

} // namespace

class TestGeneratorVirtualDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void pacingCarriesFraction()
    {
        Rig rig;
        rig.configure(125, 10, 0, 250, SixNames, KvGenerator::Sine);
        QList<int> sizes;
        for (int i = 0; i < 8; ++i) {
            const Block b = rig.tick(50);
            QCOMPARE(b.size(), 6);
            sizes << int(b[0].size());
        }
        QCOMPARE(sizes, (QList<int>{6, 6, 6, 7, 6, 6, 6, 7}));
    }

    void firstTickAfterSettingsAndNoRate()
    {
        Rig rig;
        rig.device.setChannelNames(SixNames);
        rig.tick(0);
        QVERIFY(rig.tick(1000).isEmpty()); // no sampling rate yet
        rig.device.setSettings(125, 10, 0, 250, SixNames, KvGenerator::Sine, 0);
        QVERIFY(rig.tick(50).isEmpty());
        QCOMPARE(rig.tick(50)[0].size(), 6);
        // A rate of 0 is stored but keeps the pacing rate.
        rig.device.setFrequency(0);
        QCOMPARE(rig.device.samplingRate(), 0.0f);
    }

    void startRestartsPacingAndCapsCatchUp()
    {
        Rig rig;
        rig.configure(250, 10, 0, 250, SixNames, KvGenerator::Sine);
        QSignalSpy connected(&rig.device, &AbstractDevice::connected);
        QVERIFY(rig.device.start(777));
        QVERIFY(rig.device.isRunning());
        QCOMPARE(connected.count(), 1);
        QVERIFY(rig.device.stop());
        QVERIFY(!rig.device.isRunning());
        QCOMPARE(rig.device.connectionState(), AbstractDevice::CONNECTED);

        rig.tick(40);
        rig.clock.advance(5000);
        // A pause is not delivered late after a restart ...
        rig.device.start(0);
        rig.device.stop();
        QVERIFY(rig.tick(0).isEmpty());
        QCOMPARE(rig.tick(40)[0].size(), 10);
        // ... and a stalled timer never releases more than one second at once.
        QCOMPARE(rig.tick(60 * 60 * 1000)[0].size(), 250);
    }

    void sineFamily_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<float>("second");
        QTest::addColumn<int>("variant"); // 0 plain, 1 sum, 2 modulated
        QTest::newRow("Sine") << int(KvGenerator::Sine) << 3.0f << 0;
        QTest::newRow("DoubleSine") << int(KvGenerator::DoubleSine) << 3.0f << 1;
        QTest::newRow("DoubleSine without second frequency") << int(KvGenerator::DoubleSine) << 0.0f << 0;
        QTest::newRow("ModulatedSine") << int(KvGenerator::ModulatedSine) << 1.0f << 2;
    }
    void sineFamily()
    {
        QFETCH(int, type);
        QFETCH(float, second);
        QFETCH(int, variant);
        Rig rig;
        const double rate = 125, base = 10, increment = 2, amplitude = 100;
        rig.configure(rate, base, increment, amplitude, {"A", "B", "C"}, type, second);
        const Block b = rig.collect(60);
        for (int c = 0; c < 3; ++c) {
            const double f = base + c * increment;
            for (int i = 0; i < 60; ++i) {
                double s = sineAt(f, rate, i);
                if (variant == 1)
                    s += sineAt(second + c * increment, rate, i);
                else if (variant == 2)
                    s *= std::fabs(sineAt(second, rate, i)); // no channel increment
                QVERIFY2(std::fabs(b[c][i] - s * amplitude) < 1e-3,
                         qPrintable(QStringLiteral("channel %1 sample %2: %3 vs %4").arg(c).arg(i).arg(b[c][i]).arg(s * amplitude)));
            }
        }
    }

    void signalTypeAloneKeepsSecondFrequency()
    {
        Rig rig;
        rig.configure(125, 10, 0, 100, {"A"}, KvGenerator::DoubleSine, 3);
        rig.device.setSignalType(KvGenerator::Sine);
        const Block b = rig.collect(20);
        for (int i = 0; i < 20; ++i)
            QVERIFY(std::fabs(b[0][i] - 100 * (sineAt(10, 125, i) + sineAt(3, 125, i))) < 1e-3);
    }

    void sineStaysExactForHours()
    {
        Rig rig;
        const double rate = 125, amplitude = 100;
        rig.configure(rate, 10, 0.1f, amplitude, {"A", "B"}, KvGenerator::Sine);
        qint64 n = 0;
        Block last;
        for (int second = 0; second < 3600; ++second) {
            last = rig.tick(1000);
            n += last[0].size();
        }
        QCOMPARE(n, qint64(450000));
        const qint64 first = n - last[0].size();
        for (int i = 0; i < last[0].size(); ++i) {
            const qint64 k = first + i;
            // Whole cycles removed in integers: 10 Hz and 10.1 Hz at 125 Hz.
            const double a = amplitude * std::sin(TwoPi * double((10 * k) % 125) / 125.0);
            const double b = amplitude * std::sin(TwoPi * double((101 * k) % 1250) / 1250.0);
            QVERIFY2(std::fabs(last[0][i] - a) < 0.01, qPrintable(QString::number(last[0][i] - a)));
            QVERIFY2(std::fabs(last[1][i] - b) < 0.01, qPrintable(QString::number(last[1][i] - b)));
        }
    }

    void meanderAndSaw_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<float>("base");
        QTest::addColumn<float>("increment");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QList<float>>("expected");
        QList<float> meander;
        for (int i = 0; i < 48; ++i)
            meander << ((i / 12) % 2 ? 250.0f : 0.0f);
        QTest::newRow("Meander 10 Hz: 12 low, 12 high") << int(KvGenerator::Meander) << 10.0f << 0.0f << 0 << meander;
        QList<float> meander2;
        for (int i = 0; i < 24; ++i)
            meander2 << ((i / 6) % 2 ? 250.0f : 0.0f);
        QTest::newRow("Meander channel 1 at 20 Hz") << int(KvGenerator::Meander) << 10.0f << 10.0f << 1 << meander2;
        QList<float> saw;
        for (int i = 0; i < 24; ++i)
            saw << float(i % 12) * 250.0f / 12.0f;
        QTest::newRow("Saw 10 Hz") << int(KvGenerator::Saw) << 10.0f << 0.0f << 0 << saw;
        QTest::newRow("Saw without frequency") << int(KvGenerator::Saw) << 0.0f << 0.0f << 0
                                               << QList<float>{0, 125, 0, 125, 0, 125};
        QTest::newRow("Saw above half the rate") << int(KvGenerator::Saw) << 100.0f << 0.0f << 0
                                                 << QList<float>{0, 125, 0, 125};
    }
    void meanderAndSaw()
    {
        QFETCH(int, type);
        QFETCH(float, base);
        QFETCH(float, increment);
        QFETCH(int, channel);
        QFETCH(QList<float>, expected);
        Rig rig;
        rig.configure(125, base, increment, 250, {"A", "B"}, type);
        const Block b = rig.collect(int(expected.size()));
        QCOMPARE(b[channel].mid(0, expected.size()), expected);
    }

    void channelCountChangeResetsState()
    {
        Rig rig;
        rig.configure(125, 10, 0, 240, SixNames, KvGenerator::Saw);
        const Block six = rig.tick(40); // 5 samples: phases stand at 5
        QCOMPARE(six[0].size(), 5);
        rig.device.setChannelNames({"O1", "T3", "Fp1", "Fp2"});
        const Block four = rig.tick(40);
        QCOMPARE(four.size(), 4);
        for (const auto& channel : four)
            QCOMPARE(channel.first(), 0.0f);
        rig.device.setSignalType(KvGenerator::Meander);
        rig.tick(40);
        rig.device.setChannelNames(SixNames);
        for (const auto& channel : rig.tick(40))
            QCOMPARE(channel.first(), 0.0f);
    }

    void randomIsRepeatable()
    {
        // One fake clock at a time: the two generators run one after the other.
        Block x, y, first;
        {
            Rig a;
            a.configure(125, 10, 0, 250, {"A", "B"}, KvGenerator::Random);
            x = a.collect(50);
            first = a.blocks.first();
        }
        {
            Rig b;
            b.configure(125, 10, 0, 250, {"A", "B"}, KvGenerator::Random);
            y = b.collect(50);
        }
        QCOMPARE(x, y);
        // The sequence of a Mersenne Twister seeded with 1, drawn channel after channel.
        QRandomGenerator reference(1);
        for (const auto& channel : first) {
            for (float v : channel) {
                QCOMPARE(v, float(double(500.0f) * reference.generateDouble() + double(-250.0f)));
                QVERIFY(v >= -250.0f && v < 250.0f);
            }
        }
    }

    void ecgThroughTheGenerator()
    {
        QTemporaryDir dir;
        VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
        settings.setSignalType(KvGenerator::ECG);
        settings.setGeneratorECGbpm(60);
        settings.setGeneratorECGHRV(0.1f);
        settings.setGeneratorSamplingRate(125);
        settings.setGeneratorChannelNames("ECG");
        Rig rig;
        rig.device.setSettings(&settings);
        rig.tick(0);
        const Block b = rig.collect(125);
        QCOMPARE(b[0][36], -250.0f);
        QVERIFY(std::fabs(b[0][41] - 100.0f) < 1e-3);
    }

    void settingsObject()
    {
        QTemporaryDir dir;
        VirtualDevicesSettings settings(dir.filePath("VirtualDevices.xml"));
        settings.setGeneratorChannelNames(" O1 , ,T3,  Fp1 ");
        settings.setGeneratorSamplingRate(500);
        settings.setGeneratorBaseFrequency(12);
        settings.setGeneratorFrequencyIncrement(1.5f);
        settings.setGeneratorAmplitude(80);
        settings.setGeneratorSecondFrequency(4);
        settings.setGeneratorECGbpm(90);
        settings.setGeneratorECGHRV(1.5f);
        settings.setSignalType(KvGenerator::DoubleSine);
        GeneratorVirtualDevice device;
        device.setSettings(nullptr);
        QCOMPARE(device.channelCount(), 0);
        device.setSettings(&settings);
        QCOMPARE(device.channelNames(), (QList<QString>{"O1", "T3", "Fp1"}));
        QCOMPARE(device.channelCount(), 3);
        QCOMPARE(device.samplingRate(), 500.0f);
        QCOMPARE(device.baseFreq(), 12.0f);
        QCOMPARE(device.freqIncrement(), 1.5f);
        QCOMPARE(device.amplitude(), 80.0f);
        QCOMPARE(device.signalType(), int(KvGenerator::DoubleSine));
        QCOMPARE(device.secondFreq(), 4.0f);
        QCOMPARE(device.modulationFreq(), 0.0f);
        QCOMPARE(device.ecgBpm(), 90.0f);
        QCOMPARE(device.ecgHrv(), 1.5f);
        settings.setSignalType(KvGenerator::ModulatedSine);
        device.setSettings(&settings);
        QCOMPARE(device.secondFreq(), 0.0f);
        QCOMPARE(device.modulationFreq(), 4.0f);
    }

    void fixedAnswersAndUnknownType()
    {
        Rig rig;
        QCOMPARE(rig.device.name(), QStringLiteral("GeneratorDevice"));
        QCOMPARE(rig.device.deviceType(), GeneratorVirtualDevice::deviceName);
        QCOMPARE(rig.device.deviceVersion(), QStringLiteral("1"));
        QVERIFY(!rig.device.hasBattery() && !rig.device.hasImpedance() && !rig.device.hasAccelerometer());
        QCOMPARE(rig.device.connectionState(), AbstractDevice::NOT_CONNECTED);
        QCOMPARE(rig.device.signalType(), int(KvGenerator::Random));
        rig.configure(125, 10, 0, 250, SixNames, 9);
        rig.device.open();
        QVERIFY(rig.device.isRunning());
        rig.device.close();
        QVERIFY(!rig.device.isRunning());
        QVERIFY(rig.tick(200).isEmpty());
        QCOMPARE(rig.device.connectionState(), AbstractDevice::CONNECTED);
        QVERIFY(QMetaType::fromName("GeneratorType").isValid());
    }

    void emptyChannelListEmitsNothing()
    {
        Rig rig;
        rig.configure(125, 10, 0, 250, {}, KvGenerator::Sine);
        QVERIFY(rig.tick(100).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGeneratorVirtualDevice)
#include "tst_generatorvirtualdevice.moc"
