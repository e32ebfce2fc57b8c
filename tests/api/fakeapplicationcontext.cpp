#include "fakeapplicationcontext.h"

#include "dudedecore.h"
#include "kelvorasettings.h"
#include "settingsfilepath.h"
#include "virtualdevicessettings.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>

FakeApplicationContext::FakeApplicationContext(int cores, bool generator)
{
    // Qt's test mode sends QStandardPaths to separate test locations, so a test run leaves the
    // user's own paths alone.
    QStandardPaths::setTestModeEnabled(true);
    // Without a temporary folder nothing else is built: m_valid stays false, there are no settings
    // and there are zero cores.
    if (!m_dir.isValid())
        return;
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    // The path is set before the settings object is created and reloaded below.
    settingsFilePath = m_dir.filePath(QStringLiteral("Settings.xml"));
    m_settings = std::make_unique<KelvoraSettings>();
    m_settings->reload();
    VirtualDevicesSettings* virtualDevices = m_settings->virtualDevicesSettings();
    virtualDevices->setIsEnabled(generator);
    virtualDevices->setGeneratorSamplingRate(250);
    virtualDevices->setGeneratorChannelNames(QStringLiteral("O1,O2"));

    // This is a class-wide flag, set before any core exists, and it holds for every core in the
    // process.
    DudedeCore::Use_FIR = false;
    m_valid = true;
    // All cores share the one VirtualDevicesSettings object owned by m_settings.
    for (int slot = 0; slot < cores; ++slot) {
        auto* thread = new QThread;
        auto* core = new DudedeCore;
        // Cores are named "C1", "C2" and so on, counting from one.
        core->coreName = QStringLiteral("C%1").arg(slot + 1);
        core->setDataFolder(dataFolder());
        core->setVirtualDeviceSettings(virtualDevices);
        // The core is moved before its thread starts, so all its queued work runs on that thread
        // from the start.
        core->moveToThread(thread);
        thread->start();
        m_threads.append(thread);
        m_cores.append(core);
        // The call comes first in the expression, so every core still gets its generator started
        // after an earlier failure, while one failure leaves m_valid false.
        if (generator)
            m_valid = startGenerator(core) && m_valid;
    }
}

FakeApplicationContext::~FakeApplicationContext()
{
    // For each core, in this order: shut it down on its own thread, quit and join the thread, then
    // delete the core from here, once no thread runs it, and finally delete the thread.
    for (qsizetype i = 0; i < m_cores.size(); ++i) {
        DudedeCore* core = m_cores.at(i);
        runOnThreadOf(core, [core] { core->shutdown(); });
        m_threads.at(i)->quit();
        m_threads.at(i)->wait();
        delete core;
        delete m_threads.at(i);
    }
}

bool FakeApplicationContext::startGenerator(DudedeCore* core)
{
    bool started = false;
    // started is captured by reference. runOnThreadOf() waits, so the value is set before the
    // return below reads it.
    runOnThreadOf(core, [core, &started] {
        core->startDeviceSearch();
        const QList<DeviceInfo> found = core->getFoundDevices();
        // If more than one device is named "GeneratorDevice", the result of the last start counts.
        for (const DeviceInfo& info : found) {
            if (info.name == QLatin1String("GeneratorDevice"))
                started = core->startDevice(info, {}, -1);
        }
    });
    return started;
}

int FakeApplicationContext::coreCount() const
{
    return int(m_cores.size());
}

DudedeCore* FakeApplicationContext::core(int slot) const
{
    // An out-of-range slot gives null rather than failing.
    return slot >= 0 && slot < m_cores.size() ? m_cores.at(slot) : nullptr;
}

void FakeApplicationContext::startDeviceSearch(int slot)
{
    // Unlike startGenerator(), this is queued and not waited for; the search runs later on the
    // core's thread.
    if (DudedeCore* c = core(slot))
        QMetaObject::invokeMethod(c, [c] { c->startDeviceSearch(); }, Qt::QueuedConnection);
}

KelvoraSettings* FakeApplicationContext::settings() const
{
    return m_settings.get();
}

VirtualDevicesSettings* FakeApplicationContext::virtualDevicesSettings() const
{
    // The result is null when the temporary folder could not be made.
    return m_settings ? m_settings->virtualDevicesSettings() : nullptr;
}

QString FakeApplicationContext::favoriteDevice() const
{
    return m_settings ? m_settings->getFavoriteDevice() : QString();
}

void FakeApplicationContext::setFavoriteDevice(const QString& deviceName)
{
    if (m_settings)
        m_settings->setFavoriteDevice(deviceName);
}

void FakeApplicationContext::setControls(const QStringList& proportional, const QStringList& discrete,
                                         const QMap<QString, QString>& colors)
{
    m_proportionalControls = proportional;
    m_discreteControls = discrete;
    m_controlColors = colors;
}

QString FakeApplicationContext::dataFolder() const
{
    return m_dir.path() + QStringLiteral("/data/");
}

bool FakeApplicationContext::openLink(const QUrl& url)
{
    openedLinks.append(url);
    return openLinkSucceeds;
}

bool FakeApplicationContext::login(const QString& identifier, const QString& password)
{
    // Both arguments are noted as they were given, so a test can check what was passed on.
    accountCalls.append(QStringLiteral("login %1 %2").arg(identifier, password));
    return accountSucceeds;
}

bool FakeApplicationContext::registerUser(const UserRegistration& user, QString* error)
{
    accountCalls.append(QStringLiteral("register %1 %2 %3").arg(user.email, user.name, user.nick));
    // The scripted error is handed out even when the call reports success.
    if (error)
        *error = registerError;
    return accountSucceeds;
}

bool FakeApplicationContext::removeUser(const QString& identifier)
{
    accountCalls.append(QStringLiteral("remove ") + identifier);
    return accountSucceeds;
}

QJsonObject FakeApplicationContext::ping(const QJsonArray& fields)
{
    accountCalls.append(QStringLiteral("ping"));
    // ping and pong share lastFields and one scripted response; only the noted call name tells
    // them apart.
    lastFields = fields;
    return serviceResponse;
}

QJsonObject FakeApplicationContext::pong(const QJsonArray& fields)
{
    accountCalls.append(QStringLiteral("pong"));
    lastFields = fields;
    return serviceResponse;
}

QString FakeApplicationContext::webFolder() const
{
    return m_dir.path() + QStringLiteral("/web/");
}
