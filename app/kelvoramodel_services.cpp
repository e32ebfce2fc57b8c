// The model's services: apply-slots, favourite-device auto-start, threshold
// store, record log items, index algorithms and the three questions.
#include "kelvoramodel.h"

#include "apphelper.h"
#include "builtinalgorithms.h"
#include "cloudaddress.h"
#include "custommathalgorithm.h"
#include "customrhythmalgorithm.h"
#include "dudedecore.h"
#include "globalconsole.h"
#include "kelvorasettings.h"
#include "metadescription.h"
#include "ntimer.h"
#include "windowssysteminfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <algorithm>

namespace {

// Holds the one override pointer in a function-local static that starts as null. The function
// returns a reference, so assigning to the call's result (as setSystemInfo does) writes the static
// itself. While the pointer is null, showEquipmentWarning falls back to
// WindowsSystemInfo::instance().
const WindowsSystemInfo*& systemInfoOverride()
{
    static const WindowsSystemInfo* info = nullptr;
    return info;
}

// Turns a zero-based slot into the one-based suffix of the per-slot settings keys: slot 0 gives
// "1", so its key is "MeditationTopThreshold1".
QString nth(int slot)
{
    return QString::number(slot + 1);
}

} // namespace

// The model does not own the pointer, so the object must outlive every later showEquipmentWarning
// call. Passing nullptr brings back WindowsSystemInfo::instance().
void KelvoraModel::setSystemInfo(const WindowsSystemInfo* info)
{
    systemInfoOverride() = info;
}

// ------------------------------------------------------------ apply-slots

void KelvoraModel::applyAllSpectrumSettings()
{
    // A negative index passes the index < 0 test for every slot, so each core is reconfigured.
    applySpectrumSettings(-1);
}

void KelvoraModel::applyAllMeditationSettings()
{
    applyMeditationSettings(-1);
}

void KelvoraModel::applyAllConcentrationSettings()
{
    applyConcentrationSettings(-1);
}

// An index at or past m_cores.size() matches no slot and changes nothing. The chosen core restarts
// its spectrum calculation with the window, step and taper read fresh from the settings.
void KelvoraModel::applySpectrumSettings(int index)
{
    if (!m_settings)
        return;
    const float window = float(m_settings->getSpectrumWindowSizeSeconds());
    const float step = float(m_settings->getSpectrumWindowOverlapSeconds());
    const float taper = float(m_settings->getSpectrumHammingWindowPercent());
    for (int slot = 0; slot < m_cores.size(); ++slot)
        if (index < 0 || index == slot)
            m_cores.at(slot)->startSpectrumCalculation(window, step, taper);
}

void KelvoraModel::applyMeditationSettings(int index)
{
    applyMetaIndexSettings(DudedeCore::Meditation, QStringLiteral("Meditation"), index);
}

void KelvoraModel::applyConcentrationSettings(int index)
{
    applyMetaIndexSettings(DudedeCore::Concentration, QStringLiteral("Concentration"), index);
}

// Settings shared by all slots are read as prefix plus name, for example "MeditationSmoothing".
// Only the thresholds are per slot, read with the one-based suffix that storeThresholds also
// writes.
void KelvoraModel::applyMetaIndexSettings(int metaIndex, const QString& prefix, int index)
{
    if (!m_settings)
        return;
    auto value = [this, &prefix](const char* name) { return m_settings->getValue(prefix + QLatin1String(name)); };
    // Both history lengths are held to at least 10 and smoothing to at least 1, so a missing or
    // zero setting cannot give an empty window.
    const int historyLow = std::max(value("LowThresholdHistory").toInt(), 10);
    const int historyTop = std::max(value("TopThresholdHistory").toInt(), 10);
    // Twice the longer history: with a low history of 30 and a top history of 50, the core gets
    // 100.
    const int history = 2 * std::max(historyLow, historyTop);
    const int smooth = std::max(value("Smoothing").toInt(), 1);
    const bool limit = value("LimitTo100").toBool();
    const QString channels = value("Channels").toString();
    for (int slot = 0; slot < m_cores.size(); ++slot) {
        if (index >= 0 && index != slot)
            continue;
        const float top = m_settings->getValue(prefix + QStringLiteral("TopThreshold") + nth(slot)).toFloat();
        const float low = m_settings->getValue(prefix + QStringLiteral("LowThreshold") + nth(slot)).toFloat();
        // Every slot gets the same channels, limits and fixed constants; only low and top differ
        // per slot.
        m_cores.at(slot)->startMetaIndexMetering(metaIndex, channels, low, top, 0.0f, 45.0f, 5.0f, 80.0f, history,
                                                 historyLow, historyTop, smooth, limit);
    }
}

