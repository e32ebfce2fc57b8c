// Construction, wiring and shutdown of the application model.
#include "kelvoramodel.h"

#include "apphelper.h"
#include "bluetoothdevicediscovery.h"
#include "coreshutdown.h"
#include "custombcialgorithm.h"
#include "dudedecore.h"
#include "fileutilities.h"
#include "globalconsole.h"
#include "historymemory.h"
#include "kelvoraappcommon.h"
#include "kelvoradataserver.h"
#include "kelvorasettings.h"
#include "kelvoraversionchecker.h"
#include "languagecontext.h"
#include "ntimer.h"
#include "recordlabelsmodel.h"
#include "usermanager.h"
#include "virtualdevicessettings.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

// Set by the constructor once the slots, the server and the settings wiring exist; the destructor
// clears it only while it still points at this object.
KelvoraModel* KelvoraModel::s_instance = nullptr;

namespace {

// A function-local static, so the factory exists on first use whatever the order of static
// initialization; while empty, createSlot falls back to BluetoothDeviceDiscovery.
KelvoraModel::DiscoveryFactory& discoveryFactory()
{
    static KelvoraModel::DiscoveryFactory factory;
    return factory;
}

} // namespace

// Only slots created afterwards see the new factory: createSlot reads it once per slot, and agents
// already made stay as they are.
void KelvoraModel::setDiscoveryFactory(DiscoveryFactory factory)
{
    discoveryFactory() = std::move(factory);
}

KelvoraModel* KelvoraModel::instance()
{
    return s_instance;
}

// The steps run in a fixed order: settings load before anything reads them, slots exist before
// connectSettings pushes values into their cores, and the server listens only after migration,
// algorithms and labels are in place; m_complete is the last write.
KelvoraModel::KelvoraModel(QString dataFolder, int httpPort, QString httpFolder, QObject* parent, int webSocketPort)
    : QObject(parent)
    , m_httpPort(httpPort)
    , m_webSocketPort(webSocketPort)
    , m_httpFolder(std::move(httpFolder))
{
    // Queued calls carry montages.
    qRegisterMetaType<QList<MontageChannel>>("QList<MontageChannel>");
    // Needed for the queued foundNewVersion connection below, which carries a VersionInfo through
    // the event queue.
    VersionInfo::registerMetaType();

    // The montages path is built by plain concatenation, so the data folder must end with a
    // separator here.
    m_dataFolder = FileUtilities::FolderSlash(dataFolder);
    m_montagesFolder = m_dataFolder + QStringLiteral("Montages/");
    FileUtilities::createIfNotExists(m_montagesFolder);

    m_settings = new KelvoraSettings();
    m_settings->reload();

    // The new-version question's "Do not show this message again" holds for
    // one run: every start may ask again.
    if (!m_settings->getForcedVersionCheck())
        m_settings->setForcedVersionCheck(true);

    // Without the multiple-devices option the count stays 1; with it the stored count is clamped,
    // so 7 gives 4 slots and 0 gives 1.
    if (m_settings->getAllowMultipleDevices())
        m_slotCount = std::clamp(m_settings->getMultipleDevices(), 1, MaxSlots);

    // Queued, so the mirror runs after the change signal has returned; the direct call below
    // covers the value already stored, which no signal will report.
    connect(m_settings, &KelvoraSettings::changedDeviceDebug, this, &KelvoraModel::mirrorDeviceDebug,
            Qt::QueuedConnection);
    mirrorDeviceDebug(m_settings->getDeviceDebug());

    // A system language such as en_GB or en_US forces the stored language to en_US.
    if (LanguageContext::currentLanguage().contains(QStringLiteral("en_"))
        && m_settings->getLanguage() != BaseKelvoraSettings::en_US)
        m_settings->setLanguage(BaseKelvoraSettings::en_US);

    m_userManager = new UserManager(m_settings);

    for (int slot = 0; slot < m_slotCount; ++slot)
        createSlot(slot);

    applyFilterSettings();

    m_dataServer = new KelvoraDataServer(this, m_httpPort, m_webSocketPort, m_httpFolder, this);

    connectSettings();

    connect(m_settings, &KelvoraSettings::changedFavoriteDevice, this, &KelvoraModel::favoriteDeviceChanged,
            Qt::DirectConnection);

    // From here on instance() already returns this model, during the migration and algorithm steps
    // that follow.
    s_instance = this;

    // Runs only when the stored last version differs from the running one, as on the first start
    // after an update.
    if (m_settings->getLastVersion() != AppHelper::appVersion(true))
        migrateSettings();

    // Queued, so a change is applied after the emitting call returns; the direct call builds the
    // initial set.
    connect(m_settings, &KelvoraSettings::changedCustomAlgorithms, this, &KelvoraModel::applyCustomAlgorithms,
            Qt::QueuedConnection);
    applyCustomAlgorithms();

    if (m_settings->getShowEquipmentWarning())
        showEquipmentWarning();

    m_recordLabels = new RecordLabelsModel(m_settings, QStringLiteral("RecordLabels"));

    // Use_FIR is a static shared by every core; connecting before the initial read means no change
    // between the two is missed, and the connection is kept in m_connections, which the destructor
    // clears.
    m_connections << connect(m_settings, &KelvoraSettings::changedUseFIR, this,
                             [](bool on) { DudedeCore::Use_FIR = on; });
    DudedeCore::Use_FIR = m_settings->getUseFIR();

    // No command reaches the model before everything it can touch exists,
    // and none arrives while a question of the construction is on screen.
    // And nothing reaches outside (adapter, device search, cloud) before the
    // ports are ours: a start that cannot listen ends here, having asked
    // nobody anything.
    if (!m_dataServer->start())
        return;

    // Switches the local adapter on (the slot's agent knows how, and whether there is one).
    if (!m_agents.isEmpty() && m_agents.first())
        m_agents.first()->prepareAdapter();

    // The start-up search needs the option on, no service-app mode and a slot-0 core.
    if (m_settings->getStartDeviceSearchOnStartup() && !m_settings->getServiceAppMode() && core(0))
        startDeviceSearch(0);

    // Created only after the server listens; when start() fails it stays null, which the
    // destructor checks.
    m_versionChecker = new KelvoraVersionChecker(KelvoraAppCommon::versionCheckUrl());
    m_connections << connect(m_versionChecker, &KelvoraVersionChecker::foundNewVersion, this,
                             &KelvoraModel::showNewVersionDialog, Qt::QueuedConnection);
    m_versionChecker->enableCheckTimer(m_settings->getCheckForNewVersion(), VersionCheckPeriodSeconds);
    m_connections << connect(m_settings, &KelvoraSettings::changedCheckForNewVersion, this, [this](bool enable) {
        m_versionChecker->enableCheckTimer(enable, VersionCheckPeriodSeconds);
    });

    // processWebMessage answers nothing until this is set, so commands arriving during
    // construction get an empty reply.
    m_complete = true;
}

