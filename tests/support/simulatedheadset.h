#pragma once

#include "blelink.h"
#include "samplepacer.h"

#include <QList>
#include <QSet>
#include <QTimer>

#include <functional>

// A headset on the far side of a BleLink, for tests. It offers the Battery Service
// and the headset's data service (control and data characteristics, the 0x2902
// descriptor on the data characteristic), answers the start and stop commands and
// streams real 20-byte packets at the commanded rate, paced by MonotonicClock:
// mode 1 gives the default layout (four packets carry three frames of eight
// values), mode 2 the 6x3 layout (one frame of six values per packet).
//
// Every answer to a request is posted, as a radio's would be: it arrives from the
// event loop of the headset's thread, after a real-time delay when
// setResponseDelayMs() asks for one. Notifications are emitted from pump(), which a
// timer calls every 20 ms while streaming (setAutoStream) and a test may call
// directly after advancing a FakeClock. Lives on the thread of the device using it.
class SimulatedHeadset : public BleLink
{
    Q_OBJECT

public:
    enum class Layout { Default, Frame6x3 };

    struct Write
    {
        QBluetoothUuid target; // characteristic or descriptor
        QByteArray value;
        bool operator==(const Write&) const = default;
    };

    using ValueSource = std::function<qint32(quint64 frame, int slot)>;

    explicit SimulatedHeadset(const QString& name = QStringLiteral("Kelvora-8 (SIM01)"),
                              QObject* parent = nullptr);
    ~SimulatedHeadset() override;

    // The 24-bit raw value of `slot` in `frame` when no other source is set: a
    // scrambled pattern covering the whole signed range, so mixed-up or shifted
    // samples show.
    static qint32 defaultValue(quint64 frame, int slot);
    // Microvolts the driver must deliver for a raw 24-bit value.
    static float microvolts(qint32 raw24);

    // --- configuration -------------------------------------------------------
    // Channels the headset packs into one frame of the default layout (1, 2, 4, 6
    // or 8): sets how many frames a second carries at the commanded rate. Taken
    // from the name as the driver does, unless set.
    void setChannelCount(int channels) { m_channelCount = channels; }
    int channelCount() const { return m_channelCount; }
    void setValueSource(ValueSource source) { m_valueSource = std::move(source); }
    // First byte = percent; an empty value imitates a broken Battery Service.
    void setBatteryValue(const QByteArray& value) { m_batteryValue = value; }
    // connectToDevice() answers with errorOccurred("ConnectionError").
    void setFailConnect(bool fail) { m_failConnect = fail; }
    // Details of the data service wait for releaseDiscovery().
    void setHoldDiscovery(bool hold) { m_holdDiscovery = hold; }
    void releaseDiscovery();
    // When false, the write of the stop command is never confirmed.
    void setConfirmStop(bool confirm) { m_confirmStop = confirm; }
    void setResponseDelayMs(int ms) { m_responseDelayMs = ms; }
    void setAutoStream(bool on, int intervalMs = 20);

    // --- faults ----------------------------------------------------------------
    // The next n packets are lost on air: generated (their counters used) but not sent.
    void skipPackets(int n) { m_skipPackets += n; }
    // The next `count` packets arrive with `size` bytes (cut or padded with zeros).
    void sendMalformed(int size, int count = 1);
    // A silent headset keeps the link but sends nothing; when it speaks again its
    // pacing restarts (no burst for the silent time).
    void setSilent(bool silent);
    // Link loss: disconnected() follows, streaming ends.
    Q_INVOKABLE void dropLink();

    // --- streaming ---------------------------------------------------------------
    // Sends the packets due by the monotonic clock; returns how many were sent.
    Q_INVOKABLE int pump();
    // Sends n packets at once, whatever the clock says (needs a started stream).
    int sendPackets(int n);

    // --- what happened -----------------------------------------------------------
    QList<Write> writes() const { return m_writes; }
    bool isConnected() const { return m_connected; }
    bool notificationsEnabled() const { return m_notify; }
    bool isStreaming() const { return m_streaming; }
    Layout layout() const { return m_layout; }
    int streamRate() const { return m_rate; }
    int startCount() const { return m_startCount; }
    int stopCount() const { return m_stopCount; }
    // Frames generated since the last start (sent or lost), and packets sent.
    quint64 framesGenerated() const { return m_frame; }
    int packetsSent() const { return m_packetsSent; }

    // --- BleLink ---------------------------------------------------------------
    QString remoteName() const override { return m_name; }
    void connectToDevice() override;
    void disconnectFromDevice() override;
    void discoverServices() override;
    QList<QBluetoothUuid> services() const override;
    bool discoverServiceDetails(const QBluetoothUuid& service) override;
    bool hasCharacteristic(const QBluetoothUuid& service,
                           const QBluetoothUuid& characteristic) const override;
    bool hasDescriptor(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                       const QBluetoothUuid& descriptor) const override;
    bool readCharacteristic(const QBluetoothUuid& service,
                            const QBluetoothUuid& characteristic) override;
    bool writeCharacteristic(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                             const QByteArray& value) override;
    bool writeDescriptor(const QBluetoothUuid& service, const QBluetoothUuid& characteristic,
                         const QBluetoothUuid& descriptor, const QByteArray& value) override;

signals:
    // Emitted at once, inside the driver's write: a hook for tests (for example to
    // advance a FakeClock while the driver waits for a confirmation).
    void writeReceived(const QBluetoothUuid& target, const QByteArray& value);
    void startCommandReceived(int mode, int rate);
    void stopCommandReceived();

private:
    void post(std::function<void()> answer);
    void handleCommand(const QByteArray& command);
    void updateStreaming();
    void sendPacket(QByteArray packet);
    QByteArray makePacket(const char* payload);
    void writeValue(char* out, qint32 raw) const;
    qint32 value(quint64 frame, int slot) const;
    int samplesPerChannelPerFrame() const;

    QString m_name;
    int m_channelCount = 8;
    ValueSource m_valueSource;
    QByteArray m_batteryValue = QByteArray(1, char(85));
    bool m_failConnect = false;
    bool m_holdDiscovery = false;
    bool m_confirmStop = true;
    int m_responseDelayMs = 0;
    bool m_autoStream = true;
    QTimer m_streamTimer{this}; // a child, so it moves along with the headset

    int m_skipPackets = 0;
    int m_malformedCount = 0;
    int m_malformedSize = 20;
    bool m_silent = false;

    bool m_connected = false;
    bool m_servicesKnown = false;
    QSet<QBluetoothUuid> m_detailed;
    bool m_dataDetailsHeld = false;
    bool m_notify = false;
    bool m_commanded = false;
    bool m_streaming = false;
    Layout m_layout = Layout::Default;
    int m_rate = 0;
    int m_startCount = 0;
    int m_stopCount = 0;
    SamplePacer m_pacer;
    int m_framesOwed = 0;
    quint64 m_frame = 0;
    quint8 m_counter = 0;
    int m_packetsSent = 0;
    QList<Write> m_writes;
};
