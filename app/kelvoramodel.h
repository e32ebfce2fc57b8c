#pragma once

#include "applicationcontext.h"
#include "connectionhelper.h"
#include "deviceinfo.h"
#include "dudedecoreresult.h"
#include "montagechannel.h"
#include "versioninfo.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class CustomBCIAlgorithm;
class DeviceDiscovery;
class DudedeCore;
class KelvoraDataServer;
class KelvoraSettings;
class KelvoraVersionChecker;
class NTimer;
class QThread;
class RecordLabelsModel;
class UserManager;
class WindowsSystemInfo;

// The one application object that owns the running system: the settings, one
// processing core per device slot (each on a worker thread of its own, with a
// discovery agent that stays on the main thread), the command server, the
// users, the version check and the record labels. It applies the settings the
// cores need, starts the favourite device, keeps the adaptive thresholds,
// logs each recording's analysis settings and builds the index algorithms.
// Commands reach it only through ApplicationContext.
//
// Lives on the main thread; every slot runs there. Start-up creates it once
// and calls finish() when the event loop has returned.
class KelvoraModel : public QObject, public ApplicationContext
{
    Q_OBJECT

public:
    static constexpr int DefaultWebSocketPort = 1336;
    static constexpr int MaxSlots = 4;
    // Rhythm-carrying results of a slot between two stores of its thresholds.
    static constexpr int ThresholdStoreInterval = 100;
    static constexpr int FavoriteCountdownSeconds = 5;
    static constexpr int VersionCheckPeriodSeconds = 600;
    // How long finish() waits for a worker thread to end after its core stopped.
    static constexpr int ThreadEndTimeoutMs = 30000;
    static constexpr const char* CheckBoxStyle = "font-size: 12px; color: #666";

    // Makes each slot's discovery agent (main thread, no parent). The default
    // uses the Bluetooth adapter; tests and benchmarks install their own.
    using DiscoveryFactory = std::function<DeviceDiscovery*()>;
    static void setDiscoveryFactory(DiscoveryFactory factory);
    // The machine's benchmark marks for the equipment warning; null puts
    // WindowsSystemInfo::instance() back. Not owned.
    static void setSystemInfo(const WindowsSystemInfo* info);

    // dataFolder ends with "/". Ports 0 bind free ports (read back through
    // server()). The command server starts listening once everything it can
    // reach exists, and before anything reaches outside (the adapter, the
    // start-up device search, the version check): when a port cannot be
    // bound, construction stops there (server()->errorString() says why,
    // isComplete() stays false) and none of those has happened.
    KelvoraModel(QString dataFolder, int httpPort, QString httpFolder, QObject* parent = nullptr,
                 int webSocketPort = DefaultWebSocketPort);
    ~KelvoraModel() override;

    // The one model; null before it is built far enough and after it is gone.
    static KelvoraModel* instance();

    int slotCount() const { return m_slotCount; }
    // The worker thread of a slot; null outside the slots and after finish().
    QThread* workerThread(int slot) const;
    KelvoraDataServer* server() const { return m_dataServer; }
    // Construction has ended with the server listening.
    bool isComplete() const { return m_complete; }
    UserManager* userManager() const { return m_userManager; }
    RecordLabelsModel* recordLabels() const { return m_recordLabels; }
    KelvoraVersionChecker* versionChecker() const { return m_versionChecker; }
    QString montagesFolder() const { return m_montagesFolder; }
    QString httpFolder() const { return m_httpFolder; }
    int favoriteCountdown() const { return m_favoriteCountdown; }
    // What slot 0 found since its last search started.
    QList<DeviceInfo> foundDevices() const { return m_foundDevices; }

    // The window's page bridge: the command server's answer, "" until the
    // model is complete or when it has no server.
    QString processWebMessage(const QString& message);

    // Window resources.
    QString splashImage() const;
    QString loaderImage() const;
    QString noConnectionImage() const;
    QString mainBgColor() const { return QStringLiteral("#FFF"); }
    QString loadingTextColor() const { return QStringLiteral("#0CF"); }

    // Leaving the event loop goes through this (default: QCoreApplication::exit).
    void setQuitHandler(std::function<void(int)> handler);

    // Services, on the main thread.
    void startDevice(const DeviceInfo& info, const QList<MontageChannel>& montage, int channelCount);
    void applyFilterSettings();
    void storeThresholds(int slot, const DudedeDataResult& result);
    void logRecordSettings(DudedeCore* core);
    void applyCustomAlgorithms();
    void showNewVersionDialog(const VersionInfo& info);
    void migrateSettings();
    void showEquipmentWarning();

