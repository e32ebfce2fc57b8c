#pragma once

#include <QList>

#include <array>

// One segment of the heartbeat template, over local time t from 0 towards 1:
// quadratic*t^2 + linear*t + offset + sineAmplitude + sineAmplitude*sin(angularFrequency*t + phase).
struct EcgWaveSegment
{
    double quadratic;
    double linear;
    double offset;
    double sineAmplitude;
    double angularFrequency;
    double phase;
    double startPercent;
    double endPercent;
};

// Parameters of one call, taken from the signal generator.
struct EcgParameters
{
    float samplingRate = 0;
    float amplitude = 250;
    float freqIncrement = 0;
    float bpm = 60;
    float hrv = 0.5f;
};

// The synthetic electrocardiogram of the signal generator: each channel plays one
// beat drawn from a fixed template, with a deterministic walk that shortens
// successive beats to imitate heart-rate variability. State is kept per channel
// across calls. Plain class; used on the generator's thread.
class EcgSynthesizer
{
public:
    static const std::array<EcgWaveSegment, 8>& beatTemplate();

    // The template drawn over a beat of beatLength samples.
    static QList<float> drawBeat(int beatLength);

    // Beat length in samples of channel c (at least 2).
    static int beatLength(const EcgParameters& p, int channel);
    // Largest shortening (a tenth of a second) and the step of the walk, in samples.
    static int maxShortening(const EcgParameters& p);
    static int walkStep(const EcgParameters& p);

    // Appends `samples` values to each list of block (one list per channel); a
    // count below 1 appends nothing. Re-creates the per-channel state when the
    // number of channels changes.
    void generate(QList<QList<float>>& block, int samples, const EcgParameters& p);

    // State of one channel, for inspection.
    int beatPosition(int channel) const { return m_channels.at(channel).beatPosition; }
    int beatShortening(int channel) const { return m_channels.at(channel).beatShortening; }

private:
    struct ChannelState
    {
        int beatPosition = 0;
        int beatShortening = 0;
        bool shorteningRising = true;
        QList<float> beatBuffer;
    };

    QList<ChannelState> m_channels;
};
