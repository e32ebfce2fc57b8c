/*
 * A virtual source that synthesises test signals on a repeating timer. Each tick asks m_pacer how
 * many samples are due, builds a block of that many values per channel in the selected waveform
 * and passes it to emitSample. setSettings fixes the rate, frequencies, amplitude, channels and
 * waveform. Per-channel phases and counters persist between ticks, so blocks join without jumps,
 * and each waveform resets its state when the channel count changes. Opening, closing, starting
 * and stopping only run or halt the timer.
 */
#include "generatorvirtualdevice.h"

#include "ntimer.h"
#include "texthelper.h"
#include "virtualdevicessettings.h"

#include <QCoreApplication>

#include <cmath>
#include <mutex>

const QString GeneratorVirtualDevice::deviceName = QStringLiteral("GeneratorDevice");

namespace {

constexpr double TwoPi = 6.283185307179586;

void registerGeneratorType()
{
    static std::once_flag once;
    // call_once makes the registration happen a single time, however many generators are
    // constructed and from whichever thread.
    std::call_once(once, [] {
        qRegisterMetaType<KvGenerator::GeneratorType>("GeneratorType");
        // Looked up once so that the catalogue knows the keys' context.
        for (const char* key : {QT_TRANSLATE_NOOP("GeneratorType", "Sine"),
                                QT_TRANSLATE_NOOP("GeneratorType", "Saw"),
                                QT_TRANSLATE_NOOP("GeneratorType", "Random"),
                                QT_TRANSLATE_NOOP("GeneratorType", "Meander"),
                                QT_TRANSLATE_NOOP("GeneratorType", "DoubleSine"),
                                QT_TRANSLATE_NOOP("GeneratorType", "ModulatedSine"),
                                QT_TRANSLATE_NOOP("GeneratorType", "ECG")})
            QCoreApplication::translate("GeneratorType", key);
    });
}

template<typename T>
void fitToChannels(QList<T>& state, int channels, T initial)
{
    // When the count differs, every channel is reset, not only the added ones; an unchanged count
    // keeps the state.
    if (state.size() != channels)
        state = QList<T>(channels, initial);
}

// Advances a phase in cycles and keeps it in [0, 1).
inline double advance(double phase, double cyclesPerSample)
{
    phase += cyclesPerSample;
    // Example: 0.95 + 0.1 gives 0.05.
    return phase - std::floor(phase);
}

} // namespace

GeneratorVirtualDevice::GeneratorVirtualDevice(QObject* parent)
    : AbstractDevice(parent)
    , m_dataTimer(new NTimer(this))
{
    registerGeneratorType();
    m_dataTimer->setInterval(TickIntervalMs);
    connect(m_dataTimer, &QTimer::timeout, this, &GeneratorVirtualDevice::onDataTimer);
    m_name = deviceName;
}

GeneratorVirtualDevice::~GeneratorVirtualDevice()
{
    m_dataTimer->stop();
}

bool GeneratorVirtualDevice::isRunning() const
{
    return m_dataTimer->isActive();
}

void GeneratorVirtualDevice::setSettings(VirtualDevicesSettings* settings)
{
    if (settings)
        setSettings(settings->values());
}

void GeneratorVirtualDevice::setSettings(const VirtualDeviceValues& values)
{
    setSettings(float(values.samplingRate), values.baseFrequency, values.frequencyIncrement, values.amplitude,
                TextHelper::splitAndTrim(values.channelNames, QStringLiteral(",")), int(values.signalType),
                values.secondFrequency);
    m_ecgBpm = values.ecgBpm;
    m_ecgHrv = values.ecgHrv;
}

