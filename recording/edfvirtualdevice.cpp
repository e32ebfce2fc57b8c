#include "edfvirtualdevice.h"

#include "edfreader.h"
#include "globalconsole.h"
#include "ntimer.h"

#include <QFileInfo>

#include <cmath>
#include <limits>
#include <memory>

const QString EDFVirtualDevice::deviceName = QStringLiteral("EDFVirtualDevice");

EDFVirtualDevice::EDFVirtualDevice(QObject* parent)
    : AbstractDevice(parent)
    , m_dataTimer(new NTimer(this))
{
    m_dataTimer->setInterval(TickIntervalMs);
    connect(m_dataTimer, &QTimer::timeout, this, &EDFVirtualDevice::onDataTimer);
    setPublicName(deviceName);
    setConnectedState(CONNECTED);
}

EDFVirtualDevice::~EDFVirtualDevice()
{
    m_dataTimer->stop();
}

void EDFVirtualDevice::setPublicName(QString name)
{
    m_name = std::move(name);
}

bool EDFVirtualDevice::isPlaying() const
{
    return m_dataTimer->isActive();
}

void EDFVirtualDevice::dropFile()
{
    m_fileData.clear();
    m_fileLength = 0;
    m_channelCount = 0;
    m_channelNames.clear();
    m_samplingRate = 0.0f;
    m_loadedSize = -1;
    m_loadedModified = QDateTime();
}

QString EDFVirtualDevice::openPlayable(EDFReader& reader)
{
    if (!reader.open())
        return reader.errorString();
    const float rate = reader.samplingRate();
    QString why;
    // No device delivers more than MaxSamplingRate; a crafted header could ask for any rate.
    if (!std::isfinite(rate) || rate <= 0.0f || rate > MaxSamplingRate)
        why = QStringLiteral("its sampling rate, %1 Hz, is not one it plays (above 0 and up to %2 Hz)")
                  .arg(double(rate))
                  .arg(double(MaxSamplingRate));
    else if (reader.channelAmount() < 1 || reader.lengthSamples() == 0)
        why = QStringLiteral("it holds no signal to play (no channel or no whole record)");
    if (!why.isEmpty())
        reader.close();
    return why;
}

QString EDFVirtualDevice::unplayableReason(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return QStringLiteral("there is no such file");
    if (file.isDir())
        return QStringLiteral("it is a folder");
    EDFReader reader(path, nullptr);
    const QString why = openPlayable(reader);
    reader.close();
    return why;
}

bool EDFVirtualDevice::setPath(QString path)
{
    // Every device search hands the player its path again: a file already loaded and unchanged on
    // disk (same size and modification time) is kept, with its play position.
    const QFileInfo file(path);
    if (path == m_path && !m_fileData.isEmpty() && file.exists() && file.size() == m_loadedSize
        && file.lastModified() == m_loadedModified)
        return m_channelCount > 0;
    m_path = path;
    // A file that cannot be played leaves no channels behind, so the core does
    // not offer a player that would deliver nothing.
    dropFile();
    auto reader = std::make_unique<EDFReader>(path, nullptr);
    if (const QString why = openPlayable(*reader); !why.isEmpty()) {
        GlobalConsole::writeLine(QStringLiteral("EDF player: cannot play %1: %2").arg(path, why));
        return false;
    }
    const float rate = reader->samplingRate();
    const int channels = reader->channelAmount();
    // The length comes from the file itself; the reader has checked it against
    // the file's real size.
    const int length = int(qMin<unsigned>(reader->lengthSamples(), unsigned(std::numeric_limits<int>::max())));
    // Every channel in one pass over the file, straight into the lists the player keeps.
    QList<QList<float>> data = reader->getAllChannelsFloat(0, unsigned(length));
    if (!reader->errorString().isEmpty()) {
        reader->close();
        GlobalConsole::writeLine(QStringLiteral("EDF player: %1: %2").arg(path, reader->errorString()));
        return false;
    }
    QList<QString> names;
    for (int channel = 0; channel < channels; ++channel)
        names.append(reader->getChannelName(channel).trimmed());
    reader->close();

    m_fileData = std::move(data);
    m_fileLength = length;
    m_channelCount = channels;
    m_channelNames = std::move(names);
    m_samplingRate = rate;
    m_pacer.setRate(rate);
    m_loadedSize = file.size();
    m_loadedModified = file.lastModified();
    return channels > 0;
}

void EDFVirtualDevice::startPlaying()
{
    // The time the player stood still is not delivered late as one burst.
    m_pacer.restart();
    m_dataTimer->start();
}

void EDFVirtualDevice::open()
{
    if (!m_fileData.isEmpty())
        startPlaying();
}

void EDFVirtualDevice::close()
{
    m_dataTimer->stop();
    m_fileData.clear();
    m_fileLength = 0;
    // The samples are gone, so the next setPath reads the file again even when
    // it is unchanged; the description stays until then.
    m_loadedSize = -1;
    m_loadedModified = QDateTime();
}

bool EDFVirtualDevice::start(int)
{
    startPlaying();
    return true;
}

bool EDFVirtualDevice::stop()
{
    m_dataTimer->stop();
    return true;
}

void EDFVirtualDevice::calcSampleOnPack()
{
    m_samplesOnPack = m_pacer.due();
}

void EDFVirtualDevice::onDataTimer()
{
    calcSampleOnPack();
    if (m_samplesOnPack <= 0 || m_fileData.isEmpty() || m_fileLength <= 0)
        return;
    // A position left beyond the end (a shorter file loaded meanwhile) plays
    // from the start.
    if (m_playPosition < 0 || m_playPosition >= m_fileLength)
        m_playPosition = 0;
    const int count = qMin(m_samplesOnPack, m_fileLength - m_playPosition);
    QList<QList<float>> block;
    block.reserve(m_fileData.size());
    for (const QList<float>& channel : std::as_const(m_fileData))
        block.append(channel.mid(m_playPosition, count));
    // Due samples beyond the end are not delivered: the next tick starts the
    // file again at its first sample.
    if (qint64(m_playPosition) + m_samplesOnPack >= m_fileLength)
        m_playPosition = 0;
    else
        m_playPosition += m_samplesOnPack;
    emitSample(block);
}
