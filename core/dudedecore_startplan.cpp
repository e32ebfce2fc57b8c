// What a device start runs with: the channel count, rate and names it
// resolves, the settings a virtual device takes at its start, and the memory
// its histories may reach.
#include "dudedecore.h"

#include "abstractdevice.h"
#include "edfvirtualdevice.h"
#include "fileutilities.h"
#include "generatorvirtualdevice.h"
#include "globalconsole.h"
#include "kelvoradevice.h"
#include "virtualdevicessettings.h"

#include <QDir>
#include <QFileInfo>

namespace {

void consoleLine(const QString& text)
{
    GlobalConsole::writeLine(text, QDateTime::currentDateTime());
}

QList<QString> headsetChannelNames(int c, const QString& name)
{
    const bool co = name.startsWith(QStringLiteral("Co"), Qt::CaseInsensitive);
    const bool emg = name.startsWith(QStringLiteral("EMG"), Qt::CaseInsensitive);
    switch (c) {
    case 1:
        if (co)
            return KelvoraDevice::CB_ChanNames1;
        if (emg)
            return {QStringLiteral("EMG")};
        return KelvoraDevice::KV_ChanNames1;
    case 2:
        return co ? KelvoraDevice::CB_ChanNames2 : KelvoraDevice::KV_ChanNames2;
    case 4:
        return KelvoraDevice::KV_ChanNames4;
    case 6:
        return KelvoraDevice::KV_ChanNames6;
    case 8:
        return KelvoraDevice::KV_ChanNames8;
    default:
        return {};
    }
}

// A file named by a setting, inside the data folder: a relative name resolves
// there, an absolute path counts only when it leads (links followed) inside it.
QString fileInsideFolder(const QString& folder, const QString& name, QString* error)
{
    if (!QDir::isAbsolutePath(name))
        return FileUtilities::resolveInside(folder, name, error);
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString target = QFileInfo(name).canonicalFilePath();
    const QString relative = root.isEmpty() || target.isEmpty() ? QString() : QDir(root).relativeFilePath(target);
    if (relative.isEmpty() || relative == QStringLiteral("..") || relative.startsWith(QStringLiteral("../"))
        || QDir::isAbsolutePath(relative)) {
        *error = QStringLiteral("not a file inside the data folder");
        return {};
    }
    return FileUtilities::resolveInside(folder, relative, error);
}

} // namespace

QString DudedeCore::activeDeviceName()
{
    QMutexLocker lock(dataMutex);
    return startingDeviceName;
}

DudedeCore::StartPlan DudedeCore::planStart_locked(const DeviceInfo& info, int count) const
{
    StartPlan plan;
    plan.channelCount = count < 0 ? info.preferredChannelCount : count;
    if (info.model != QStringLiteral("Virtual")) {
        if (info.channelModes.isEmpty()) {
            plan.ok = false;
            return plan;
        }
        int c = count >= 1 ? count : info.preferredChannelCount;
        if (!info.channelModes.contains(c))
            c = info.channelModes.lastKey();
        // The count the rate and names were chosen for, so blocks and
        // montage agree and no channel is recorded as zeros.
        plan.channelCount = c;
        plan.frequency = info.channelModes.value(c);
        plan.names = headsetChannelNames(c, info.name);
    } else if (AbstractDevice* obj = devices.value(info.name)) {
        const bool known = info.name.contains(QStringLiteral("EDF")) || info.name.contains(QStringLiteral("Generator"));
        if (known) {
            plan.names = obj->channelNames();
            plan.channelCount = int(plan.names.size());
            plan.frequency = obj->samplingRate();
        }
    }
    return plan;
}

HistoryShape DudedeCore::historyShape_locked(float seconds, float rate, int deviceChannels, int channels) const
{
    HistoryShape shape;
    shape.seconds = seconds;
    shape.rate = rate;
    shape.deviceChannels = deviceChannels;
    shape.channels = channels;
    shape.spectrumWindowSeconds = lastSpectrumParams.window;
    shape.spectrumStepSeconds = lastSpectrumParams.step;
    return shape;
}

QString DudedeCore::historyShapeText(const HistoryShape& shape)
{
    return QStringLiteral("%1 s x %2 channels x %3 Hz")
        .arg(double(shape.seconds))
        .arg(std::max(shape.channels, shape.deviceChannels))
        .arg(double(shape.rate));
}

bool DudedeCore::deviceFitsMemoryBudget(const DeviceInfo& info, int count, QString* error)
{
    HistoryShape shape;
    {
        QMutexLocker lock(dataMutex);
        StartPlan plan;
        if (info.model != QStringLiteral("Virtual")) {
            plan = planStart_locked(info, count);
        } else if (!info.channelModes.isEmpty()) {
            // The virtual device object belongs to the core's thread; its
            // description tells what it offered at the search.
            plan.channelCount = info.channelModes.lastKey();
            plan.frequency = info.channelModes.last();
        }
        shape = historyShape_locked(storageTimeSeconds, plan.frequency, plan.channelCount, plan.channelCount);
    }
    return HistoryMemoryBudget::instance().fits(this, historyBytes(shape), historyShapeText(shape), error);
}

bool DudedeCore::prepareVirtualDevice(AbstractDevice* target)
{
    if (!target)
        return true;
    if (target == generator) {
        std::optional<VirtualDeviceValues> values;
        {
            QMutexLocker lock(dataMutex);
            values = virtualValues;
        }
        if (values)
            generator->setSettings(*values);
        return true;
    }
    if (target == edfPlayer) {
        const QString path = edfPlayerFile();
        return !path.isEmpty() && static_cast<EDFVirtualDevice*>(edfPlayer)->setPath(path);
    }
    return true;
}

QString DudedeCore::edfPlayerFile()
{
    QString setting;
    QString folder;
    {
        QMutexLocker lock(dataMutex);
        setting = virtualValues ? virtualValues->edfPath : QString();
        folder = dataFolder;
    }
    if (setting.isEmpty())
        return {};
    // Clients can change the setting: only a file inside the data folder plays.
    QString error;
    const QString path = fileInsideFolder(folder, setting, &error);
    if (path.isEmpty())
        consoleLine(QStringLiteral("%1 EDF player refused %2: %3").arg(coreName, setting, error));
    return path;
}