void GeneratorVirtualDevice::setSettings(float samplingRate, float baseFreq, float freqIncrement,
                                         float amplitude, QList<QString> channelNames,
                                         int signalType, float secondFreq)
{
    m_samplingRate = samplingRate;
    // A rate of zero or less is stored but not passed to the pacer; makeSine then emits nothing.
    if (samplingRate > 0)
        m_pacer.setRate(samplingRate);
    m_baseFreq = baseFreq;
    m_freqIncrement = freqIncrement;
    m_amplitude = amplitude;
    setChannelNames(channelNames);
    // One secondFreq argument serves two waveforms: it becomes the second tone for DoubleSine or
    // the modulation for ModulatedSine. Both stay 0 otherwise, which is how makeSine tells the
    // three sine types apart.
    m_secondFreq = 0;
    m_modulationFreq = 0;
    if (signalType == KvGenerator::DoubleSine)
        m_secondFreq = secondFreq;
    else if (signalType == KvGenerator::ModulatedSine)
        m_modulationFreq = secondFreq;
    m_pacer.restart();
    m_signalType = signalType;
}

void GeneratorVirtualDevice::setChannelNames(const QList<QString>& names)
{
    m_channelNames = names;
    m_channelCount = int(names.size());
}

void GeneratorVirtualDevice::setFrequency(float rate)
{
    m_samplingRate = rate;
    if (rate > 0)
        m_pacer.setRate(rate);
}

void GeneratorVirtualDevice::open()
{
    // start() ignores its rate argument; samples follow m_samplingRate.
    start(0);
}

void GeneratorVirtualDevice::close()
{
    // Closing only halts the timer; the connection state stays as it was.
    m_dataTimer->stop();
}

bool GeneratorVirtualDevice::start(int)
{
    // Pacing restarts: the time the generator stood still is not delivered late.
    m_pacer.restart();
    m_dataTimer->start();
    setConnectedState(CONNECTED);
    return true;
}

bool GeneratorVirtualDevice::stop()
{
    // Stops at once, so isStopping() stays false and no stopFinished() follows.
    m_dataTimer->stop();
    return true;
}

void GeneratorVirtualDevice::onDataTimer()
{
    const int samples = m_pacer.due();
    // No block is built when no samples are due.
    if (samples <= 0)
        return;
    switch (m_signalType) {
    case KvGenerator::Sine:
    // DoubleSine and ModulatedSine differ from Sine only in the frequencies that setSettings left
    // non-zero.
    case KvGenerator::DoubleSine:
    case KvGenerator::ModulatedSine:
        makeSine(samples);
        break;
    case KvGenerator::Saw:
        makeSaw(samples);
        break;
    case KvGenerator::Random:
        makeRandom(samples);
        break;
    case KvGenerator::Meander:
        makeMeander(samples);
        break;
    case KvGenerator::ECG:
        makeECG(samples);
        break;
    // An unknown type emits nothing on each tick.
    default:
        break;
    }
}

QList<QList<float>> GeneratorVirtualDevice::newBlock(int samples) const
{
    // Each channel gets one list with room for the block; with no channels, emitSample receives an
    // empty block and drops it.
    QList<QList<float>> block(m_channelCount);
    for (auto& channel : block)
        channel.reserve(samples);
    return block;
}

int GeneratorVirtualDevice::periodSamples(int channel) const
{
    // Example: 250 Hz, base 10 Hz and increment 2 give 25 samples on channel 0 and 20 on channel
    // 1.
    const float divisor = float(channel) * m_freqIncrement + m_baseFreq;
    if (!(divisor > 0.0f))
        return 2;
    const float period = m_samplingRate / divisor;
    if (!(period < 1.0e9f)) // a tiny divisor must not overflow int
        return 2;
    return qMax(2, int(period));
}