void KelvoraModel::applyFilterSettings()
{
    if (!m_settings)
        return;
    for (DudedeCore* c : std::as_const(m_cores)) {
        // On every core the orders are set before setFilters is called with the four cut-offs.
        c->setHPFOrder(m_settings->getHPFOrder(), false);
        c->setLPFOrder(m_settings->getLPFOrder(), false);
        c->setFilters(m_settings->getLPF(), m_settings->getHPF(), m_settings->getBSF(), m_settings->getBSF2());
    }
}

// ------------------------------------------------------------ favourite device

void KelvoraModel::setFavoriteDevice(const QString& deviceName)
{
    // Re-selecting the current favourite returns early, so it neither cancels nor re-arms a
    // running countdown. A different name, even an empty one, cancels the countdown and arms
    // auto-start again.
    if (!m_settings || deviceName == m_settings->getFavoriteDevice())
        return;
    cancelFavoriteCountdown();
    m_settings->setFavoriteDevice(deviceName);
    m_favoriteArmed = true;
    // An empty name clears the favourite and starts nothing.
    if (deviceName.isEmpty())
        return;
    DudedeCore* slot0 = core(0);
    const QString running = slot0 ? slot0->getCurrentDevice().name : QString();
    // The countdown starts at once only for a device already in the found list, and only if slot 0
    // is not already running it; the first match ends the search.
    for (const DeviceInfo& info : std::as_const(m_foundDevices)) {
        if (info.name == deviceName && running != deviceName) {
            favoriteDeviceTriggerAutoStart(info);
            break;
        }
    }
}

void KelvoraModel::manualCancelFavoriteDeviceAutoStart()
{
    cancelFavoriteCountdown();
}

// With no timer yet, no countdown was ever started, so nothing is emitted. Otherwise -1 tells
// listeners the countdown is off. m_favoriteArmed stays false, so the same device will not count
// down again until setFavoriteDevice picks a different name.
void KelvoraModel::cancelFavoriteCountdown()
{
    if (!m_favoriteTimer)
        return;
    m_favoriteTimer->stop();
    m_favoriteCountdown = -1;
    emit favoriteDeviceTimeout(-1);
}

// Arming is used up on the first accepted trigger, so later finds of the same device do not
// restart the countdown. Names other than the saved favourite are ignored.
void KelvoraModel::favoriteDeviceTriggerAutoStart(DeviceInfo info)
{
    if (!m_settings || !m_favoriteArmed || info.name != m_settings->getFavoriteDevice())
        return;
    m_favoriteArmed = false;
    m_favoriteCandidate = info;
    // The timer is made on first use and owned by the model. It repeats every second and calls
    // favoriteCountdownTick directly.
    if (!m_favoriteTimer) {
        m_favoriteTimer = new NTimer(this);
        m_favoriteTimer->setObjectName(QStringLiteral("favoriteTimer"));
        m_favoriteTimer->setInterval(1000);
        m_favoriteTimer->setSingleShot(false);
        connect(m_favoriteTimer, &QTimer::timeout, this, &KelvoraModel::favoriteCountdownTick, Qt::DirectConnection);
    }
    // Stopping first resets the phase, so the first tick always comes a full second after this
    // call.
    m_favoriteTimer->stop();
    m_favoriteCountdown = FavoriteCountdownSeconds;
    m_favoriteTimer->start();
}

void KelvoraModel::favoriteCountdownTick()
{
    // Each tick lowers the count and reports it. With a start value of 3, ticks report 2, 1 and 0,
    // and the device starts on the third tick, about three seconds in.
    --m_favoriteCountdown;
    emit favoriteDeviceTimeout(m_favoriteCountdown);
    if (m_favoriteCountdown > 0)
        return;
    m_favoriteTimer->stop();
    // An empty montage and a channel count of -1 are passed to the core unchanged.
    startDevice(m_favoriteCandidate, {}, -1);
}

