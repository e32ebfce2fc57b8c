// Montage and per-channel filter chains.
#include "dudedecore.h"

#include "abstractfilter.h"
#include "custombcialgorithm.h"
#include "edfwriter.h"
#include "filterchain.h"
#include "montagelist.h"

#include <QCoreApplication>
#include <QDebug>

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

QString DudedeCore::filterAnnotationText()
{
    QString text = QStringLiteral("LP:") + QString::number(lpf, 'f', 1) + orderPart(lpfOrder) + u';'
        + QStringLiteral("HP:") + QString::number(hpf, 'f', 1) + orderPart(hpfOrder) + u';'
        + QStringLiteral("BS:") + QString::number(bsf, 'f', 1) + u';';
    if (bsf2 != 0.0f)
        text += QStringLiteral("BS2:") + QString::number(bsf2, 'f', 1) + u';';
    return text;
}

void DudedeCore::recreateDataAndFilters(bool apply)
{
    QMutexLocker lock(dataMutex);
    recreateDataAndFilters_locked(apply);
}

void DudedeCore::clearChains_locked()
{
    for (const QList<AbstractFilter*>& chain : std::as_const(channelFilters))
        qDeleteAll(chain);
    channelFilters.clear();
    filterBank.configure(channelFilters);
}

void DudedeCore::recreateDataAndFilters_locked(bool apply)
{
    if (apply) {
        const DeviceInfo& d = deviceInfo;
        if (!montage.isEmpty()) {
            if (isCorlunet2(d)) {
                montage[0] = fixedChannel(QStringLiteral("ECG"), 0, 70.0, 0.3, bsf, 1.0);
                if (montage.size() > 1)
                    montage[1] = fixedChannel(QStringLiteral("Omega"), 1, 1.0, 0.0, bsf, 0.05);
            } else if (isEmgVarn(d)) {
                montage[0] = fixedChannel(QStringLiteral("EMG"), 0, 0.0, 1.0, 0.0, 1.0);
            } else {
                for (MontageChannel& c : montage) {
                    c.lp = lpf;
                    c.hp = hpf;
                    c.bs = bsf;
                    c.bs2 = bsf2;
                    c.lpOrder = lpfOrder;
                    c.hpOrder = hpfOrder;
                }
            }
        } else if (isCorlunet2(d)) {
            montage.append(fixedChannel(QStringLiteral("ECG"), 0, 70.0, 0.3, bsf, 1.0));
            montage.append(fixedChannel(QStringLiteral("Omega"), 1, 1.0, 0.0, bsf, 0.05));
        } else if (isEmgVarn(d)) {
            montage.append(fixedChannel(QStringLiteral("EMG"), 0, 0.0, 1.0, 0.0, 1.0));
        }
    }
    const QStringList names = currentMontageChannelNames_locked();

    clearChains_locked();
    histories.spectrumHistory.clear();
    const size_t channels = size_t(montage.size());
    histories.filteredBuffer.assign(channels, RingBuffer<float>());
    histories.grabFilteredStore.reset(int(channels));
    histories.grabOriginalStore.reset(int(channels));
    for (const MontageChannel& c : std::as_const(montage))
        channelFilters.append(FilterChain::build(c, frequency, Use_FIR, coreName));
    filterBank.configure(channelFilters);

    histories.rawDeviceBuffer.assign(size_t(std::max(channelCount, 0)), RingBuffer<float>());
    // Quality is written per montage channel by the pipeline.
    signalQuality = QList<int>(montage.size(), 0);

    for (CustomBCIAlgorithm* algo : std::as_const(customAlgorithms))
        algo->updateChannelInfo(names);

    if (recording)
        addFilterAnnotation_locked();
    emit dataRecreated();
}

void DudedeCore::addFilterAnnotation_locked()
{
    const QString text = filterAnnotationText();
    if (edfWriter)
        edfWriter->addAnnotation(text, -1, -1);
    if (rawWriter)
        rawWriter->addAnnotation(text, -1, -1);
}

