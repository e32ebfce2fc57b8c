/*
 * Drives a headset over a BLE link. Construction derives channel names, count and nominal rate
 * from the advertised name, and discovery of the data service fills four readiness flags. start()
 * stores a normalised rate; if the flags are not all set it leaves a pending start that
 * onDataServiceState() replays, otherwise it enables notifications and writes the start command.
 * Each data notification passes through a KelvoraDataGrabber and the decoded block is emitted. A
 * stop writes the stop command where the link allows it, then ends on that write's confirmation or
 * after StopTimeoutMs, polled every StopWaitSliceMs.
 */
#include "kelvoradevice.h"

#include "globalconsole.h"
#include "kelvoraprotocol.h"
#include "monotonicclock.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

namespace P = KelvoraProtocol;

const QList<QString> KelvoraDevice::KV_ChanNames1 = {"O1"};
const QList<QString> KelvoraDevice::KV_ChanNames2 = {"O1", "O2"};
const QList<QString> KelvoraDevice::KV_ChanNames4 = {"O1", "Fp1", "Fp2", "O2"};
const QList<QString> KelvoraDevice::KV_ChanNames6 = {"O1", "T3", "Fp1", "Fp2", "T4", "O2"};
const QList<QString> KelvoraDevice::KV_ChanNames8 = {"O1", "P3", "C3", "F3", "F4", "C4", "P4", "O2"};
const QList<QString> KelvoraDevice::CB_ChanNames1 = {"ECG"};
const QList<QString> KelvoraDevice::CB_ChanNames2 = {"ECG", "ECG2"};