// Only slot 0's core is started. The queued call runs in that core's event loop after this method
// returns. info and montage are captured by value, so the copies outlive the caller's arguments.
void KelvoraModel::startDevice(const DeviceInfo& info, const QList<MontageChannel>& montage, int channelCount)
{
    GlobalConsole::writeLine(QStringLiteral("Starting device") + info.name, QDateTime::currentDateTime());
    DudedeCore* c = core(0);
    if (!c)
        return;
    QMetaObject::invokeMethod(
        c, [c, info, montage, channelCount] { c->startDevice(info, montage, channelCount); }, Qt::QueuedConnection);
}

// ------------------------------------------------------------ thresholds and log items

void KelvoraModel::storeThresholds(int slot, const DudedeDataResult& result)
{
    // Called with every 100th rhythm-carrying result of the slot (counted where it is emitted).
    if (!m_settings || !result.hasRhythms || slot < 0 || slot >= m_cores.size())
        return;
    // The keys match the ones applyMetaIndexSettings reads, so the next apply resumes from the
    // last thresholds the core reported.
    const QString n = nth(slot);
    if (result.hasMeditation) {
        m_settings->setValue(QStringLiteral("MeditationLowThreshold") + n, result.meditation.low);
        m_settings->setValue(QStringLiteral("MeditationTopThreshold") + n, result.meditation.top);
    }
    if (result.hasConcentration) {
        m_settings->setValue(QStringLiteral("ConcentrationLowThreshold") + n, result.concentration.low);
        m_settings->setValue(QStringLiteral("ConcentrationTopThreshold") + n, result.concentration.top);
    }
}

// Each item is stamped with the current time when it is added. The GUID is logged only when one is
// set.
void KelvoraModel::logRecordSettings(DudedeCore* core)
{
    if (!core || !m_settings)
        return;
    auto add = [core](const QVariant& value, const char* type) {
        core->addLogItem(value, QString::fromLatin1(type), QDateTime::currentDateTime());
    };
    add(m_settings->getMeditationChannels(), "MeditationChannels");
    add(m_settings->getMeditationTopThresholdHistory(), "MeditationTopThresholdHistory");
    add(m_settings->getMeditationLowThresholdHistory(), "MeditationLowThresholdHistory");
    add(m_settings->getMeditationSmoothing(), "MeditationSmoothing");
    add(m_settings->getConcentrationChannels(), "ConcentrationChannels");
    add(m_settings->getConcentrationTopThresholdHistory(), "ConcentrationTopThresholdHistory");
    add(m_settings->getConcentrationLowThresholdHistory(), "ConcentrationLowThresholdHistory");
    add(m_settings->getConcentrationSmoothing(), "ConcentrationSmoothing");
    add(AppHelper::OS(), "OS");
    add(AppHelper::appVersion(true), "Version");
    if (!m_settings->getUserGuid().isEmpty())
        add(m_settings->getUserGuid(), "GUID");
}

// ------------------------------------------------------------ index algorithms

void KelvoraModel::applyCustomAlgorithms()
{
    if (!m_settings)
        return;
    // One JSON algorithm per line. Empty parts are dropped by the split, and lines of only
    // whitespace by the trimmed check below.
    const QStringList lines = m_settings->getCustomAlgorithms().split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // The control list and colours are rebuilt from scratch on every call, so names of algorithms
    // that are no longer configured disappear.
    m_controlColors.clear();
    m_proportionalControls = {QStringLiteral("meditation"), QStringLiteral("concentration")};
    m_controlColors.insert(QStringLiteral("meditation"), QStringLiteral("#3C0"));
    m_controlColors.insert(QStringLiteral("concentration"), QStringLiteral("#C30"));

    // Each slot parses its own fresh instances. A line is tried as a rhythm algorithm first, then
    // as a math algorithm; a line that neither accepts is skipped without notice.
    for (int slot = 0; slot < m_cores.size(); ++slot) {
        DudedeCore* c = m_cores.at(slot);
        // From here on the core no longer runs the earlier set.
        c->clearCustomBCIAlgorithms();
        releaseAlgorithms(slot);
        for (const QString& line : lines) {
            const QString text = line.trimmed();
            if (text.isEmpty())
                continue;
            CustomBCIAlgorithm* algorithm = CustomRhythmAlgorithm::fromJson(text);
            if (!algorithm)
                algorithm = CustomMathAlgorithm::fromJson(text);
            if (algorithm)
                registerAlgorithm(slot, c, algorithm);
        }
        // Built-ins are registered after the custom lines, so a custom algorithm using a
        // built-in's name keeps that name's place and colour in the control list.
        for (CustomBCIAlgorithm* algorithm : BuiltInAlgorithms::create())
            registerAlgorithm(slot, c, algorithm);
    }

    // Both signals go out once, after every slot has its new set.
    emit changedControlTypes();
    emit changedCustomAlgorithms(m_proportionalControls, m_discreteControls);
}

