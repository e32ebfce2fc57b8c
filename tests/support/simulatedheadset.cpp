/*
 * Acts as a headset behind the BleLink interface with no radio: requests are answered later
 * through post, so callers see the asynchronous order of a real link. updateStreaming streams only
 * while four conditions all hold: a connection, notifications on, a start command, and not being
 * silenced. While streaming, pump asks the pacer how many frames are due and sends whole units
 * through sendPackets. That fills payloads from the value source or the built-in hash and passes
 * each packet to sendPacket, where the skip and malformed settings apply.
 */
#include "simulatedheadset.h"

#include "kelvoradatagrabber.h"
#include "kelvoradevice.h"
#include "kelvoraprotocol.h"

#include <cstring>

namespace P = KelvoraProtocol;

namespace {

constexpr int DefaultFramesPerGroup = 3;
constexpr int DefaultValuesPerFrame = 8;
constexpr int ValuesPer6x3Frame = 6;

} // namespace

SimulatedHeadset::SimulatedHeadset(const QString& name, QObject* parent)
    : BleLink(parent)
    , m_name(name)
    , m_channelCount(int(KelvoraDevice::capabilityByDeviceName(name).channelNames.size()))
{
    // The timer is started only by updateStreaming or setAutoStream, never here.
    m_streamTimer.setInterval(20);
    connect(&m_streamTimer, &QTimer::timeout, this, &SimulatedHeadset::pump);
}

SimulatedHeadset::~SimulatedHeadset() = default;

qint32 SimulatedHeadset::defaultValue(quint64 frame, int slot)
{
    // Knuth's multiplicative hash of the value's position, cut to 24 bits and
    // sign-extended.
    const quint32 h = quint32((frame * DefaultValuesPerFrame + quint64(slot) + 1) * 2654435761ull);
    const qint32 raw = qint32(h >> 8);
    return (raw & 0x800000) ? raw - 0x1000000 : raw;
}

float SimulatedHeadset::microvolts(qint32 raw24)
{
    // Shifts the 24-bit value into the top three bytes of 32 bits before applying the grabber's
    // scale.
    return float(double(raw24 * 256) * KelvoraDataGrabber::scale());
}

qint32 SimulatedHeadset::value(quint64 frame, int slot) const
{
    // Either source is keyed by frame and slot alone, so a stream can be reproduced value for
    // value.
    return m_valueSource ? m_valueSource(frame, slot) : defaultValue(frame, slot);
}

void SimulatedHeadset::writeValue(char* out, qint32 raw) const
{
    // Only the low 24 bits go out, most significant byte first; for example, -1 is written as
    // three 0xFF bytes.
    const quint32 v = quint32(raw) & 0xFFFFFFu;
    out[0] = char((v >> 16) & 0xFF);
    out[1] = char((v >> 8) & 0xFF);
    out[2] = char(v & 0xFF);
}

void SimulatedHeadset::post(std::function<void()> answer)
{
    // Even with no delay the answer is queued rather than run inside the caller, so a slot
    // reacting to it cannot re-enter the request call.
    if (m_responseDelayMs > 0)
        QTimer::singleShot(m_responseDelayMs, this, std::move(answer));
    else
        QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}

void SimulatedHeadset::setAutoStream(bool on, int intervalMs)
{
    m_autoStream = on;
    m_streamTimer.setInterval(intervalMs);
    // Turning auto-stream on starts the timer only if streaming already; otherwise updateStreaming
    // starts it later.
    if (!on)
        m_streamTimer.stop();
    else if (m_streaming)
        m_streamTimer.start();
}

void SimulatedHeadset::sendMalformed(int size, int count)
{
    m_malformedSize = size;
    // Counts add up, but the size is that of the latest call and applies to every pending
    // malformed packet.
    m_malformedCount += count;
}

void SimulatedHeadset::setSilent(bool silent)
{
    m_silent = silent;
    updateStreaming();
}

void SimulatedHeadset::releaseDiscovery()
{
    m_holdDiscovery = false;
    if (m_dataDetailsHeld) {
        m_dataDetailsHeld = false;
        discoverServiceDetails(P::dataService());
    }
}

void SimulatedHeadset::dropLink()
{
    // Notifications and the start command are cleared too, so after a reconnect the client must
    // enable both again before data flows.
    if (!m_connected)
        return;
    m_connected = false;
    m_notify = false;
    m_commanded = false;
    updateStreaming();
    post([this] { emit disconnected(); });
}

void SimulatedHeadset::connectToDevice()
{
    // A failed connect never sets m_connected, so later calls that need a connection fail as well.
    if (m_failConnect) {
        post([this] { emit errorOccurred(QStringLiteral("ConnectionError")); });
        return;
    }
    post([this] {
        m_connected = true;
        emit connected();
    });
}

