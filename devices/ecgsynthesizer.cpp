/*
 * Builds each channel's heartbeat by drawing the eight-segment template over a beat length set by
 * the sampling rate, the bpm and the channel's frequency increment. The beat is then played sample
 * by sample, scaled and inverted by the amplitude. After each beat a per-channel shortening walks
 * up and down in fixed steps, turning round when it passes a tenth of a second or drops below 0,
 * so successive beats end early by varying amounts.
 */
#include "ecgsynthesizer.h"

#include <QDebug>

#include <cmath>

namespace {

constexpr double Pi = 3.141592653589793;
constexpr double HalfPi = 1.5707963267948966;
constexpr double TwoPi = 6.283185307179586;

} // namespace

const std::array<EcgWaveSegment, 8>& EcgSynthesizer::beatTemplate()
{
    static const std::array<EcgWaveSegment, 8> segments = {{
        {0, 0, 0, 0.05, TwoPi, -HalfPi, 0, 15},  // P wave
        {0, -0.1, 0, 0, 0, 0, 20, 25},           // Q
        {0, 1.1, -0.1, 0, 0, 0, 25, 29},         // R rise
        {0, -1.4, 1.0, 0, 0, 0, 29, 33},         // R fall
        {0, 0.4, -0.4, 0, 0, 0, 33, 36},         // S return
        {0, 0, 0, 0.1, Pi, -HalfPi, 45, 60},     // T rise
        {0, 0, 0, 0.1, Pi, HalfPi, 60, 70},      // T fall
        {0, 0, 0, 0, 0, 0, 70, 100},             // baseline
    }};
    return segments;
}

QList<float> EcgSynthesizer::drawBeat(int beatLength)
{
    QList<float> beat(qMax(0, beatLength), 0.0f);
    for (const EcgWaveSegment& seg : beatTemplate()) {
        // Segment bounds are percentages of the beat. With 100 samples the P wave fills indices 0
        // to 14, and the gaps 15 to 19 and 36 to 44 keep their initial zeros.
        const int s = int(double(beatLength) * seg.startPercent / 100.0);
        const int e = int(double(beatLength) * seg.endPercent / 100.0);
        const int n = e - s;
        if (n <= 0)
            continue;
        const double step = 1.0 / n;
        double t = 0.0;
        // t climbs from 0 in steps of 1/n and stops short of 1; writes stop at the buffer's end.
        for (int k = 0; k < n && s + k < beat.size(); ++k) {
            const double v = (t * seg.quadratic) * t + t * seg.linear + seg.offset + seg.sineAmplitude
                    + std::sin(t * seg.angularFrequency + seg.phase) * seg.sineAmplitude;
            beat[s + k] = float(v);
            t += step;
        }
    }
    return beat;
}

int EcgSynthesizer::beatLength(const EcgParameters& p, int channel)
{
    const float divisor = float(channel) * p.freqIncrement + p.bpm / 60.0f;
    // A non-positive or NaN divisor falls back to the two-sample minimum.
    if (!(divisor > 0.0f))
        return 2;
    const float length = p.samplingRate / divisor;
    // Guards the conversion: a tiny divisor must not overflow int.
    if (!(length < 1.0e9f))
        return 2;
    // Example: 250 Hz at 60 bpm gives 250 samples on channel 0; with an increment of 0.5, channel
    // 1 gets 250 / 1.5, truncated to 166.
    return qMax(2, int(length));
}

int EcgSynthesizer::maxShortening(const EcgParameters& p)
{
    return int(p.samplingRate / 10.0f);
}

int EcgSynthesizer::walkStep(const EcgParameters& p)
{
    // At 250 Hz and hrv 0.5 this is 25 * 0.5 / 5 = 2.5, truncated to 2.
    return int(float(maxShortening(p)) * p.hrv / 5.0f);
}

void EcgSynthesizer::generate(QList<QList<float>>& block, int samples, const EcgParameters& p)
{
    const int channelCount = int(block.size());
    // A change in channel count discards the position, walk and beat of every channel, not only of
    // the added ones.
    if (m_channels.size() != channelCount)
        m_channels = QList<ChannelState>(channelCount);
    if (samples < 1)
        return;

    const int maxShort = maxShortening(p);
    const int step = walkStep(p);
    for (int c = 0; c < channelCount; ++c) {
        ChannelState& st = m_channels[c];
        const int length = beatLength(p, c);
        // The beat is redrawn only when its length changes, for example after a new rate or bpm;
        // the position is kept.
        if (st.beatBuffer.size() != length)
            st.beatBuffer = drawBeat(length);
        QList<float>& out = block[c];
        out.reserve(out.size() + samples);
        for (int i = 0; i < samples; ++i) {
            if (st.beatPosition >= 0 && st.beatPosition < st.beatBuffer.size()) {
                out.append(-p.amplitude * st.beatBuffer.at(st.beatPosition));
            } else {
                // After a redraw to a shorter beat the old position may lie beyond
                // the buffer: the beat's baseline keeps every channel equally long.
                qDebug() << "BAD ECG sample";
                out.append(0.0f);
            }
            ++st.beatPosition;
            // A beat ends shortening samples early. With maxShort 25 and step 2 the walk runs 0,
            // 2, … 24; 26 overshoots and becomes 23, falling, until -1 becomes 2, rising.
            if (st.beatPosition >= length - st.beatShortening) {
                st.beatPosition = 0;
                st.beatShortening += st.shorteningRising ? step : -step;
                if (st.beatShortening > maxShort) {
                    st.beatShortening = maxShort - step;
                    st.shorteningRising = !st.shorteningRising;
                } else if (st.beatShortening < 0) {
                    st.beatShortening = step;
                    st.shorteningRising = !st.shorteningRising;
                }
            }
        }
    }
}
