/*
 * Shared bookkeeping of every signal source. emitSample counts each frame into the owned
 * DataCounter, emits dataReady and moves the state to CONNECTED when data arrives.
 * setConnectedState turns state changes into signals, and the remaining methods are plain
 * accessors or no-op defaults for optional features.
 */
#include "abstractdevice.h"

AbstractDevice::AbstractDevice(QObject* parent)
    : QObject(parent)
    , m_counter(std::make_unique<DataCounter>())
{
}

AbstractDevice::~AbstractDevice()
{
    m_connections.clear();
}

void AbstractDevice::emitSample(const QList<QList<float>>& channelWise)
{
    // An empty block is dropped without counting, emitting or changing state.
    if (channelWise.isEmpty())
        return;
    // The first channel's length is the number of samples per channel: 8 channels of 25 values
    // count as 25, so dataRate() reports samples per second per channel.
    m_counter->addFrame(int(channelWise.first().size()));
    emit dataReady(channelWise);
    // Any delivered block marks the source connected, so a stream that resumes after NOT_CONNECTED
    // brings the state back to CONNECTED.
    if (m_state != CONNECTED)
        setConnectedState(CONNECTED);
}

void AbstractDevice::emitAccelerometerSample(const QList<QList<float>>& channelWise)
{
    if (!channelWise.isEmpty())
        emit accelerometerDataReady(channelWise);
}

float AbstractDevice::dataRate() const
{
    return float(m_counter->dataRate());
}

bool AbstractDevice::isStopping() const
{
    return false;
}

bool AbstractDevice::hasAccelerometer()
{
    return false;
}

void AbstractDevice::measureImpedance(bool)
{
}

AbstractDevice::ConnectionState AbstractDevice::connectionState()
{
    return m_state;
}

QList<QString> AbstractDevice::channelNames()
{
    return m_channelNames;
}

int AbstractDevice::channelCount()
{
    return m_channelCount;
}

float AbstractDevice::samplingRate()
{
    return m_samplingRate;
}

QString AbstractDevice::name()
{
    return m_name;
}

QString AbstractDevice::privateName()
{
    // Falls back to the public name while no private name is set.
    return m_privateName.isEmpty() ? m_name : m_privateName;
}

int AbstractDevice::batteryLevel()
{
    return m_batteryLevel;
}

void AbstractDevice::setBatteryLevel(int value)
{
    // Some headsets report more than 100 %; there is no lower bound.
    const int level = qMin(value, 100);
    // Only a change is signalled: 105 is stored as 100, and a second 105 then emits nothing.
    if (level == m_batteryLevel)
        return;
    m_batteryLevel = level;
    emit batteryLevelUpdated(level);
}

QString AbstractDevice::receiverId() const
{
    return m_receiverId;
}

void AbstractDevice::setReceiverId(const QString& id)
{
    m_receiverId = id;
}

void AbstractDevice::customCommand(const QString&)
{
}

void AbstractDevice::setConnected(bool connected)
{
    setConnectedState(connected ? CONNECTED : NOT_CONNECTED);
}

void AbstractDevice::setConnectedState(ConnectionState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit connectionStateChanged();
    // connectionStateChanged fires for every change, AWAITING_CONNECTION included, but connected()
    // and disconnected() fire only for the other two states.
    if (state == CONNECTED)
        emit connected();
    else if (state == NOT_CONNECTED)
        emit disconnected();
}
