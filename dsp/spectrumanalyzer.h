#pragma once

#include "realfftplan.h"
#include "spectrumrhythm.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <complex>
#include <utility>
#include <vector>

// Sliding-window amplitude spectrum of one channel and the percentage shares of
// named bands in it. Every complete window a block makes available is processed,
// so the samples still waiting never exceed one window plus one block.
// Once configured, a window allocates nothing unless a caller still holds the
// previous window's spectrum or rhythm map (those are implicitly shared).
// Lives on the processing core's thread; takes no lock.
class SpectrumAnalyzer : public QObject
{
    Q_OBJECT
public:
    explicit SpectrumAnalyzer(QObject* parent = nullptr);

    void setDataFrequency(float value);
    void setWindowSize(float seconds);
    void setWindowStep(float seconds);
    void setSmoothingWindowPercent(float percent);
    void addRhythm(const QString& name, float low, float high);
    void addRhythm(const SpectrumRhythm& rhythm);
    void setChannelName(const QString& name) { m_channelName = name; }
    void setOutputRhythmsValues(bool on) { m_outputRhythmValues = on; }

    float getWindowSize() const { return m_windowSize; }
    float getWindowStep() const { return m_windowStep; }
    float getSmoothingWindowPercent() const { return m_taperPercent; }
    QString channelName() const { return m_channelName; }
    QList<float> getFrequencies() const { return m_frequencies; }
    QList<float> getLastSpectrum() const { return m_lastSpectrum; }
    QMap<QString, float> getLastRhythms() const { return m_lastRhythms; }
    QMap<QString, QList<float>> getLastRhythmsValues() const { return m_lastRhythmValues; }
    // Views of the last results without taking a share of them, valid until the
    // next window; a caller that only reads them keeps the next window from
    // allocating new storage.
    const QList<float>& lastSpectrum() const { return m_lastSpectrum; }
    const QMap<QString, float>& lastRhythms() const { return m_lastRhythms; }
    float getFrequencyStep() const;
    int windowSamples() const { return m_windowSamples; }
    int stepSamples() const { return m_stepSamples; }
    int nfft() const { return m_nfft; }

    // Appends the samples and processes every complete window; returns the spectrum
    // of the last window processed by this call, or an empty list.
    QList<float> addDataSample(const QList<float>& samples);
    // The same for count samples at samples; true when a window was processed
    // (read it through lastSpectrum and lastRhythms).
    bool processSamples(const float* samples, qsizetype count);
    // Amplitude spectrum of one window of exactly N samples.
    QList<float> calculateSpectrum(QList<float>&& window);
    QMap<QString, float> calculateRhythms(const QList<float>& spectrum);
    // Fraction (0..1) of the last spectrum's total amplitude in [low, high).
    float calculateCustomRhythm(float low, float high);
    float calcWeightedAverageFrequency(const QString& band);
    float calcMaximumDominantFrequency(const QString& band, double step);

    static int CalcSpectrumNFFT(float rate, int n);
    static float CalcSpectrumFrequenciesStep(float rate, int n);
    static float CalcSpectrumFrequenciesStepFromNFFT(float rate, int nfft);
    static QList<float> CalcSpectrumFrequencies(float rate, int n);
    static void ConvertDataForFFt(int n, QList<float>& in, QList<std::complex<float>>& out);
    static void fft(int n, std::complex<float>* in, std::complex<float>* out);
    static void make_w(int k, int n, std::complex<float>& w);

signals:
    void spectrumCalculated(QList<float> values);
    void spectrumRhythmsCalculated(QMap<QString, float> rhythms);

protected:
    void refreshData();
    void rebuildRhythms();
    std::pair<int, int> rhythmArrayIndexes(float low, float high);

private:
    int firstBandIndex(const QString& band) const;
    void computeSpectrum(const float* window);
    void rhythmsInto(const QList<float>& spectrum, QMap<QString, float>& map);

    QString m_channelName;
    QList<SpectrumRhythm> m_rhythms;
    QList<std::pair<int, int>> m_rhythmBins;
    int m_lowestFirstBin = 0;
    int m_highestEndBin = 0;
    QList<float> m_frequencies;
    // Samples before m_bufferStart are consumed; they are dropped in one move
    // once they fill a window, not after every window.
    std::vector<float> m_buffer;
    qsizetype m_bufferStart = 0;
    QMap<QString, float> m_lastRhythms;
    QMap<QString, QList<float>> m_lastRhythmValues;
    QList<float> m_lastSpectrum;
    float m_totalAmplitude = 0.0f;
    float m_rate = 0.0f;
    float m_windowSize = 0.0f;
    int m_windowSamples = 0;
    float m_windowStep = 0.0f;
    float m_taperPercent = 0.0f;
    int m_stepSamples = 0;
    double m_taperGain = 1.0;
    int m_nfft = 0;
    bool m_outputRhythmValues = false;
    bool m_taperDirty = true;
    QList<double> m_taper;

    RealFftPlan m_fft;
    FftBuffer m_fftInput; // NFFT samples; those past N stay zero
    FftBuffer m_fftRe;
    FftBuffer m_fftIm;
    std::vector<std::pair<int, float>> m_shares; // (band, share) of the window in hand
};
