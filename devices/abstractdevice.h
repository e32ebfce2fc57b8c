#pragma once

#include "connectionhelper.h"
#include "datacounter.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// Base of every signal source (headset driver, signal generator, EDF player).
// A processing core creates its devices with itself as parent, so a device and
// everything it owns live on that core's thread; all operations are called and
// all signals are emitted on it.
class AbstractDevice : public QObject
{
    Q_OBJECT

public:
    enum ConnectionState {
        CONNECTED = 0,
        NOT_CONNECTED = 1,
        AWAITING_CONNECTION = 2,
    };
    Q_ENUM(ConnectionState)

    explicit AbstractDevice(QObject* parent = nullptr);
    ~AbstractDevice() override;

    // The one path by which a source delivers samples: one list per channel.
    void emitSample(const QList<QList<float>>& channelWise);
    void emitAccelerometerSample(const QList<QList<float>>& channelWise);
    float dataRate() const;
    DataCounter* rateCounter() const { return m_counter.get(); }
    // Set between a stop() that waits for the device's answer and its
    // stopFinished(). A device that stops at once never sets it.
    virtual bool isStopping() const;

signals:
    void disconnected();
    void connected();
    void batteryLevelUpdated(int value);
    void dataReady(QList<QList<float>> channelWise);
    void accelerometerDataReady(QList<QList<float>> channelWise);
    void impedanceFetched(QList<double> impedances);
    void connectionStateChanged();
    void wrongDataRate();
    void accelerometerData(float x, float y, float z);
    // The stop that left isStopping() set has ended (answered or timed out).
    void stopFinished();

public slots:
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool start(int rate) = 0;
    // Never waits: a device that needs its peer's answer returns at once with
    // isStopping() set and emits stopFinished() when done.
    virtual bool stop() = 0;
    virtual bool hasBattery() = 0;
    virtual bool hasImpedance() = 0;
    virtual bool hasAccelerometer();
    virtual void measureImpedance(bool measure);
    virtual QString deviceType() = 0;
    virtual QString deviceVersion() = 0;
    virtual ConnectionState connectionState();
    virtual QList<QString> channelNames();
    virtual int channelCount();
    virtual float samplingRate();
    virtual QString name();
    virtual QString privateName();
    virtual int batteryLevel();
    virtual void setBatteryLevel(int value);
    virtual QString receiverId() const;
    virtual void setReceiverId(const QString& id);
    virtual void customCommand(const QString& command);

protected:
    void setConnected(bool connected);
    void setConnectedState(ConnectionState state);

    std::unique_ptr<DataCounter> m_counter;
    QString m_name;
    QString m_privateName;
    QList<QString> m_channelNames;
    QString m_receiverId;
    int m_channelCount = 0;
    int m_batteryLevel = -1;
    float m_samplingRate = 0;
    ConnectionState m_state = NOT_CONNECTED;
    // Connections from objects the source owns (link, services, timers) to itself.
    ConnectionHelper m_connections;
};
