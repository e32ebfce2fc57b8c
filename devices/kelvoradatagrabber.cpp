#include "kelvoradatagrabber.h"

#include "globalconsole.h"

#include <QDateTime>
#include <QDebug>

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

// For each channel count of the default layout: which of the eight values of a
// frame go to which channel, in the order they are appended.
struct Slot
{
    int channel;
    int value;
};

std::span<const Slot> defaultLayout(int channelCount)
{
    static constexpr Slot one[] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}};
    static constexpr Slot two[] = {{0, 0}, {1, 1}, {0, 2}, {1, 3}, {0, 4}, {1, 5}, {0, 6}, {1, 7}};
    static constexpr Slot four[] = {{0, 0}, {1, 3}, {2, 4}, {3, 7}};
    static constexpr Slot six[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 7}};
    static constexpr Slot eight[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};
    switch (channelCount) {
    case 1: return one;
    case 2: return two;
    case 4: return four;
    case 6: return six;
    case 8: return eight;
    default: return {};
    }
}

constexpr int FramesPerGroup = 3;
constexpr int ValuesPerFrame = 8;
constexpr int ValuesPer6x3Frame = 6;

} // namespace

void KelvoraDataGrabber::writeConsole(const QString& line)
{
    GlobalConsole::writeLine(line, QDateTime::currentDateTime());
}

KelvoraDataGrabber::KelvoraDataGrabber(int channelCount, enumKelvoraFrameFormat format)
    : m_channelCount(channelCount)
    , m_format(format)
{
}

double KelvoraDataGrabber::scale()
{
    // The double just below 100000 / 2^29; kept bit-exact so that stored recordings
    // match those of earlier releases sample for sample.
    return std::bit_cast<double>(std::uint64_t{0x3F2869FFFFFFFFFFull});
}

float KelvoraDataGrabber::decodeValue(const char* bytes)
{
    const auto b0 = std::uint32_t(quint8(bytes[0]));
    const auto b1 = std::uint32_t(quint8(bytes[1]));
    const auto b2 = std::uint32_t(quint8(bytes[2]));
    const auto w = std::int32_t((b0 << 24) | (b1 << 16) | (b2 << 8));
    static const double s = scale();
    return float(double(w) * s);
}

QList<QList<float>> KelvoraDataGrabber::emptyBlock(int reservePerChannel) const
{
    QList<QList<float>> block(qMax(0, m_channelCount));
    for (auto& channel : block)
        channel.reserve(reservePerChannel);
    return block;
}

QList<QList<float>> KelvoraDataGrabber::addData(const QByteArray& packet, int* lost)
{
    if (packet.size() != PacketSize)
        return {};

    if (m_format == Frame6x3) {
        const quint8 counter = quint8(packet.at(0));
        if (m_firstPacket) {
            m_firstPacket = false;
            m_lastCounter = counter;
            return {};
        }
        const quint8 expected = quint8(m_lastCounter + 1);
        if (counter != expected) {
            qDebug() << "LOST PACKETS from" << m_name << counter << expected;
            ++m_lostPackets;
            if (lost)
                *lost = 1;
            writeConsole(QStringLiteral("Lost packet [6ch] %1 n%2 o%3").arg(m_name).arg(counter).arg(m_lastCounter));
        }
        m_lastCounter = counter;
        return decode6x3Packet(packet);
    }

    m_queue[m_queued++] = packet;
    if (m_queued < PacketsPerGroup)
        return {};

    const quint8 c0 = quint8(m_queue[0].at(0));
    const quint8 c1 = quint8(m_queue[1].at(0));
    const quint8 c2 = quint8(m_queue[2].at(0));
    const quint8 c3 = quint8(m_queue[3].at(0));
    if (c0 % 4 == 0 && c1 == quint8(c0 + 1) && c2 == quint8(c1 + 1) && c3 == quint8(c2 + 1))
        return doFrameAsDefault();

    // Realign one packet per call; the samples of a broken group are not invented.
    dropFirstQueued();
    writeConsole(QStringLiteral("Lost packet [6ch] %1 1:%2 2:%3 3:%4 4:%5").arg(m_name).arg(c0).arg(c1).arg(c2).arg(c3));
    qDebug() << "Data grabber lost packet" << m_name << c0 << c1 << c2 << c3;
    ++m_lostPackets;
    return {};
}

void KelvoraDataGrabber::dropFirstQueued()
{
    for (int i = 1; i < m_queued; ++i)
        m_queue[i - 1] = std::move(m_queue[i]);
    --m_queued;
    m_queue[m_queued] = QByteArray();
}

QList<QList<float>> KelvoraDataGrabber::decode6x3Packet(const QByteArray& packet)
{
    // One list per channel of the device, so every block has the shape the device
    // announced. The packet carries six electrodes; a device configured for more
    // gets 0 on the channels the packet does not carry.
    QList<QList<float>> block = emptyBlock(1);
    const char* payload = packet.constData() + PayloadOffset;
    for (int c = 0; c < m_channelCount; ++c)
        block[c].append(c < ValuesPer6x3Frame ? decodeValue(payload + 3 * c) : 0.0f);
    return block;
}

QList<QList<float>> KelvoraDataGrabber::doFrameAsDefault()
{
    const std::span<const Slot> layout = defaultLayout(m_channelCount);
    const int perChannel = m_channelCount > 0 && !layout.empty()
            ? FramesPerGroup * int(layout.size()) / m_channelCount : 0;
    QList<QList<float>> block = emptyBlock(perChannel);

    // The 72 payload bytes of the group, joined without copying them into one buffer:
    // value k of frame f starts at byte 24f + 3k, which may straddle two packets.
    char payload[PacketsPerGroup * PayloadSize];
    for (int p = 0; p < PacketsPerGroup; ++p)
        std::memcpy(payload + p * PayloadSize, m_queue[p].constData() + PayloadOffset, PayloadSize);
    m_queued = 0;
    for (auto& packet : m_queue)
        packet = QByteArray();

    for (int f = 0; f < FramesPerGroup; ++f) {
        const char* frame = payload + f * ValuesPerFrame * 3;
        for (const Slot& slot : layout)
            block[slot.channel].append(decodeValue(frame + 3 * slot.value));
    }
    return block;
}

QList<QList<float>> KelvoraDataGrabber::doFrameAs6x3()
{
    if (m_queued < PacketsPerGroup)
        return {};
    QList<QList<float>> block = emptyBlock(PacketsPerGroup);
    char payload[PacketsPerGroup * PayloadSize];
    for (int p = 0; p < PacketsPerGroup; ++p)
        std::memcpy(payload + p * PayloadSize, m_queue[p].constData() + PayloadOffset, PayloadSize);
    m_queued = 0;
    for (auto& packet : m_queue)
        packet = QByteArray();
    if (m_channelCount != ValuesPer6x3Frame)
        return block;
    for (int f = 0; f < PacketsPerGroup; ++f) {
        const char* frame = payload + f * ValuesPer6x3Frame * 3;
        for (int c = 0; c < ValuesPer6x3Frame; ++c)
            block[c].append(decodeValue(frame + 3 * c));
    }
    return block;
}

QList<QList<float>> KelvoraDataGrabber::addLostPackets(int count) const
{
    if (count < 1 || m_channelCount < 1)
        return {};
    return QList<QList<float>>(m_channelCount, QList<float>(count, 0.0f));
}
