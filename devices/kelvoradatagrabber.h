#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>

// Decodes the 20-byte notifications of a headset's data characteristic into
// channel-wise microvolt blocks. Checks the packet counter of every notification,
// groups packets and maps the 24-bit values to channels by the channel count.
// Owned by the headset driver and fed on the driver's thread; not thread-safe.
class KelvoraDataGrabber
{
public:
    enum enumKelvoraFrameFormat {
        FrameDefault = 0, // four packets carry three frames of eight values
        Frame6x3 = 18,    // every packet carries one frame of six values
    };

    static constexpr int PacketSize = 20;
    static constexpr int PayloadOffset = 2;
    static constexpr int PayloadSize = 18;
    static constexpr int PacketsPerGroup = 4;

    KelvoraDataGrabber(int channelCount, enumKelvoraFrameFormat format);

    // Entry point for every notification; the block may be empty. In the 6x3 format
    // *lost is set to 1 when a counter gap was found (lost may be null).
    QList<QList<float>> addData(const QByteArray& packet, int* lost);

    // A block of count zero samples per channel; empty when count < 1 or no channel.
    QList<QList<float>> addLostPackets(int count) const;

    int channelCount() const { return m_channelCount; }
    enumKelvoraFrameFormat frameFormat() const { return m_format; }
    int lostPackets() const { return m_lostPackets; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    // Microvolts of one big-endian two's-complement 24-bit value.
    static float decodeValue(const char* bytes);
    // Microvolts per unit of the value shifted into the top of a 32-bit integer.
    static double scale();

protected:
    QList<QList<float>> doFrameAsDefault();
    QList<QList<float>> doFrameAs6x3();

private:
    QList<QList<float>> decode6x3Packet(const QByteArray& packet);
    QList<QList<float>> emptyBlock(int reservePerChannel) const;
    void dropFirstQueued();
    static void writeConsole(const QString& line);

    int m_channelCount;
    enumKelvoraFrameFormat m_format;
    int m_lostPackets = 0;
    QString m_name;
    // A fixed queue instead of a growing list: at most one group is decoded per call,
    // so no more than four packets ever wait.
    std::array<QByteArray, PacketsPerGroup> m_queue;
    int m_queued = 0;
    bool m_firstPacket = true;
    quint8 m_lastCounter = 0;
};