// Math algorithms are bound to their core before anything else. The instance is recorded in
// m_algorithms[slot] so releaseAlgorithms can delete it later.
void KelvoraModel::registerAlgorithm(int slot, DudedeCore* core, CustomBCIAlgorithm* algorithm)
{
    if (auto* formula = qobject_cast<CustomMathAlgorithm*>(algorithm))
        formula->setDudedeCore(core);
    // It runs on the core's thread (its script engine is made there).
    algorithm->moveToThread(core->thread());
    m_algorithms[slot].append(algorithm);
    core->addCustomBCIAlgorithm(algorithm);

    const QString name = algorithm->name();
    // A name joins the control list once across all slots. The first algorithm that brings it sets
    // its colour.
    if (algorithm->visibleToControl() && !m_proportionalControls.contains(name)) {
        m_proportionalControls.append(name);
        m_controlColors.insert(name, algorithm->color());
    }
}

void KelvoraModel::releaseAlgorithms(int slot)
{
    if (slot < 0 || slot >= m_algorithms.size())
        return;
    // Deleted on the core's thread, after the call that dropped them from the core.
    for (const QPointer<CustomBCIAlgorithm>& algorithm : std::as_const(m_algorithms[slot]))
        if (algorithm)
            algorithm->deleteLater();
    // Only the list is emptied here; the objects go when the core's thread runs the deferred
    // deletions. Entries already destroyed are null in their QPointer and were skipped above.
    m_algorithms[slot].clear();
}

// ------------------------------------------------------------ questions

void KelvoraModel::showNewVersionDialog(const VersionInfo& info)
{
    // m_versionDialogOpen keeps a second box from opening while this one's nested loop runs. The
    // flag is also left set after an accept, because the run then ends.
    if (!m_settings || !info.valid || m_versionDialogOpen || !m_settings->getForcedVersionCheck())
        return;
    const QString text = tr("We recommend to upgrade to version") + QLatin1Char(' ') + info.version
        + QLatin1Char('\n') + tr("Current version") + QLatin1Char(' ') + AppHelper::appVersion(true)
        + QLatin1Char(' ') + tr("is outdated.") + QStringLiteral("\n\n") + tr("Would you like to upgrade now?");
    m_versionDialogOpen = true;
    bool doNotShowAgain = false;
    const QPointer<KelvoraModel> self(this);
    const bool accepted = AppHelper::confirmDialogWithCheckBox(tr("New version"), text,
                                                               tr("Do not show this message again"), &doNotShowAgain,
                                                               QString::fromLatin1(CheckBoxStyle),
                                                               QMessageBox::Question, nullptr);
    // The box runs a nested event loop; the model may be gone when it returns.
    if (!self)
        return;
    // "Do not show again" is saved whether the upgrade is accepted or declined.
    if (doNotShowAgain)
        m_settings->setForcedVersionCheck(false);
    if (!accepted) {
        m_versionDialogOpen = false;
        return;
    }
    // Only a release link on the cloud's own https host is opened.
    CloudAddress::openCloudLink(info.link);
    quit(0);
}

