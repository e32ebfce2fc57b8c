#include "rawwebsocket.h"

namespace RawWebSocket {

QByteArray frame(Opcode opcode, const QByteArray& payload, bool masked)
{
    QByteArray bytes(1, char(0x80 | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    const quint64 size = quint64(payload.size());
    if (size < 126) {
        bytes.append(char(maskBit | char(size)));
    } else if (size < 65536) {
        bytes.append(char(maskBit | 126));
        bytes.append(char(size >> 8)).append(char(size & 0xff));
    } else {
        bytes.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.append(char((size >> shift) & 0xff));
    }
    if (!masked)
        return bytes + payload;
    const char mask[4] = {0x1b, 0x2c, 0x3d, 0x4e};
    bytes.append(mask, 4);
    const qsizetype start = bytes.size();
    bytes.append(payload);
    for (qsizetype i = 0; i < payload.size(); ++i)
        bytes[start + i] = char(payload.at(i) ^ mask[i % 4]);
    return bytes;
}

QByteArray handshake(const QByteArray& host, const QByteArray& extraHeaders)
{
    return "GET / HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
}

} // namespace RawWebSocket
