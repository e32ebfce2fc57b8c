#pragma once

#include "nullapplicationcontext.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class DudedeCore;
class QThread;

// The application as the API sees it, for tests: real settings in a
// temporary folder and real cores, each on its own thread like in the
// application, optionally running the signal generator. Only what the API
// tests use does anything; the rest answers as NullApplicationContext does.
//
// Lives on the main thread; the cores live on their threads.
class FakeApplicationContext : public NullApplicationContext
{
public:
    // Creates `cores` cores (on their threads); with `generator` each starts
    // the signal generator (2 channels, 250 Hz).
    explicit FakeApplicationContext(int cores = 1, bool generator = false);
    ~FakeApplicationContext() override;

    bool isValid() const { return m_valid; }
    QString folder() const { return m_dir.path(); }
    void setHttpPort(int port) { m_httpPort = port; }

    int coreCount() const override;
    DudedeCore* core(int slot) const override;
    void startDeviceSearch(int slot) override;

    KelvoraSettings* settings() const override;
    VirtualDevicesSettings* virtualDevicesSettings() const override;
    QString favoriteDevice() const override;
    void setFavoriteDevice(const QString& deviceName) override;

    QString dataFolder() const override;
    QString applicationVersion() const override { return QStringLiteral("1.2.0"); }
    int httpPort() const override { return m_httpPort; }
    QString currentLanguage() const override { return QStringLiteral("en_US"); }
    // folder() + "/web/".
    QString webFolder() const override;

private:
    bool startGenerator(DudedeCore* core);

    QTemporaryDir m_dir;
    std::unique_ptr<KelvoraSettings> m_settings;
    QList<DudedeCore*> m_cores;
    QList<QThread*> m_threads;
    int m_httpPort = 0;
    bool m_valid = false;
};

// Runs f on the thread of target and waits for it.
void runOnThreadOf(QObject* target, const std::function<void()>& f);