void GeneratorVirtualDevice::makeSine(int samples)
{
    if (!(m_samplingRate > 0))
        return;
    const int channels = m_channelCount;
    fitToChannels(m_sinePhase, channels, 0.0);
    fitToChannels(m_secondPhase, channels, 0.0);
    fitToChannels(m_modulationPhase, channels, 0.0);
    QList<QList<float>> block = newBlock(samples);
    const double rate = m_samplingRate;
    for (int c = 0; c < channels; ++c) {
        const double d = double(float(c) * m_freqIncrement);
        // Steps are cycles per sample: base 10 Hz, increment 2 and 250 Hz give 12 / 250 = 0.048 on
        // channel 1.
        const double step = (d + m_baseFreq) / rate;
        const double secondStep = (double(m_secondFreq) + d) / rate;
        // The modulation takes no channel increment.
        const double modulationStep = double(m_modulationFreq) / rate;
        double phase = m_sinePhase[c];
        double second = m_secondPhase[c];
        double modulation = m_modulationPhase[c];
        QList<float>& out = block[c];
        for (int i = 0; i < samples; ++i) {
            double s = std::sin(TwoPi * phase);
            // DoubleSine sums two unit sines, so its peak can reach twice the amplitude.
            // ModulatedSine multiplies by a rectified sine, whose envelope repeats at twice the
            // modulation frequency.
            if (m_secondFreq > 0)
                s += std::sin(TwoPi * second);
            else if (m_modulationFreq > 0)
                s *= std::fabs(std::sin(TwoPi * modulation));
            out.append(float(s * m_amplitude));
            phase = advance(phase, step);
            second = advance(second, secondStep);
            modulation = advance(modulation, modulationStep);
        }
        m_sinePhase[c] = phase;
        m_secondPhase[c] = second;
        m_modulationPhase[c] = modulation;
    }
    emitSample(block);
}

void GeneratorVirtualDevice::makeSaw(int samples)
{
    fitToChannels(m_sawPhase, m_channelCount, 0);
    QList<QList<float>> block = newBlock(samples);
    for (int c = 0; c < m_channelCount; ++c) {
        const int period = periodSamples(c);
        int k = m_sawPhase[c];
        QList<float>& out = block[c];
        for (int i = 0; i < samples; ++i) {
            // Rises in equal steps from 0 to just below the amplitude: period 25 and amplitude 100
            // give 0, 4, … 96, then 0 again.
            out.append(float(k) * m_amplitude / float(period));
            k = k + 1 < period ? k + 1 : 0;
        }
        m_sawPhase[c] = k;
    }
    emitSample(block);
}

void GeneratorVirtualDevice::makeMeander(int samples)
{
    fitToChannels(m_meanderCounter, m_channelCount, 0);
    fitToChannels(m_meanderLevel, m_channelCount, false);
    QList<QList<float>> block = newBlock(samples);
    for (int c = 0; c < m_channelCount; ++c) {
        const int period = periodSamples(c);
        int n = m_meanderCounter[c];
        bool level = m_meanderLevel[c];
        QList<float>& out = block[c];
        for (int i = 0; i < samples; ++i) {
            out.append(level ? m_amplitude : 0.0f);
            // Each level lasts period samples, so one full high-and-low cycle spans two periods:
            // 50 samples for period 25.
            if (++n >= period) {
                n = 0;
                level = !level;
            }
        }
        m_meanderCounter[c] = n;
        m_meanderLevel[c] = level;
    }
    emitSample(block);
}

float GeneratorVirtualDevice::randomFloat(float lo, float hi)
{
    const float span = hi - lo;
    // Maps generateDouble() linearly onto the span starting at lo; makeRandom passes -amplitude
    // and amplitude.
    return float(double(span) * m_random.generateDouble() + double(lo));
}

void GeneratorVirtualDevice::makeRandom(int samples)
{
    // Random output keeps no state between blocks.
    QList<QList<float>> block = newBlock(samples);
    for (auto& out : block)
        for (int i = 0; i < samples; ++i)
            out.append(randomFloat(-m_amplitude, m_amplitude));
    emitSample(block);
}

void GeneratorVirtualDevice::makeECG(int samples)
{
    QList<QList<float>> block = newBlock(samples);
    // Only the settings are passed in; beat positions and walks live in m_ecg and carry over
    // between ticks.
    EcgParameters p;
    p.samplingRate = m_samplingRate;
    p.amplitude = m_amplitude;
    p.freqIncrement = m_freqIncrement;
    p.bpm = m_ecgBpm;
    p.hrv = m_ecgHrv;
    m_ecg.generate(block, samples, p);
    emitSample(block);
}
