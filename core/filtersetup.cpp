#include "filtersetup.h"

#include "abstractfilter.h"
#include "custombcialgorithm.h"
#include "dudedecore.h"
#include "edfwriter.h"
#include "filterchain.h"

namespace {

MontageChannel fixedChannel(const QString& name, int g1, double lp, double hp, double bs, double visualScale)
{
    MontageChannel c;
    c.name = name;
    c.g1 = g1;
    c.g2 = -1;
    c.lp = lp;
    c.hp = hp;
    c.bs = bs;
    c.bs2 = 0.0;
    c.lpOrder = 4;
    c.hpOrder = 4;
    c.scale = 1.0;
    c.visualScale = visualScale;
    c.offset = 0.0;
    return c;
}

bool isCorlunet2(const DeviceInfo& info)
{
    return info.name.startsWith(QStringLiteral("Corlunet-2")) && info.channelCount == 2;
}

bool isEmgVarn(const DeviceInfo& info)
{
    return info.name.startsWith(QStringLiteral("EMG-VARN")) && info.channelCount == 1;
}

QString orderPart(int order)
{
    return order == 4 ? QString() : QStringLiteral("(%1)").arg(order);
}

} // namespace

QString FilterSetup::filterAnnotationText()
{
    QString text = QStringLiteral("LP:") + QString::number(core.lpf, 'f', 1) + orderPart(core.lpfOrder) + u';'
        + QStringLiteral("HP:") + QString::number(core.hpf, 'f', 1) + orderPart(core.hpfOrder) + u';'
        + QStringLiteral("BS:") + QString::number(core.bsf, 'f', 1) + u';';
    if (core.bsf2 != 0.0f)
        text += QStringLiteral("BS2:") + QString::number(core.bsf2, 'f', 1) + u';';
    return text;
}

void FilterSetup::clearChains_locked()
{
    for (const QList<AbstractFilter*>& chain : std::as_const(channelFilters))
        qDeleteAll(chain);
    channelFilters.clear();
    filterBank.configure(channelFilters);
}

void FilterSetup::recreateDataAndFilters_locked(bool apply)
{
    if (apply) {
        const DeviceInfo& d = core.deviceInfo;
        if (!core.montage.isEmpty()) {
            if (isCorlunet2(d)) {
                core.montage[0] = fixedChannel(QStringLiteral("ECG"), 0, 70.0, 0.3, core.bsf, 1.0);
                if (core.montage.size() > 1)
                    core.montage[1] = fixedChannel(QStringLiteral("Omega"), 1, 1.0, 0.0, core.bsf, 0.05);
            } else if (isEmgVarn(d)) {
                core.montage[0] = fixedChannel(QStringLiteral("EMG"), 0, 0.0, 1.0, 0.0, 1.0);
            } else {
                for (MontageChannel& c : core.montage) {
                    c.lp = core.lpf;
                    c.hp = core.hpf;
                    c.bs = core.bsf;
                    c.bs2 = core.bsf2;
                    c.lpOrder = core.lpfOrder;
                    c.hpOrder = core.hpfOrder;
                }
            }
        } else if (isCorlunet2(d)) {
            core.montage.append(fixedChannel(QStringLiteral("ECG"), 0, 70.0, 0.3, core.bsf, 1.0));
            core.montage.append(fixedChannel(QStringLiteral("Omega"), 1, 1.0, 0.0, core.bsf, 0.05));
        } else if (isEmgVarn(d)) {
            core.montage.append(fixedChannel(QStringLiteral("EMG"), 0, 0.0, 1.0, 0.0, 1.0));
        }
    }
    const QStringList names = core.currentMontageChannelNames_locked();

    clearChains_locked();
    core.histories.spectrumHistory.clear();
    const size_t channels = size_t(core.montage.size());
    core.histories.filteredBuffer.assign(channels, RingBuffer<float>());
    core.histories.grabFilteredStore.reset(int(channels));
    // A filter change leaves the raw samples as they were: their readers go
    // on without a gap.
    const RawSource source = currentRawSource_locked();
    if (rawSource != source) {
        core.histories.grabOriginalStore.reset(int(channels));
        rawSource = source;
    }
    for (const MontageChannel& c : std::as_const(core.montage))
        channelFilters.append(FilterChain::build(c, core.frequency, DudedeCore::Use_FIR, core.coreName));
    filterBank.configure(channelFilters);

    core.histories.rawDeviceBuffer.assign(size_t(std::max(core.channelCount, 0)), RingBuffer<float>());
    // Quality is written per montage channel by the pipeline.
    core.signalQuality = QList<int>(core.montage.size(), 0);

    for (CustomBCIAlgorithm* algo : std::as_const(core.customAlgorithms))
        algo->updateChannelInfo(names);

    if (core.recording)
        addFilterAnnotation_locked();
    emit core.dataRecreated();
}

FilterSetup::RawSource FilterSetup::currentRawSource_locked() const
{
    RawSource source;
    source.deviceChannels = core.channelCount;
    source.rate = core.frequency;
    source.channels.reserve(core.montage.size());
    for (const MontageChannel& c : std::as_const(core.montage))
        source.channels.append({c.g1, c.g2, c.scale, c.offset});
    return source;
}

void FilterSetup::addFilterAnnotation_locked()
{
    const QString text = filterAnnotationText();
    if (core.edfWriter) {
        const int onset = core.edfWriter->addAnnotation(text, -1, -1);
        // Its room in the file is no longer there for the clients' markers.
        if (onset >= 0)
            core.recordControl.bookAnnotation_locked(onset, -1, text);
    }
    if (core.rawWriter)
        core.rawWriter->addAnnotation(text, -1, -1);
}
