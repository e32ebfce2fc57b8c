#pragma once

#include "abstractdevice.h"
#include "ecgsynthesizer.h"
#include "generatortype.h"
#include "samplepacer.h"

#include <QRandomGenerator>

class NTimer;
class VirtualDevicesSettings;
struct VirtualDeviceValues;

// A virtual device that synthesises test signals (sines, saw, noise, meander, ECG)
// so the whole processing chain can run without a headset. Delivers one block per
// timer tick, paced by the monotonic clock. Lives on the thread of the core that
// owns it; its whole state belongs to the instance.
class GeneratorVirtualDevice : public AbstractDevice
{
    Q_OBJECT

public:
    using GeneratorType = KvGenerator::GeneratorType;

    static const QString deviceName;
    static constexpr int TickIntervalMs = 50;

    explicit GeneratorVirtualDevice(QObject* parent = nullptr);
    ~GeneratorVirtualDevice() override;

    // Applies every generator setting; a null pointer changes nothing. Reads
    // the settings object: call it on the settings' thread, or hand a copy
    // of its values to the overload below.
    void setSettings(VirtualDevicesSettings* settings);
    void setSettings(const VirtualDeviceValues& values);
    void setSettings(float samplingRate, float baseFreq, float freqIncrement, float amplitude,
                     QList<QString> channelNames, int signalType, float secondFreq);
    void setChannelNames(const QList<QString>& names);
    void setAmplitude(float amplitude) { m_amplitude = amplitude; }
    void setBaseFreq(float frequency) { m_baseFreq = frequency; }
    void setFreqIncrement(float increment) { m_freqIncrement = increment; }
    void setSignalType(int type) { m_signalType = type; }
    void setFrequency(float rate);

    int signalType() const { return m_signalType; }
    float amplitude() const { return m_amplitude; }
    float baseFreq() const { return m_baseFreq; }
    float freqIncrement() const { return m_freqIncrement; }
    float secondFreq() const { return m_secondFreq; }
    float modulationFreq() const { return m_modulationFreq; }
    float ecgBpm() const { return m_ecgBpm; }
    float ecgHrv() const { return m_ecgHrv; }
    bool isRunning() const;

public slots:
    void open() override;
    void close() override;
    bool start(int rate) override;
    bool stop() override;
    bool hasBattery() override { return false; }
    bool hasImpedance() override { return false; }
    bool hasAccelerometer() override { return false; }
    void measureImpedance(bool) override {}
    QString deviceType() override { return deviceName; }
    QString deviceVersion() override { return QStringLiteral("1"); }

    // One pacing tick: the samples due since the previous tick.
    void onDataTimer();

private:
    // Period in samples of the saw and the meander on channel c (at least 2).
    int periodSamples(int channel) const;
    float randomFloat(float lo, float hi);
    QList<QList<float>> newBlock(int samples) const;
    void makeSine(int samples);
    void makeSaw(int samples);
    void makeRandom(int samples);
    void makeMeander(int samples);
    void makeECG(int samples);

    NTimer* m_dataTimer;
    SamplePacer m_pacer;
    float m_secondFreq = 0;
    float m_modulationFreq = 0;
    float m_amplitude = 250;
    float m_freqIncrement = 0;
    float m_baseFreq = 10;
    int m_signalType = KvGenerator::Random;
    float m_ecgBpm = 60;
    float m_ecgHrv = 0.5f;

    // Sine phases in cycles, one per channel, in double precision, so that hours of
    // running do not degrade the waveform the way a growing single-precision time would.
    QList<double> m_sinePhase;
    QList<double> m_secondPhase;
    QList<double> m_modulationPhase;
    QList<int> m_sawPhase;
    QList<int> m_meanderCounter;
    QList<bool> m_meanderLevel;
    QRandomGenerator m_random{1};
    EcgSynthesizer m_ecg;
};
