/*
 * Builds band-share indexes from JSON, resolves their channel selection and computes, per window,
 * the percentage of each chosen channel's spectral power that lies in the band. updateChannelInfo
 * fills m_channelIndexes from the comma-separated selection, and internalProcessSpectrum reads it.
 * When the selection is empty, the first window fills it with every channel. The constructor
 * resolves the selection with no names, so numeric parts work at once, while name parts resolve
 * only after updateChannelInfo gets the channel names.
 */
#include "customrhythmalgorithm.h"

#include "numericutils.h"

#include <QJsonDocument>
#include <QJsonObject>

CustomRhythmAlgorithm::CustomRhythmAlgorithm(QString name, QString color, double frequencyLow, double frequencyHigh,
                                             QString channels, CalculationMode mode, QObject* parent)
    : CustomBCIAlgorithm(parent), m_name(std::move(name)), m_frequencyLow(frequencyLow),
      m_frequencyHigh(frequencyHigh), m_color(std::move(color)), m_channels(std::move(channels)), m_mode(mode)
{
    updateChannelInfo({});
}

CustomRhythmAlgorithm* CustomRhythmAlgorithm::fromJson(const QString& json)
{
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    if (o.isEmpty())
        return nullptr;
    // Compared ignoring case, so "rhythm" passes too.
    if (o.value(QLatin1String("type")).toString().compare(QLatin1String("Rhythm"), Qt::CaseInsensitive) != 0)
        return nullptr;
    const QString name = o.value(QLatin1String("name")).toString();
    const QString color = o.value(QLatin1String("color")).toString();
    if (name.isEmpty() || color.isEmpty())
        return nullptr;
    // A missing or non-numeric edge reads as 0, and NaN fails the test below, so low 14 with high
    // 8, or both edges missing, returns null.
    const float low = float(o.value(QLatin1String("frequencyLow")).toDouble(0.0));
    const float high = float(o.value(QLatin1String("frequencyHigh")).toDouble(0.0));
    if (!(low < high))
        return nullptr;
    const QString channels = o.value(QLatin1String("channels")).toString();
    const QString mode = o.value(QLatin1String("mode")).toString();
    // Only the prefix counts: "Maximum" gives Calculate_Max and "min" gives Calculate_Min;
    // anything else, empty included, gives the mean.
    CalculationMode m = Calculate_Average;
    if (mode.startsWith(QLatin1String("max"), Qt::CaseInsensitive))
        m = Calculate_Max;
    else if (mode.startsWith(QLatin1String("min"), Qt::CaseInsensitive))
        m = Calculate_Min;
    auto* algorithm = new CustomRhythmAlgorithm(name, color, low, high, channels, m, nullptr);
    // The key's presence alone hides it, whatever its value, false included.
    if (o.contains(QLatin1String("hidden")))
        algorithm->setVisibleToControl(false);
    return algorithm;
}

void CustomRhythmAlgorithm::updateChannelInfo(const QList<QString>& channelNames)
{
    CustomBCIAlgorithm::updateChannelInfo(channelNames);
    m_channelIndexes.clear();
    if (m_channels.isEmpty())
        return;
    const QStringList parts = m_channels.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString& part : parts) {
        bool isNumber = false;
        // For "0, 3,O1", " 3" trims to 3 and "O1" is looked up by name. Numbers are not
        // range-checked here; processing skips those outside the spectra.
        int index = part.trimmed().toInt(&isNumber, 10);
        if (!isNumber) {
            index = int(channelNames.indexOf(part));
            if (index < 0)
                continue;
        }
        // Duplicates are dropped, and the order of first appearance is kept.
        if (!m_channelIndexes.contains(index))
            m_channelIndexes.append(index);
    }
}

double CustomRhythmAlgorithm::internalProcessSpectrum(const QList<QList<float>>& spectra, float binWidth)
{
    // An empty selection means every channel; a selection that resolves to no
    // channel yields nothing instead of silently taking them all.
    if (m_channels.isEmpty() && m_channelIndexes.isEmpty()) {
        for (int c = 0; c < spectra.size(); ++c)
            m_channelIndexes.append(c);
    }
    QList<double> shares;
    const double step = double(binWidth);
    for (int c : std::as_const(m_channelIndexes)) {
        if (c < 0 || c >= spectra.size())
            continue;
        double total = 0.0;
        double band = 0.0;
        double f = 0.0;
        // Bin i lies at i·binWidth. With binWidth 0.5 and band 8–14, bins 16 to 28 count, both
        // edges included; band 30 of total 120 gives a share of 25.
        for (float v : spectra[c]) {
            total += v;
            if (f >= m_frequencyLow && f <= m_frequencyHigh)
                band += v;
            f += step;
        }
        // A channel whose spectrum sums to zero or less gives no share, so there is no division by
        // zero.
        if (total > 0.0)
            shares.append(band * 100.0 / total);
    }
    if (shares.isEmpty())
        return 0.0;
    double lo = shares.first();
    double hi = shares.first();
    minmax(shares, lo, hi);
    switch (m_mode) {
    case Calculate_Max: return hi;
    case Calculate_Min: return lo;
    default: return average(shares);
    }
}