// finish() runs first so every core and worker thread has stopped before the objects handed to
// them are deleted; after an earlier call it returns at once.
KelvoraModel::~KelvoraModel()
{
    finish();
    // Cleared before the version checker and the settings, the senders of the kept connections,
    // are deleted.
    m_connections.clear();
    if (m_versionChecker) {
        // The periodic check belongs to the process; it ends with its model.
        m_versionChecker->enableCheckTimer(false, VersionCheckPeriodSeconds);
        delete m_versionChecker;
    }
    delete m_recordLabels;
    delete m_userManager;
    delete m_dataServer;
    m_dataServer = nullptr;
    delete m_settings;
    if (s_instance == this)
        s_instance = nullptr;
}

// The core is created on the main thread and moved to the slot's new thread, named C1, C2 and so
// on; its discovery agent is not moved and stays on the main thread, owned through m_agents.
void KelvoraModel::createSlot(int slot)
{
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("C%1").arg(slot + 1));
    m_threads.append(thread);

    auto* core = new DudedeCore;
    const DiscoveryFactory& factory = discoveryFactory();
    DeviceDiscovery* agent = factory ? factory() : new BluetoothDeviceDiscovery;
    m_agents.append(agent);
    core->discoveryAgent = agent;
    core->moveToThread(thread);

    core->setDataFolder(m_dataFolder);
    core->enableRecordKVD(true);
    core->setVirtualDeviceSettings(m_settings->virtualDevicesSettings());
    core->coreName = QStringLiteral("C%1").arg(slot + 1);
    // Started once the core is made and set up: the thread begins after every
    // write above (and nothing runs on it before).
    thread->start();

    // m_cores and m_algorithms grow together, so the same index names the same slot in both.
    m_cores.append(core);
    m_algorithms.append(QList<QPointer<CustomBCIAlgorithm>>());
    connectSlot(slot, core);
}