// Clears the old "F3,F4" concentration channels and turns the equipment warning back on. It then
// lists each of the five settings that differs from its default as "name = current -> default".
// Accepting resets all five, and the current version is recorded whatever the answer.
void KelvoraModel::migrateSettings()
{
    if (m_settings->getConcentrationChannels() == QStringLiteral("F3,F4"))
        m_settings->resetConcentrationChannels();
    m_settings->setShowEquipmentWarning(true);

    static const char* const names[] = {"HPF", "ConcentrationLowThresholdHistory", "ConcentrationTopThresholdHistory",
                                        "MeditationLowThresholdHistory", "MeditationTopThresholdHistory"};
    QString lines;
    for (const char* name : names) {
        const QString key = QString::fromLatin1(name);
        MetaDescription* description = m_settings->getPropertyByName(key);
        if (!description)
            continue;
        // Comparing as float avoids a false difference: an HPF stored as 0.1f reads back as about
        // 0.100000001 in double, but equals 0.1 once both are cast to float.
        const double current = m_settings->getValue(key).toDouble();
        const double fallback = QVariant(description->defaultValue).toDouble();
        // Compared as the settings store them (HPF is single precision).
        if (float(current) == float(fallback))
            continue;
        const bool isHpf = key == QLatin1String("HPF");
        // HPF is shown with six significant digits; the history lengths are rounded to whole
        // numbers.
        auto text = [isHpf](double v) {
            return isHpf ? QString::number(v, 'g', 6) : QString::number(qRound64(v));
        };
        lines += QCoreApplication::translate("Generic", description->displayName.toUtf8().constData())
            + QStringLiteral(" = ") + text(current) + QStringLiteral(" -> ") + text(fallback) + QLatin1Char('\n');
    }
    if (!lines.isEmpty()) {
        const QString text = tr("Применить настройки, рекомендованные для версии") + QLatin1Char(' ')
            + AppHelper::appVersion(true) + QStringLiteral("?\n\n") + lines;
        if (AppHelper::confirmDialog(tr("Рекомендованные настройки"), text, QMessageBox::Information)) {
            m_settings->resetHPF();
            m_settings->resetConcentrationLowThresholdHistory();
            m_settings->resetConcentrationTopThresholdHistory();
            m_settings->resetMeditationLowThresholdHistory();
            m_settings->resetMeditationTopThresholdHistory();
        }
    }
    m_settings->setLastVersion(AppHelper::appVersion(true));
}

void KelvoraModel::showEquipmentWarning()
{
    // A non-null override set through setSystemInfo replaces the system's own figures.
    const WindowsSystemInfo* info = systemInfoOverride() ? systemInfoOverride() : WindowsSystemInfo::instance();
    QString text;
    // A mark of zero or less raises no warning. The CPU limit is 2000 and the GPU limit 920, and a
    // blank line separates the two parts only when both appear.
    if (info->cpuMark > 0 && info->cpuMark < 2000) {
        text += tr("The processor") + QStringLiteral(" '") + info->cpuName + QStringLiteral("' ")
            + tr("has benchmark index") + QStringLiteral(" - ") + QString::number(info->cpuMark) + QLatin1Char('\n')
            + tr("The least recommended benchmark index for CPUs is") + QStringLiteral(" 2000\n");
    }
    if (info->gpuMark > 0 && info->gpuMark < 920) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += tr("The graphics card") + QStringLiteral(" '") + info->gpuName + QStringLiteral("' ")
            + tr("has benchmark index") + QStringLiteral(" - ") + QString::number(info->gpuMark) + QLatin1Char('\n')
            + tr("The least recommended benchmark index for GPUs is") + QStringLiteral(" 920\n");
    }
    if (text.isEmpty())
        return;
    text += QLatin1Char('\n') + tr("User experience on this equipment can be compromised.") + QLatin1Char('\n')
        + tr("We suggest to upgrade your equipment or use another computer.") + QStringLiteral("\n\n");
    bool doNotShowAgain = false;
    // The warning is turned off only when the box returns true with the check box ticked.
    if (AppHelper::infoDialogWithCheckBox(tr("Equipment insufficient"), text, tr("Do not show this message again"),
                                          &doNotShowAgain, QString::fromLatin1(CheckBoxStyle), QMessageBox::Warning,
                                          nullptr)
        && doNotShowAgain)
        m_settings->setShowEquipmentWarning(false);
}