    // --- ApplicationContext (kelvoramodel_context.cpp) -------------------
    int coreCount() const override;
    DudedeCore* core(int slot) const override;
    KelvoraSettings* settings() const override;
    VirtualDevicesSettings* virtualDevicesSettings() const override;
    QString favoriteDevice() const override;
    QStringList proportionalControls() const override;
    QStringList discreteControls() const override;
    QMap<QString, QString> controlColors() const override;
    QString dataFolder() const override;
    QString webFolder() const override;
    QString applicationVersion() const override;
    int httpPort() const override;
    int webSocketPort() const override;
    QString currentLanguage() const override;
    QJsonArray users() const override;
    QJsonObject currentUser() const override;
    bool login(const QString& identifier, const QString& password) override;
    bool registerUser(const UserRegistration& user, QString* error) override;
    void logout() override;
    void clearUsers() override;
    bool removeUser(const QString& identifier) override;
    QJsonObject ping(const QJsonArray& fields) override;
    QJsonObject pong(const QJsonArray& fields) override;
    void loginAsync(const QString& identifier, const QString& password, std::function<void(bool)> done) override;
    void registerUserAsync(const UserRegistration& user, std::function<void(bool, QString)> done) override;
    void pingAsync(const QJsonArray& fields, std::function<void(QJsonObject)> done) override;
    void pongAsync(const QJsonArray& fields, std::function<void(QJsonObject)> done) override;
    void quit(int exitCode) override;
    bool openLink(const QUrl& url) override;
    QList<ScreenDescription> screens() const override;
    // ---------------------------------------------------------------------

public slots:
    // Stops each core's recording and device on the core's own thread and
    // waits for it, then ends and waits for every worker thread. A second
    // call does nothing.
    void finish();
    void setFavoriteDevice(const QString& deviceName) override;
    void manualCancelFavoriteDeviceAutoStart();
    void startDeviceSearch(int index) override;
    void applyAllSpectrumSettings();
    void applyAllMeditationSettings();
    void applyAllConcentrationSettings();
    void applySpectrumSettings(int index = -1);
    void applyMeditationSettings(int index = -1);
    void applyConcentrationSettings(int index = -1);
    void favoriteDeviceTriggerAutoStart(DeviceInfo info);

signals:
    void favoriteDeviceChanged(QString deviceName);
    void favoriteDeviceTimeout(int seconds);
    void changedCustomAlgorithms(QStringList proportional, QStringList discrete);
    void changedControlTypes();

private:
    void createSlot(int slot);
    void connectSlot(int slot, DudedeCore* slotCore);
    void connectSettings();
    void mirrorDeviceDebug(bool enabled);
    void applyMetaIndexSettings(int metaIndex, const QString& prefix, int index);
    void cancelFavoriteCountdown();
    void favoriteCountdownTick();
    void registerAlgorithm(int slot, DudedeCore* core, CustomBCIAlgorithm* algorithm);
    void releaseAlgorithms(int slot);

    UserManager* m_userManager = nullptr;
    RecordLabelsModel* m_recordLabels = nullptr;
    int m_slotCount = 1;
    KelvoraSettings* m_settings = nullptr;
    QList<DudedeCore*> m_cores;
    QList<QThread*> m_threads;
    // Discovery agent of each slot; main thread, owned here.
    QList<DeviceDiscovery*> m_agents;
    // Index algorithms of each slot's core; owned here, living on the core's thread.
    QList<QList<QPointer<CustomBCIAlgorithm>>> m_algorithms;
    KelvoraDataServer* m_dataServer = nullptr;
    int m_httpPort = 0;
    int m_webSocketPort = DefaultWebSocketPort;
    QString m_httpFolder;
    ConnectionHelper m_connections;
    NTimer* m_favoriteTimer = nullptr;
    int m_favoriteCountdown = 0;
    bool m_favoriteArmed = true;
    DeviceInfo m_favoriteCandidate;
    QList<DeviceInfo> m_foundDevices;
    QString m_dataFolder;
    QString m_montagesFolder;
    QStringList m_proportionalControls;
    QStringList m_discreteControls;
    QMap<QString, QString> m_controlColors;
    KelvoraVersionChecker* m_versionChecker = nullptr;
    std::function<void(int)> m_quitHandler;
    bool m_complete = false;
    // A new-version question is on screen (stays set after an accepted upgrade: the run ends).
    bool m_versionDialogOpen = false;

    static KelvoraModel* s_instance;
};
