#include "ecgsynthesizer.h"

#include <QTest>

namespace {

EcgParameters params(float rate, float bpm, float hrv, float increment = 0, float amplitude = 250)
{
    EcgParameters p;
    p.samplingRate = rate;
    p.bpm = bpm;
    p.hrv = hrv;
    p.freqIncrement = increment;
    p.amplitude = amplitude;
    return p;
}

QList<QList<float>> run(EcgSynthesizer& ecg, int channels, int samples, const EcgParameters& p)
{
    QList<QList<float>> block(channels);
    ecg.generate(block, samples, p);
    return block;
}

// Indexes of the R peaks (the most negative sample of a beat at amplitude 250).
QList<int> rPeaks(const QList<float>& signal)
{
    QList<int> peaks;
    for (int i = 0; i < signal.size(); ++i)
        if (signal[i] == -250.0f)
            peaks << i;
    return peaks;
}

} // namespace

class TestEcgSynthesizer : public QObject
{
    Q_OBJECT

private slots:
    void templateValuesAt125Hz_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<float>("expected");
        QTest::newRow("P wave start") << 0 << 0.0f;
        QTest::newRow("P peak") << 9 << -25.0f;
        QTest::newRow("gap after P (18)") << 18 << 0.0f;
        QTest::newRow("gap after P (24)") << 24 << 0.0f;
        QTest::newRow("Q start") << 25 << 0.0f;
        QTest::newRow("R rise start") << 31 << 25.0f;
        QTest::newRow("R peak") << 36 << -250.0f;
        QTest::newRow("S") << 41 << 100.0f;
        QTest::newRow("gap before T (45)") << 45 << 0.0f;
        QTest::newRow("gap before T (55)") << 55 << 0.0f;
        QTest::newRow("T rise start") << 56 << 0.0f;
        QTest::newRow("T peak") << 75 << -50.0f;
        QTest::newRow("baseline") << 100 << 0.0f;
        QTest::newRow("last sample") << 124 << 0.0f;
    }
    void templateValuesAt125Hz()
    {
        QFETCH(int, sample);
        QFETCH(float, expected);
        EcgSynthesizer ecg;
        const auto p = params(125, 60, 0.1f);
        QCOMPARE(EcgSynthesizer::walkStep(p), 0);
        const QList<float> signal = run(ecg, 1, 250, p)[0];
        QCOMPARE(signal.size(), 250);
        QVERIFY2(qAbs(signal[sample] - expected) < 1e-3f,
                 qPrintable(QStringLiteral("sample %1: %2").arg(sample).arg(signal[sample])));
        // Every beat is the same without variability.
        QCOMPARE(signal[sample + 125], signal[sample]);
    }

    void segmentsCoverTheirSamples()
    {
        const QList<float> beat = EcgSynthesizer::drawBeat(125);
        QCOMPARE(beat.size(), 125);
        for (int i : {18, 19, 20, 21, 22, 23, 24, 45, 50, 55})
            QCOMPARE(beat[i], 0.0f);
        QCOMPARE(beat[36], 1.0f);
        QVERIFY(beat[30] < -0.08f && beat[30] > -0.1f); // end of the Q ramp
    }

    void heartRateWalk()
    {
        EcgSynthesizer ecg;
        const auto p = params(125, 60, 2.0f);
        QCOMPARE(EcgSynthesizer::maxShortening(p), 12);
        QCOMPARE(EcgSynthesizer::walkStep(p), 4);
        const QList<int> peaks = rPeaks(run(ecg, 1, 125 * 10, p)[0]);
        QList<int> lengths;
        for (int i = 1; i < peaks.size() && lengths.size() < 8; ++i)
            lengths << peaks[i] - peaks[i - 1];
        QCOMPARE(lengths, (QList<int>{125, 121, 117, 113, 117, 121, 125, 121}));
    }

    void walkStepByRate_data()
    {
        QTest::addColumn<float>("rate");
        QTest::addColumn<int>("step");
        QTest::newRow("125 Hz") << 125.0f << 0;
        QTest::newRow("250 Hz") << 250.0f << 0;
        QTest::newRow("499 Hz") << 499.0f << 0;
        QTest::newRow("500 Hz") << 500.0f << 1;
        QTest::newRow("1000 Hz") << 1000.0f << 2;
    }
    void walkStepByRate()
    {
        QFETCH(float, rate);
        QFETCH(int, step);
        QCOMPARE(EcgSynthesizer::walkStep(params(rate, 60, 0.1f)), step);
    }

    void beatLengths_data()
    {
        QTest::addColumn<float>("bpm");
        QTest::addColumn<float>("increment");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("length");
        QTest::newRow("60 bpm") << 60.0f << 0.0f << 0 << 125;
        QTest::newRow("120 bpm") << 120.0f << 0.0f << 0 << 62;
        QTest::newRow("increment 1, channel 1") << 60.0f << 1.0f << 1 << 62;
        QTest::newRow("too fast gives 2") << 500.0f << 100.0f << 3 << 2;
        QTest::newRow("zero divisor gives 2") << 0.0f << 0.0f << 0 << 2;
    }
    void beatLengths()
    {
        QFETCH(float, bpm);
        QFETCH(float, increment);
        QFETCH(int, channel);
        QFETCH(int, length);
        QCOMPARE(EcgSynthesizer::beatLength(params(125, bpm, 0.1f, increment), channel), length);
    }

    void channelsBeatAtTheirOwnRate()
    {
        EcgSynthesizer ecg;
        const auto block = run(ecg, 2, 500, params(125, 60, 0.1f, 1.0f));
        QCOMPARE(block[0].size(), 500);
        QCOMPARE(block[1].size(), 500);
        const QList<int> p0 = rPeaks(block[0]);
        const QList<int> p1 = rPeaks(block[1]);
        QVERIFY(p0.size() >= 2 && p1.size() >= 2);
        QCOMPARE(p0[1] - p0[0], 125);
        QCOMPARE(p1[1] - p1[0], 62);
    }

    void redrawOnRateChangeKeepsChannelsEqual()
    {
        EcgSynthesizer ecg;
        auto slow = params(125, 60, 0.1f);
        run(ecg, 3, 100, slow); // position 100 of a 125-sample beat
        QCOMPARE(ecg.beatPosition(0), 100);
        auto fast = params(125, 120, 0.1f);
        QTest::ignoreMessage(QtDebugMsg, "BAD ECG sample");
        QTest::ignoreMessage(QtDebugMsg, "BAD ECG sample");
        QTest::ignoreMessage(QtDebugMsg, "BAD ECG sample");
        const auto block = run(ecg, 3, 10, fast);
        for (const auto& channel : block) {
            QCOMPARE(channel.size(), 10);
            QCOMPARE(channel[0], 0.0f); // beyond the redrawn 62-sample beat: baseline
        }
        // The beat ended at once and the new 62-sample beat plays.
        QCOMPARE(ecg.beatPosition(0), 9);
        const auto next = run(ecg, 3, 124, fast);
        const QList<int> peaks = rPeaks(next[0]);
        QVERIFY(peaks.size() >= 2);
        QCOMPARE(peaks[1] - peaks[0], 62);
    }

    void channelCountChangeResetsState()
    {
        EcgSynthesizer ecg;
        const auto p = params(125, 60, 0.1f);
        run(ecg, 2, 50, p);
        QCOMPARE(ecg.beatPosition(1), 50);
        run(ecg, 3, 0, p);
        QCOMPARE(ecg.beatPosition(1), 0);
        QVERIFY(run(ecg, 3, -4, p)[0].isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEcgSynthesizer)
#include "tst_ecgsynthesizer.moc"
