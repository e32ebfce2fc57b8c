#pragma once

#include <QByteArray>

// The bytes of a WebSocket client as a test writes them by hand: frames the
// way a well-behaved client masks them, or not, and the opening handshake.
namespace RawWebSocket {

enum Opcode { Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

QByteArray frame(Opcode opcode, const QByteArray& payload, bool masked = true);
// extraHeaders: whole header lines, each ended by CR LF.
QByteArray handshake(const QByteArray& host, const QByteArray& extraHeaders = QByteArray());

} // namespace RawWebSocket
