#pragma once

#include "devicediscovery.h"
#include "fakecloudservice.h"
#include "scriptedprompter.h"
#include "systemprobe.h"
#include "windowssysteminfo.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class DudedeCore;
class KelvoraModel;
class KelvoraSettings;

// Discovery without a Bluetooth adapter: searches offer only the virtual devices.
class NoAdapterDiscovery : public DeviceDiscovery
{
    Q_OBJECT
public:
    using DeviceDiscovery::DeviceDiscovery;
    AdapterState prepareAdapter() override { return NoAdapter; }
    void start() override {}
    void stop() override {}
};

// Discovery with an adapter: the test says what is found.
class TestDiscovery : public DeviceDiscovery
{
    Q_OBJECT
public:
    using DeviceDiscovery::DeviceDiscovery;
    AdapterState prepareAdapter() override { return AdapterReady; }
    void start() override {}
    void stop() override {}
    void find(const QString& name);
};

// A machine without a processor name or graphics adapters; tests set the marks.
class BlankSystemProbe : public SystemProbe
{
public:
    QString cpuBrand() override { return {}; }
    std::optional<QList<GraphicsAdapter>> graphicsAdapters() override { return std::nullopt; }
};

// Everything a model needs around it in a test: a temporary HOME with the
// settings file and data folder, the fake cloud service as the cloud, a
// scripted prompter, no Bluetooth adapter and a machine with good benchmark
// marks. One per test function; main thread.
class ModelTestEnvironment
{
public:
    ModelTestEnvironment();
    ~ModelTestEnvironment();

    bool isValid() const { return m_valid; }
    QString dataFolder() const;
    QString settingsPath() const;
    FakeCloudService& cloud() { return *m_cloud; }
    ScriptedPrompter& prompter() { return *m_prompter; }
    WindowsSystemInfo& systemInfo() { return *m_systemInfo; }

    // Writes settings before a model reads them. Defaults of the tests: no
    // start-up search, the migration already done.
    void prepareSettings(const std::function<void(KelvoraSettings&)>& change = {});
    // The model on free ports.
    std::unique_ptr<KelvoraModel> makeModel();
    // The next models' discovery agents find what the test names.
    void useTestDiscovery();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeCloudService> m_cloud;
    std::unique_ptr<ScriptedPrompter> m_prompter;
    BlankSystemProbe m_probe;
    std::unique_ptr<WindowsSystemInfo> m_systemInfo;
    bool m_valid = false;
};

// Runs f on the thread of target and waits for it.
void runOnThreadOf(QObject* target, const std::function<void()>& f);
// Searches on the core's thread and starts the signal generator there.
bool startGenerator(DudedeCore* core);
// The reply object of an HTTP GET to 127.0.0.1:port + target; empty on failure.
QJsonObject httpGetJson(int port, const QString& target);
// Checks that an EDF+ file was closed: header record count, file size and
// record layout agree. Empty when complete, else what is wrong.
QString edfCompleteness(const QString& path, int* records = nullptr);
// The "type" column of an event log, line by line.
QStringList eventLogTypes(const QString& path);
