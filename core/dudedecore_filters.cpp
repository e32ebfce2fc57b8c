// The facade's filter and montage settings: each takes dataMutex, changes the
// setting and has FilterSetup rebuild the chains when asked to apply it.
#include "dudedecore.h"

#include "montagelist.h"

#include <QCoreApplication>

void DudedeCore::recreateDataAndFilters(bool apply)
{
    QMutexLocker lock(dataMutex);
    filterSetup.recreateDataAndFilters_locked(apply);
}

void DudedeCore::setFilters(float newLpf, float newHpf, float newBsf, float newBsf2)
{
    QMutexLocker lock(dataMutex);
    lpf = std::max(0.0f, newLpf);
    hpf = std::max(0.0f, newHpf);
    bsf = std::max(0.0f, newBsf);
    bsf2 = std::max(0.0f, newBsf2);
    filterSetup.recreateDataAndFilters_locked(true);
}

void DudedeCore::setLPF(float value, bool apply)
{
    QMutexLocker lock(dataMutex);
    lpf = std::max(0.0f, value);
    if (apply)
        filterSetup.recreateDataAndFilters_locked(true);
}

void DudedeCore::setHPF(float value, bool apply)
{
    QMutexLocker lock(dataMutex);
    hpf = std::max(0.0f, value);
    if (apply)
        filterSetup.recreateDataAndFilters_locked(true);
}

void DudedeCore::setBSF(float value, bool apply)
{
    QMutexLocker lock(dataMutex);
    bsf = std::max(0.0f, value);
    if (apply)
        filterSetup.recreateDataAndFilters_locked(true);
}

void DudedeCore::setBSF2(float value, bool apply)
{
    QMutexLocker lock(dataMutex);
    bsf2 = std::max(0.0f, value);
    if (apply)
        filterSetup.recreateDataAndFilters_locked(true);
}

void DudedeCore::setLPFOrder(int order, bool apply)
{
    QMutexLocker lock(dataMutex);
    lpfOrder = std::clamp(order, 1, 8);
    if (apply)
        filterSetup.recreateDataAndFilters_locked(true);
}

void DudedeCore::setHPFOrder(int order, bool apply)
{
    QMutexLocker lock(dataMutex);
    hpfOrder = std::clamp(order, 1, 8);
    if (apply)
        filterSetup.recreateDataAndFilters_locked(true);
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
        filterSetup.recreateDataAndFilters_locked(false);
}

void DudedeCore::setChannelScale(int channel, double value, bool apply)
{
    QMutexLocker lock(dataMutex);
    if (channel < 0 || channel >= montage.size())
        return;
    montage[channel].scale = value;
    if (apply)
        filterSetup.recreateDataAndFilters_locked(false);
}

void DudedeCore::setChannelOffset(int channel, double value, bool apply)
{
    QMutexLocker lock(dataMutex);
    if (channel < 0 || channel >= montage.size())
        return;
    montage[channel].offset = value;
    if (apply)
        filterSetup.recreateDataAndFilters_locked(false);
}

void DudedeCore::setChannelVisualScale(int channel, double value, bool apply)
{
    QMutexLocker lock(dataMutex);
    if (channel < 0 || channel >= montage.size())
        return;
    montage[channel].visualScale = value;
    if (apply)
        filterSetup.recreateDataAndFilters_locked(false);
    emit channelVisualScaleChanged(channel, value);
}

bool DudedeCore::setMontageChannelNames(const QList<QString>& names)
{
    QMutexLocker lock(dataMutex);
    if (names.size() != montage.size())
        return false;
    for (int i = 0; i < names.size(); ++i)
        montage[i].name = names.at(i);
    filterSetup.recreateDataAndFilters_locked(true);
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

QString DudedeCore::filterAnnotationText()
{
    return filterSetup.filterAnnotationText();
}