void DudedeCore::setFilters(float newLpf, float newHpf, float newBsf, float newBsf2)
{
    QMutexLocker lock(dataMutex);
    lpf = std::max(0.0f, newLpf);
    hpf = std::max(0.0f, newHpf);
    bsf = std::max(0.0f, newBsf);
    bsf2 = std::max(0.0f, newBsf2);
    recreateDataAndFilters_locked(true);
}

void DudedeCore::setLPF(float value, bool apply)
{
    QMutexLocker lock(dataMutex);
    lpf = std::max(0.0f, value);
    if (apply)
        recreateDataAndFilters_locked(true);
}

void DudedeCore::setHPF(float value, bool apply)
{
    QMutexLocker lock(dataMutex);
    hpf = std::max(0.0f, value);
    if (apply)
        recreateDataAndFilters_locked(true);
}

void DudedeCore::setBSF(float value, bool apply)
{
    QMutexLocker lock(dataMutex);
    bsf = std::max(0.0f, value);
    if (apply)
        recreateDataAndFilters_locked(true);
}

void DudedeCore::setBSF2(float value, bool apply)
{
    QMutexLocker lock(dataMutex);
    bsf2 = std::max(0.0f, value);
    if (apply)
        recreateDataAndFilters_locked(true);
}

void DudedeCore::setLPFOrder(int order, bool apply)
{
    QMutexLocker lock(dataMutex);
    lpfOrder = std::clamp(order, 1, 8);
    if (apply)
        recreateDataAndFilters_locked(true);
}

void DudedeCore::setHPFOrder(int order, bool apply)
{
    QMutexLocker lock(dataMutex);
    hpfOrder = std::clamp(order, 1, 8);
    if (apply)
        recreateDataAndFilters_locked(true);
}

void DudedeCore::setFilter(Filters which, int channel, float value, bool apply)
{
    QMutexLocker lock(dataMutex);
    if (channel < 0 || channel >= montage.size())
        return;
    MontageChannel& c = montage[channel];
    switch (which) {
    case HPF:
        c.hp = value;
        break;
    case LPF:
        c.lp = value;
        break;
    case BSF:
        c.bs = value;
        break;
    }
    if (apply)
        recreateDataAndFilters_locked(false);
}

void DudedeCore::setChannelScale(int channel, double value, bool apply)
{
    QMutexLocker lock(dataMutex);
    if (channel < 0 || channel >= montage.size())
        return;
    montage[channel].scale = value;
    if (apply)
        recreateDataAndFilters_locked(false);
}

void DudedeCore::setChannelOffset(int channel, double value, bool apply)
{
    QMutexLocker lock(dataMutex);
    if (channel < 0 || channel >= montage.size())
        return;
    montage[channel].offset = value;
    if (apply)
        recreateDataAndFilters_locked(false);
}

void DudedeCore::setChannelVisualScale(int channel, double value, bool apply)
{
    QMutexLocker lock(dataMutex);
    if (channel < 0 || channel >= montage.size())
        return;
    montage[channel].visualScale = value;
    if (apply)
        recreateDataAndFilters_locked(false);
    emit channelVisualScaleChanged(channel, value);
}

bool DudedeCore::setMontageChannelNames(const QList<QString>& names)
{
    QMutexLocker lock(dataMutex);
    if (names.size() != montage.size())
        return false;
    for (int i = 0; i < names.size(); ++i)
        montage[i].name = names.at(i);
    recreateDataAndFilters_locked(true);
    emit montageChanged();
    return true;
}

QList<MontageList*> DudedeCore::defaultMontages(const DeviceInfo& info, float lpfValue, float hpfValue,
                                                float bsfValue)
{
    auto* list = new MontageList(QString(), false);
    list->setTitle(QCoreApplication::translate("Generic", "Automontage"));
    if (!info.channelModes.isEmpty())
        list->setFrequency(info.channelModes.constBegin().value());
    for (int i = 0; i < info.channels.size(); ++i)
        list->addChannel(MontageChannel(info.channels.at(i), i, -1, lpfValue, hpfValue, bsfValue, 1.0,
                                        1.0, 0.0));
    return {list};
}