void SimulatedHeadset::disconnectFromDevice()
{
    if (!m_connected)
        return;
    m_connected = false;
    m_notify = false;
    m_commanded = false;
    updateStreaming();
    post([this] { emit disconnected(); });
}

void SimulatedHeadset::discoverServices()
{
    if (!m_connected) {
        post([this] { emit errorOccurred(QStringLiteral("UnknownError")); });
        return;
    }
    post([this] {
        m_servicesKnown = true;
        emit servicesDiscovered();
    });
}

QList<QBluetoothUuid> SimulatedHeadset::services() const
{
    if (!m_servicesKnown)
        return {};
    return {P::batteryService(), P::dataService()};
}

bool SimulatedHeadset::discoverServiceDetails(const QBluetoothUuid& service)
{
    if (!m_servicesKnown || (service != P::batteryService() && service != P::dataService()))
        return false;
    // While held, the request reports success but no signal comes until releaseDiscovery.
    if (service == P::dataService() && m_holdDiscovery) {
        m_dataDetailsHeld = true;
        return true;
    }
    post([this, service] {
        m_detailed.insert(service);
        emit serviceDetailsDiscovered(service);
    });
    return true;
}

bool SimulatedHeadset::hasCharacteristic(const QBluetoothUuid& service,
                                         const QBluetoothUuid& characteristic) const
{
    if (!m_detailed.contains(service))
        return false;
    if (service == P::batteryService())
        return characteristic == P::batteryLevelCharacteristic();
    return characteristic == P::controlCharacteristic() || characteristic == P::dataCharacteristic();
}

bool SimulatedHeadset::hasDescriptor(const QBluetoothUuid& service,
                                     const QBluetoothUuid& characteristic,
                                     const QBluetoothUuid& descriptor) const
{
    return m_detailed.contains(service) && service == P::dataService()
            && characteristic == P::dataCharacteristic() && descriptor == P::notifyDescriptor();
}

bool SimulatedHeadset::readCharacteristic(const QBluetoothUuid& service,
                                          const QBluetoothUuid& characteristic)
{
    if (!m_connected || !hasCharacteristic(service, characteristic))
        return false;
    if (service == P::batteryService()) {
        post([this, service, characteristic] {
            emit characteristicRead(service, characteristic, m_batteryValue);
        });
    } else {
        // A read on the data service succeeds but returns an empty value.
        post([this, service, characteristic] { emit characteristicRead(service, characteristic, {}); });
    }
    return true;
}

bool SimulatedHeadset::writeCharacteristic(const QBluetoothUuid& service,
                                           const QBluetoothUuid& characteristic,
                                           const QByteArray& value)
{
    if (!m_connected || !hasCharacteristic(service, characteristic)
        || characteristic != P::controlCharacteristic())
        return false;
    m_writes.append({characteristic, value});
    emit writeReceived(characteristic, value);
    // Checked before handleCommand; with m_confirmStop false, a stop gets no
    // characteristicWritten.
    const bool isStop = value == P::stopCommand();
    handleCommand(value);
    if (!isStop || m_confirmStop)
        post([this, service, characteristic, value] { emit characteristicWritten(service, characteristic, value); });
    return true;
}

bool SimulatedHeadset::writeDescriptor(const QBluetoothUuid& service,
                                       const QBluetoothUuid& characteristic,
                                       const QBluetoothUuid& descriptor, const QByteArray& value)
{
    if (!m_connected || !hasDescriptor(service, characteristic, descriptor))
        return false;
    m_writes.append({descriptor, value});
    emit writeReceived(descriptor, value);
    // Any value other than notificationsOn turns notifications off.
    m_notify = value == P::notificationsOn();
    updateStreaming();
    post([this, service, descriptor, value] { emit descriptorWritten(service, descriptor, value); });
    return true;
}

void SimulatedHeadset::handleCommand(const QByteArray& command)
{
    // Other sizes are ignored here, though writeCharacteristic still confirms the write.
    if (command.size() != 2)
        return;
    if (command == P::stopCommand()) {
        ++m_stopCount;
        m_commanded = false;
        updateStreaming();
        emit stopCommandReceived();
        return;
    }
    const int mode = quint8(command.at(0));
    const int code = quint8(command.at(1));
    if ((mode != 1 && mode != 2) || (code != 1 && code != 2 && code != 4 && code != 8))
        return; // a headset ignores commands it does not know
    ++m_startCount;
    // Mode 2 selects the six-value layout, mode 1 the default one; the rate is code times
    // BaseRate, so code 4 gives four times BaseRate.
    m_layout = mode == 2 ? Layout::Frame6x3 : Layout::Default;
    m_rate = code * P::BaseRate;
    m_commanded = true;
    m_frame = 0;
    m_counter = 0;
    m_streaming = false; // a new start restarts the stream and its pacing
    updateStreaming();
    emit startCommandReceived(mode, m_rate);
}