void KelvoraModel::connectSlot(int slot, DudedeCore* slotCore)
{
    // Every core signal reaches the model queued: the core lives on its own thread.
    connect(slotCore, &DudedeCore::deviceStarted, this, [this, slot] {
        applySpectrumSettings(slot);
        applyMeditationSettings(slot);
        applyConcentrationSettings(slot);
    });
    // Looks the core up again instead of capturing it, so a late call after finish() emptied
    // m_cores does nothing.
    connect(slotCore, &DudedeCore::recordStarted, this, [this, slot](const QString&) {
        if (DudedeCore* c = core(slot))
            logRecordSettings(c);
    }, Qt::QueuedConnection);
    // Every block's result: counted on the core's thread, which only reads it, so that no block
    // posts an event or keeps the pipeline's lists shared (the next block would then copy them).
    // Only the result that is due crosses to this thread, trimmed to the thresholds.
    connect(slotCore, &DudedeCore::newDudedeDataResult, this,
            [this, slot, countdown = int(ThresholdStoreInterval)](const DudedeDataResult& result) mutable {
                // Per-connection counter starting at 100: only rhythm-carrying results count, and
                // the 100th brings it to 0, passes and resets it to 100, so thresholds are stored
                // once every 100 such results.
                if (!result.hasRhythms || --countdown >= 1)
                    return;
                countdown = ThresholdStoreInterval;
                // A fresh result carrying only the meditation and concentration fields, not the
                // whole result with its lists.
                DudedeDataResult due;
                due.hasRhythms = true;
                due.hasMeditation = result.hasMeditation;
                due.meditation = result.meditation;
                due.hasConcentration = result.hasConcentration;
                due.concentration = result.concentration;
                QMetaObject::invokeMethod(this, [this, slot, due] { storeThresholds(slot, due); },
                                          Qt::QueuedConnection);
            },
            Qt::DirectConnection);

    if (slot != 0)
        return;
    connect(slotCore, &DudedeCore::deviceFound, this, [this](const DeviceInfo& info) {
        m_foundDevices.append(info);
        favoriteDeviceTriggerAutoStart(info);
    }, Qt::QueuedConnection);
    // A started device ends any favourite countdown; -1 tells listeners that none is running.
    connect(slotCore, &DudedeCore::deviceStarted, this, [this] {
        if (m_favoriteTimer)
            m_favoriteTimer->stop();
        m_favoriteCountdown = -1;
        emit favoriteDeviceTimeout(-1);
    }, Qt::QueuedConnection);
    connect(slotCore, &DudedeCore::deviceSearchStarted, this, [this] {
        applyFilterSettings();
        cancelFavoriteCountdown();
        m_foundDevices.clear();
    }, Qt::QueuedConnection);
}

// Each change signal reapplies its whole group to every core; the calls at the end push the
// current values once, since the connections only see later changes.
void KelvoraModel::connectSettings()
{
    KelvoraSettings* s = m_settings;

    connect(s, &KelvoraSettings::changedSpectrumWindowSizeSeconds, this, &KelvoraModel::applyAllSpectrumSettings);
    connect(s, &KelvoraSettings::changedSpectrumWindowOverlapSeconds, this, &KelvoraModel::applyAllSpectrumSettings);
    connect(s, &KelvoraSettings::changedSpectrumHammingWindowPercent, this, &KelvoraModel::applyAllSpectrumSettings);

    connect(s, &KelvoraSettings::changedMeditationChannels, this, &KelvoraModel::applyAllMeditationSettings);
    connect(s, &KelvoraSettings::changedMeditationLowThresholdHistory, this, &KelvoraModel::applyAllMeditationSettings);
    connect(s, &KelvoraSettings::changedMeditationTopThresholdHistory, this, &KelvoraModel::applyAllMeditationSettings);
    connect(s, &KelvoraSettings::changedMeditationSmoothing, this, &KelvoraModel::applyAllMeditationSettings);
    connect(s, &KelvoraSettings::changedMeditationLimitTo100, this, &KelvoraModel::applyAllMeditationSettings);

    // A change to either min or max reapplies the whole band, passed to each core as floats.
    auto applyMeditationBand = [this] {
        for (DudedeCore* c : std::as_const(m_cores))
            c->setMeditationRange(float(m_settings->getMeditationMinFrequency()),
                                  float(m_settings->getMeditationMaxFrequency()));
    };
    connect(s, &KelvoraSettings::changedMeditationMinFrequency, this, applyMeditationBand, Qt::DirectConnection);
    connect(s, &KelvoraSettings::changedMeditationMaxFrequency, this, applyMeditationBand, Qt::DirectConnection);
    applyMeditationBand();

    connect(s, &KelvoraSettings::changedConcentrationChannels, this, &KelvoraModel::applyAllConcentrationSettings);
    connect(s, &KelvoraSettings::changedConcentrationLowThresholdHistory, this,
            &KelvoraModel::applyAllConcentrationSettings);
    connect(s, &KelvoraSettings::changedConcentrationTopThresholdHistory, this,
            &KelvoraModel::applyAllConcentrationSettings);
    connect(s, &KelvoraSettings::changedConcentrationSmoothing, this, &KelvoraModel::applyAllConcentrationSettings);
    connect(s, &KelvoraSettings::changedConcentrationLimitTo100, this, &KelvoraModel::applyAllConcentrationSettings);

    auto applyRawFile = [this] {
        for (DudedeCore* c : std::as_const(m_cores))
            c->enableRecordRawEDF(m_settings->getRecordRawEDFAlongside());
    };
    connect(s, &KelvoraSettings::changedRecordRawEDFAlongside, this, applyRawFile, Qt::DirectConnection);
    applyRawFile();

    // The budget is process-wide, not per core, so one call covers every slot.
    auto applyMemoryBudget = [this] {
        HistoryMemoryBudget::instance().setSharePercent(m_settings->getMemoryBudgetPercent());
    };
    connect(s, &KelvoraSettings::changedMemoryBudgetPercent, this, applyMemoryBudget, Qt::DirectConnection);
    applyMemoryBudget();

    applyAllSpectrumSettings();
    applyMeditationSettings(-1);
    applyConcentrationSettings(-1);
}