namespace {

void console(const QString& line)
{
    GlobalConsole::writeLine(line, QDateTime::currentDateTime());
}

// Case-insensitive prefix test for the capability table; true on the first matching prefix, false
// for an empty list.
bool startsWithAny(const QString& name, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes)
        if (name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

KelvoraDevice::KelvoraDevice(const QBluetoothDeviceInfo& info, QObject* parent)
    : AbstractBleDevice(info, parent)
{
    init();
}

KelvoraDevice::KelvoraDevice(const QBluetoothDeviceInfo& info, BleLink* link, QObject* parent)
    : AbstractBleDevice(info, link, parent)
{
    init();
}

KelvoraDevice::~KelvoraDevice() = default;

void KelvoraDevice::init()
{
    // The timer only polls the clock; the time-out is measured from m_stopStartMs, not counted in
    // ticks.
    m_stopWaitTimer = new QTimer(this);
    m_stopWaitTimer->setInterval(StopWaitSliceMs);
    connect(m_stopWaitTimer, &QTimer::timeout, this, &KelvoraDevice::checkStopTimeout);
    m_name = bluetoothDeviceInfo().name();
    // Read once at construction; the channel count is the size of the chosen name list.
    const DeviceCapability capability = capabilityByDeviceName(m_name);
    m_samplingRate = float(capability.samplingRate);
    m_channelNames = capability.channelNames;
    m_channelCount = int(m_channelNames.size());
}

DeviceCapability KelvoraDevice::capabilityByDeviceName(const QString& name)
{
    const auto make = [](const QList<QString>& names, int rate) {
        return DeviceCapability{names, rate, names.isEmpty() ? QString() : QStringLiteral("Kelvora")};
    };
    // Containment is tested with letter case, prefixes without; the first row wins.
    if (name.contains(QLatin1String("Corlunet-2")))
        return make(CB_ChanNames2, 500);
    // Case-sensitive containment is checked before any prefix row, so a name such as "KV8 Cr" gets
    // the single ECG channel at 1000 Hz.
    if (name.contains(QLatin1String("Cr")))
        return make(CB_ChanNames1, 1000);
    if (name.contains(QLatin1String("KV8G (2C")))
        return make(KV_ChanNames2, 250);
    if (startsWithAny(name, {"Kelvora-4", "Kelvora4", "KV4", "KG4"}))
        return make(KV_ChanNames4, 125);
    if (startsWithAny(name, {"Kelvora-6", "Kelvora6", "KV6", "KG6"}))
        return make(KV_ChanNames6, 125);
    if (startsWithAny(name, {"Quendal"}))
        return make(KV_ChanNames6, 125);
    if (startsWithAny(name, {"Ostravix-6", "Ostravix6", "Ostravix"}))
        return make(KV_ChanNames6, 125);
    // A name that matches no row falls back to eight channels at 125 Hz.
    return make(KV_ChanNames8, 125);
}

QList<QString> KelvoraDevice::ValidNames()
{
    static const QList<QString> names = {"Kelvora", "KV", "Corlunet"};
    return names;
}

bool KelvoraDevice::isKelvoraName(const QString& name)
{
    // Case-insensitive, so "kv4" matches as well as "KV4".
    for (const QString& prefix : ValidNames())
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    return false;
}

int KelvoraDevice::normalisedRate(int rate)
{
    switch (rate) {
    case 125:
    case 250:
    case 500:
    case 1000:
        return rate;
    default:
        // For example 300 becomes 125, which start() later sends as rate code 125 / 125 = 1.
        return 125;
    }
}

bool KelvoraDevice::isSupportFrameFormat6x3()
{
    return bluetoothDeviceInfo().name().startsWith(QLatin1String("Kelvora-6G"), Qt::CaseInsensitive);
}

bool KelvoraDevice::start(int rate)
{
    // Normalised before it is stored, so the device never reports a rate it does not run at.
    const int normalised = normalisedRate(rate);
    m_samplingRate = float(normalised);
    qDebug() << "RATE" << rate;
    // The battery read is requested even when the start is refused below.
    startReadBattery();

    if (m_linkClosed || isStopping()) {
        qDebug() << "START REFUSED: link closed" << m_name;
        return false;
    }
    // The start is kept in m_startPending and replayed from onDataServiceState() with the rate
    // stored above.
    if (!m_dataServiceFound || !m_controlValid || !m_dataValid || !m_notifyValid) {
        m_startPending = true;
        return false;
    }
    m_link->writeDescriptor(P::dataService(), P::dataCharacteristic(), P::notifyDescriptor(),
                            P::notificationsOn());
    // The same name test selects the grabber's frame format in onDataNotification(), so the
    // command and the decoder agree. The rate code is the normalised rate divided by BaseRate, for
    // example 500 gives 4.
    const int mode = isSupportFrameFormat6x3() ? 2 : 1;
    const bool sent = m_link->writeCharacteristic(P::dataService(), P::controlCharacteristic(),
                                                  P::startCommand(mode, normalised / P::BaseRate));
    m_startPending = false;
    if (!sent) {
        qDebug() << "START COMMAND NOT SENT" << m_name;
        return false;
    }
    // Set only once the command was actually written, so a later stop knows it must send the stop
    // command.
    m_startCommandSent = true;
    watchConnection();
    return true;
}

void KelvoraDevice::parseDiscoveredService(const QBluetoothUuid& uuid)
{
    if (uuid != P::dataService() || m_dataServiceFound)
        return;
    // Queued connections, so each link signal is handled later from this object's event loop.
    m_linkConnections << connect(m_link, &BleLink::serviceDetailsDiscovered, this,
                                 &KelvoraDevice::onDataServiceState, Qt::QueuedConnection);
    m_linkConnections << connect(m_link, &BleLink::characteristicWritten, this,
                                 &KelvoraDevice::onControlWritten, Qt::QueuedConnection);
    m_linkConnections << connect(m_link, &BleLink::characteristicChanged, this,
                                 &KelvoraDevice::onDataNotification, Qt::QueuedConnection);
    m_dataServiceFound = m_link->discoverServiceDetails(uuid);
}

void KelvoraDevice::onDataServiceState(const QBluetoothUuid& service)
{
    if (service != P::dataService())
        return;
    // Without the data characteristic the other flags keep their values and no pending start is
    // replayed.
    m_dataValid = m_link->hasCharacteristic(service, P::dataCharacteristic());
    if (!m_dataValid)
        return;
    m_notifyValid = m_link->hasDescriptor(service, P::dataCharacteristic(), P::notifyDescriptor());
    m_controlValid = m_link->hasCharacteristic(service, P::controlCharacteristic());
    if (m_controlValid && m_startPending)
        start(int(m_samplingRate));
}

void KelvoraDevice::onDataNotification(const QBluetoothUuid& service, const QBluetoothUuid&,
                                       const QByteArray& value)
{
    // Samples that arrive while the device stops belong to a stream that is ending.
    if (service != P::dataService() || isStopping())
        return;
    // Created on the first notification and rebuilt when the channel count changes, which also
    // resets the grabber's counter and packet queue.
    if (!m_dataGrabber || m_dataGrabber->channelCount() != m_channelCount) {
        m_dataGrabber = std::make_unique<KelvoraDataGrabber>(
                m_channelCount, isSupportFrameFormat6x3() ? KelvoraDataGrabber::Frame6x3
                                                          : KelvoraDataGrabber::FrameDefault);
        m_dataGrabber->setName(m_name);
    }
    // No lost count is requested here; the block is empty while a group of packets is still being
    // collected.
    emitSample(m_dataGrabber->addData(value, nullptr));
}

void KelvoraDevice::innerWatchConnection()
{
    // Measured rate over nominal rate. For example 110 samples/s at 125 Hz gives 0.88, inside the
    // 0.59 to 1.3 band; the ratio is 0 when no rate is set.
    const double ratio = m_samplingRate > 0 ? m_counter->dataRate() / double(m_samplingRate) : 0.0;
    ++m_rateChecks;
    // With a limit of 100, calls 1 to 99 are judged, call 100 logs once, and every later call
    // returns here.
    if (m_rateChecks >= m_rateCheckLimit) {
        if (m_rateChecks == m_rateCheckLimit)
            console(QStringLiteral("From now on bad frame rate is not watched"));
        return;
    }
    // A ratio at or below StalledRateRatio counts as no data rather than a wrong rate and leaves
    // the count unchanged.
    if (ratio <= StalledRateRatio)
        return;
    if (ratio < MinGoodRateRatio || ratio > MaxGoodRateRatio) {
        console(QStringLiteral("KINDA WRONG DATA RATE ") + QString::number(ratio, 'g', 6));
        ++m_badRateCount;
    } else {
        // Each good check lowers the count by one, never below zero.
        m_badRateCount = qMax(0, m_badRateCount - 1);
    }
    // The signal fires whenever a check leaves the count exactly at the limit, which includes a
    // good check lowering it from one above.
    if (m_badRateCount == m_badRateLimit) {
        emit wrongDataRate();
        console(QStringLiteral("WRONG DATA RATE!!!"));
    }
}

void KelvoraDevice::innerStop()
{
    // When the link is not connected and no start command went out there is nothing to undo, so
    // finishStop() runs at once.
    m_stopRequested = connectionState() == CONNECTED;
    if (!m_stopRequested && !m_startCommandSent) {
        m_stopConfirmed = true;
        qDebug() << "ALREADY STOPPED" << m_name;
        finishStop();
        return;
    }
    m_stopConfirmed = false;
    m_awaitingStopConfirmation = false;
    // Origin for checkStopTimeout() and for the duration that endStop() logs.
    m_stopStartMs = MonotonicClock::nowMs();
    if (m_dataServiceFound && !m_linkClosed) {
        if (m_notifyValid)
            m_link->writeDescriptor(P::dataService(), P::dataCharacteristic(), P::notifyDescriptor(),
                                    P::notificationsOff());
        if (m_controlValid) {
            m_awaitingStopConfirmation = true;
            if (!m_link->writeCharacteristic(P::dataService(), P::controlCharacteristic(), P::stopCommand()))
                m_awaitingStopConfirmation = false;
        }
    }
    // Without a stop command on its way no confirmation can come; waiting would only
    // delay the stop by the whole time-out.
    if (m_awaitingStopConfirmation) {
        m_stopWaitTimer->start();
        return;
    }
    endStop();
}

void KelvoraDevice::checkStopTimeout()
{
    // With 100 ms slices and a 2000 ms time-out, the stop ends on the first tick at or after 2000
    // ms, roughly the twentieth.
    if (MonotonicClock::nowMs() - m_stopStartMs >= StopTimeoutMs)
        endStop();
}

void KelvoraDevice::endStop()
{
    // Reached from confirmation, time-out or the immediate path. The wait state is cleared before
    // close() and finishStop(), so onControlWritten() ignores a confirmation that arrives late.
    m_stopWaitTimer->stop();
    m_awaitingStopConfirmation = false;
    m_startCommandSent = false;
    qDebug() << "STOPPED" << m_name << "in" << (MonotonicClock::nowMs() - m_stopStartMs) << "ms";
    close();
    finishStop();
}

void KelvoraDevice::onControlWritten(const QBluetoothUuid&, const QBluetoothUuid& characteristic,
                                     const QByteArray& value)
{
    // The start command's confirmation may still be on its way when a stop begins:
    // only the confirmed stop command ends the wait.
    if (!m_awaitingStopConfirmation || m_stopConfirmed || characteristic != P::controlCharacteristic()
        || value != P::stopCommand())
        return;
    qDebug() << "STOP CHAR WRITTEn!";
    m_stopConfirmed = true;
    endStop();
}