int SimulatedHeadset::samplesPerChannelPerFrame() const
{
    if (m_layout == Layout::Frame6x3)
        return 1;
    // The default frame's eight values are shared among the channels: one channel gets 8 samples,
    // two get 4, any other count gets 1.
    switch (m_channelCount) {
    case 1: return 8;
    case 2: return 4;
    default: return 1;
    }
}

void SimulatedHeadset::updateStreaming()
{
    const bool shouldStream = m_connected && m_notify && m_commanded && !m_silent;
    // Acts only on a change, so repeated calls do not restart the pacer.
    if (shouldStream == m_streaming)
        return;
    m_streaming = shouldStream;
    if (m_streaming) {
        // The pacer counts frames, not samples: for example, a rate of 250 with two channels gives
        // 250 / 4 = 62.5 frames per second.
        m_pacer.setRate(double(m_rate) / samplesPerChannelPerFrame());
        m_pacer.restart();
        m_pacer.due(); // takes the time: the stream starts now
        m_framesOwed = 0;
        if (m_autoStream)
            m_streamTimer.start();
    } else {
        m_streamTimer.stop();
    }
}

QByteArray SimulatedHeadset::makePacket(const char* payload)
{
    QByteArray packet(KelvoraDataGrabber::PacketSize, '\0');
    // char() keeps only the low byte, so the counter wraps; it restarts at zero on each start
    // command.
    packet[0] = char(m_counter++);
    packet[1] = 0;
    std::memcpy(packet.data() + KelvoraDataGrabber::PayloadOffset, payload, KelvoraDataGrabber::PayloadSize);
    return packet;
}

void SimulatedHeadset::sendPacket(QByteArray packet)
{
    // A skipped packet has already used its counter value, which leaves a gap the receiver can
    // see.
    if (m_skipPackets > 0) {
        --m_skipPackets;
        return;
    }
    if (m_malformedCount > 0) {
        --m_malformedCount;
        packet.resize(m_malformedSize, '\0');
    }
    ++m_packetsSent;
    emit characteristicChanged(P::dataService(), P::dataCharacteristic(), packet);
}

int SimulatedHeadset::sendPackets(int n)
{
    if (!m_streaming)
        return 0;
    int sent = 0;
    char payload[KelvoraDataGrabber::PacketsPerGroup * KelvoraDataGrabber::PayloadSize];
    // Only whole groups go out, so a request for n default-layout packets may send up to
    // PacketsPerGroup - 1 more; the return value gives the real count.
    while (sent < n) {
        if (m_layout == Layout::Frame6x3) {
            for (int v = 0; v < ValuesPer6x3Frame; ++v)
                writeValue(payload + 3 * v, value(m_frame, v));
            ++m_frame;
            sendPacket(makePacket(payload));
            ++sent;
            continue;
        }
        // A group of three frames of eight values spans four packets; the counter
        // of its first packet is a multiple of four, as the decoder expects.
        for (int f = 0; f < DefaultFramesPerGroup; ++f) {
            for (int v = 0; v < DefaultValuesPerFrame; ++v)
                writeValue(payload + 3 * (f * DefaultValuesPerFrame + v), value(m_frame, v));
            ++m_frame;
        }
        for (int p = 0; p < KelvoraDataGrabber::PacketsPerGroup; ++p)
            sendPacket(makePacket(payload + p * KelvoraDataGrabber::PayloadSize));
        sent += KelvoraDataGrabber::PacketsPerGroup;
    }
    return sent;
}

int SimulatedHeadset::pump()
{
    if (!m_streaming)
        return 0;
    // Due frames pile up and only whole units are sent: with 5 frames owed in the default layout,
    // one group of three goes out and 2 wait for a later pump.
    m_framesOwed += m_pacer.due();
    const int framesPerUnit = m_layout == Layout::Frame6x3 ? 1 : DefaultFramesPerGroup;
    const int packetsPerUnit = m_layout == Layout::Frame6x3 ? 1 : KelvoraDataGrabber::PacketsPerGroup;
    const int units = m_framesOwed / framesPerUnit;
    m_framesOwed -= units * framesPerUnit;
    return units > 0 ? sendPackets(units * packetsPerUnit) : 0;
}