// Virtual devices follow the device-debug setting; writing only on a difference avoids a redundant
// change, and a model without settings does nothing.
void KelvoraModel::mirrorDeviceDebug(bool enabled)
{
    VirtualDevicesSettings* virtualDevices = m_settings ? m_settings->virtualDevicesSettings() : nullptr;
    if (virtualDevices && virtualDevices->getIsEnabled() != enabled)
        virtualDevices->setIsEnabled(enabled);
}

QThread* KelvoraModel::workerThread(int slot) const
{
    return slot >= 0 && slot < m_threads.size() ? m_threads.at(slot) : nullptr;
}

// Posted to the core's thread: the call returns before the search begins, and an index without a
// core does nothing.
void KelvoraModel::startDeviceSearch(int index)
{
    DudedeCore* c = core(index);
    if (!c)
        return;
    QMetaObject::invokeMethod(c, [c] { c->startDeviceSearch(); }, Qt::QueuedConnection);
}

QString KelvoraModel::processWebMessage(const QString& message)
{
    if (!m_complete || !m_dataServer)
        return QString();
    return m_dataServer->processManualMessage(message);
}

// Paths follow the application name: for a name X this gives qrc:/X/Images/splash-x2.png.
QString KelvoraModel::splashImage() const
{
    return QStringLiteral("qrc:/") + QCoreApplication::applicationName() + QStringLiteral("/Images/splash-x2.png");
}

QString KelvoraModel::loaderImage() const
{
    return QStringLiteral("qrc:/") + QCoreApplication::applicationName() + QStringLiteral("/Images/loader.png");
}

QString KelvoraModel::noConnectionImage() const
{
    return QStringLiteral("qrc:/") + QCoreApplication::applicationName() + QStringLiteral("/Images/no-connection.png");
}

void KelvoraModel::setQuitHandler(std::function<void(int)> handler)
{
    m_quitHandler = std::move(handler);
}

void KelvoraModel::finish()
{
    if (m_cores.isEmpty() && m_threads.isEmpty())
        return;
    // What the cores still emit while they stop is not wanted any more.
    for (DudedeCore* c : std::as_const(m_cores))
        disconnect(c, nullptr, this, nullptr);
    // Custom algorithms are cleared on each core's own thread before the model releases its
    // references below; the call blocks per core, then waits for all device stops together.
    const QList<DudedeCore*> late =
        CoreShutdown::stopAndWait(m_cores, [](DudedeCore* c) { c->clearCustomBCIAlgorithms(); });
    // A late core is only logged; shutdown carries on without it.
    for (const DudedeCore* c : late)
        GlobalConsole::writeLine(c->coreName + QStringLiteral(": the device did not confirm its stop in time"));
    for (int slot = 0; slot < m_cores.size(); ++slot) {
        releaseAlgorithms(slot);
        // Deleted on its own thread, with the devices it made there.
        m_cores.at(slot)->deleteLater();
    }
    m_cores.clear();
    m_algorithms.clear();

    // All threads are told to quit before any wait, so they end in parallel; each wait still has
    // its own 30 s deadline, so four stuck threads can hold this up for 2 minutes.
    for (QThread* t : std::as_const(m_threads))
        t->quit();
    bool allEnded = true;
    for (QThread* t : std::as_const(m_threads)) {
        if (t->wait(QDeadlineTimer(ThreadEndTimeoutMs))) {
            delete t;
        } else {
            // Deleting a running thread would abort the program; it ends with the process.
            GlobalConsole::writeLine(t->objectName() + QStringLiteral(": the worker thread did not end"));
            allEnded = false;
        }
    }
    // A thread that did not end is dropped from the list without being deleted.
    m_threads.clear();

    // The cores are gone; their agents (main thread) go after them. A core
    // still alive on a thread that did not end keeps its agent.
    if (allEnded)
        qDeleteAll(m_agents);
    // Cleared either way; when a thread survived, the agents are left undeleted.
    m_agents.clear();
}
