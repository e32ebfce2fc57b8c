#pragma once

#include "abstractbledevice.h"
#include "devicecapability.h"
#include "kelvoradatagrabber.h"

#include <memory>

class QTimer;

// Driver of the EEG headsets (and of the related ECG model). From the advertised
// name it takes channel names, count and nominal rate; it finds the data service,
// enables notifications, sends the start command, decodes every notification into
// samples, reports a data rate that stays wrong, and stops with the stop command:
// stop() returns at once and stopFinished() follows when the headset has confirmed
// (or after 2 s of the monotonic clock without an answer), no event loop of its
// own running meanwhile. Lives on the thread of the core that created it.
class KelvoraDevice : public AbstractBleDevice
{
    Q_OBJECT

public:
    static const QList<QString> KV_ChanNames1;
    static const QList<QString> KV_ChanNames2;
    static const QList<QString> KV_ChanNames4;
    static const QList<QString> KV_ChanNames6;
    static const QList<QString> KV_ChanNames8;
    static const QList<QString> CB_ChanNames1;
    static const QList<QString> CB_ChanNames2;

    static constexpr int StopTimeoutMs = 2000;
    static constexpr int StopWaitSliceMs = 100;
    static constexpr double MinGoodRateRatio = 0.59;
    static constexpr double MaxGoodRateRatio = 1.3;
    static constexpr double StalledRateRatio = 0.3;

    KelvoraDevice(const QBluetoothDeviceInfo& info, QObject* parent = nullptr);
    // Uses the given transport (for example a simulated headset) and owns it.
    KelvoraDevice(const QBluetoothDeviceInfo& info, BleLink* link, QObject* parent = nullptr);
    ~KelvoraDevice() override;

    bool isSupportFrameFormat6x3();
    static DeviceCapability capabilityByDeviceName(const QString& name);
    static QList<QString> ValidNames();
    static bool isKelvoraName(const QString& name);
    // 125, 250, 500 and 1000 Hz are what the headsets run at; anything else is 125.
    static int normalisedRate(int rate);

    const KelvoraDataGrabber* dataGrabber() const { return m_dataGrabber.get(); }
    int badRateCount() const { return m_badRateCount; }
    // The data service with its control and data characteristics and the 0x2902
    // descriptor is known: a start goes out at once.
    bool isServiceReady() const { return m_dataServiceFound && m_controlValid && m_dataValid && m_notifyValid; }

public slots:
    bool start(int rate) override;
    bool hasImpedance() override { return false; }
    QString deviceType() override { return QStringLiteral("Kelvora"); }
    QString deviceVersion() override { return QStringLiteral("1"); }

protected slots:
    void parseDiscoveredService(const QBluetoothUuid& uuid) override;
    void innerWatchConnection() override;
    void innerStop() override;

private slots:
    void onDataServiceState(const QBluetoothUuid& service);
    void onControlWritten(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                          const QByteArray& value);
    void onDataNotification(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                            const QByteArray& value);
    void checkStopTimeout();

private:
    void init();
    void endStop();

    bool m_dataServiceFound = false;
    bool m_controlValid = false;
    bool m_dataValid = false;
    bool m_notifyValid = false;
    int m_badRateCount = 0;
    int m_badRateLimit = 5;
    int m_rateChecks = 0;
    int m_rateCheckLimit = 100;
    std::unique_ptr<KelvoraDataGrabber> m_dataGrabber;
    bool m_stopRequested = false;
    // The headset was told to stream, so a stop must tell it to stop and close the
    // link even when no sample ever arrived.
    bool m_startCommandSent = false;
    bool m_awaitingStopConfirmation = false;
    qint64 m_stopStartMs = 0;
    // Checks the stop's time-out in slices while the headset's answer is awaited.
    QTimer* m_stopWaitTimer = nullptr;
};
