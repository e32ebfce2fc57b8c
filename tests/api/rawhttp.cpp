/*
 * Test client that talks to the HTTP and WebSocket server in raw bytes over loopback, so tests
 * control every byte sent and see replies exactly as they come. Each RawHttpConnection has one
 * receive buffer, shared by readReply(), readFrame() and waitClosed(). Each read appends what has
 * arrived and removes only one complete response or frame from the front, so extra bytes, such as
 * a second reply or frames after a handshake, wait for the next call. Waiting runs the calling
 * thread's event loop in 10 ms slices until a deadline passes or the socket closes.
 */
#include "rawhttp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Parses one response from the front of buf; false while incomplete.
bool parseResponse(QByteArray& buf, bool closed, bool headOnly, RawReply* reply)
{
    for (;;) {
        // The headers end at the first blank line; until it arrives, more bytes are needed.
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        RawReply r;
        // Lines are split on LF and trimmed, which also removes each CR.
        const QList<QByteArray> lines = buf.left(end).split('\n');
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        // The second word of "HTTP/1.1 200 OK" gives 200; a malformed status line gives 0.
        r.status = status.value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Requiring colon > 0 skips lines that have no header name.
            if (colon > 0)
                r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        if (r.status == 100) { // interim answer: the real one follows
            buf.remove(0, end + 4);
            // The interim head is consumed and parsing starts again on the same buffer.
            continue;
        }
        const qsizetype bodyStart = end + 4;
        // A reply to HEAD has no body whatever its Content-Length says, so only the head is
        // consumed.
        if (headOnly) {
            buf.remove(0, bodyStart);
            r.complete = true;
            *reply = r;
            return true;
        }
        if (r.hasHeader("Content-Length")) {
            const qsizetype length = r.header("Content-Length").toLongLong();
            // With "Content-Length: 5" and 3 body bytes present, this returns false and leaves the
            // buffer alone; the next call parses it again from the start.
            if (buf.size() - bodyStart < length)
                return false;
            r.body = buf.mid(bodyStart, length);
            buf.remove(0, bodyStart + length);
        } else {
            // Without a length the body runs until the connection closes, so it is complete only
            // once the peer has closed.
            if (!closed)
                return false;
            r.body = buf.mid(bodyStart);
            buf.clear();
        }
        r.complete = true;
        *reply = r;
        return true;
    }
}

} // namespace

QByteArray RawReply::header(const QByteArray& name) const
{
    // The first match is found ignoring case. An absent header gives an empty array, which
    // hasHeader() tells apart from an empty value.
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool RawReply::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<QByteArray> RawReply::headerNames() const
{
    QList<QByteArray> names;
    for (const auto& h : headers)
        names.append(h.first);
    return names;
}

RawHttpConnection::RawHttpConnection(quint16 port, const QHostAddress& from)
{
    // Binding first sets the local address the server sees as the client's.
    if (!from.isNull())
        m_socket.bind(from);
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    // Waits up to 10 s, stopping early once connected or once the attempt falls back to
    // unconnected.
    QDeadlineTimer deadline(10000);
    while (m_socket.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired() &&
           m_socket.state() != QAbstractSocket::UnconnectedState)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

RawHttpConnection::RawHttpConnection(quint16 port, const QByteArray& first)
{
    // A blocking POSIX socket sends the first bytes before Qt takes over the descriptor, and they
    // must go out in one send() call.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On loopback the system completes the connection without the server's
    // event loop; what is sent waits there for it.
    if (descriptor < 0 || ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(descriptor, first.constData(), size_t(first.size()), MSG_NOSIGNAL) != first.size() ||
        !m_socket.setSocketDescriptor(descriptor)) {
        // After any failure the descriptor is closed and m_socket stays unconnected, which
        // isConnected() then reports.
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

bool RawHttpConnection::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void RawHttpConnection::write(const QByteArray& bytes)
{
    m_socket.write(bytes);
    // flush() writes at once instead of waiting for the event loop.
    m_socket.flush();
}

RawReply RawHttpConnection::readReply(int timeoutMs, bool headOnly)
{
    QDeadlineTimer deadline(timeoutMs);
    RawReply reply;
    for (;;) {
        m_buffer += m_socket.readAll();
        // The state is read after readAll(), so bytes that arrived before a close are still parsed
        // with closed true.
        const bool closed = m_socket.state() == QAbstractSocket::UnconnectedState;
        if (parseResponse(m_buffer, closed, headOnly, &reply))
            return reply;
        // On timeout or close without a complete reply, the default reply is returned, with
        // complete false.
        if (closed || deadline.hasExpired())
            return reply;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

QByteArray RawHttpConnection::readFrame(int timeoutMs, int* opcode)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        m_buffer += m_socket.readAll();
        if (m_buffer.size() >= 2) {
            // Server frames are unmasked (RFC 6455 section 5.1).
            const int code = quint8(m_buffer.at(0)) & 0x0f;
            const int lengthCode = quint8(m_buffer.at(1)) & 0x7f;
            // Length code 126 means the next 2 bytes hold the length and 127 means the next 8,
            // most significant byte first.
            const int extended = lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0;
            if (m_buffer.size() >= 2 + extended) {
                quint64 length = quint64(lengthCode);
                if (extended > 0) {
                    length = 0;
                    // For example, the bytes 0x01 0x00 after code 126 give length 256.
                    for (int i = 0; i < extended; ++i)
                        length = (length << 8) | quint8(m_buffer.at(2 + i));
                }
                const qsizetype start = 2 + extended;
                // Waits until the whole payload has arrived before consuming anything.
                if (quint64(m_buffer.size() - start) >= length) {
                    if (opcode)
                        *opcode = code;
                    const QByteArray payload = m_buffer.mid(start, qsizetype(length));
                    m_buffer.remove(0, start + qsizetype(length));
                    return payload;
                }
            }
        }
        if (m_socket.state() == QAbstractSocket::UnconnectedState || deadline.hasExpired())
            return {};
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

bool RawHttpConnection::waitClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() != QAbstractSocket::UnconnectedState) {
        // Data still arriving is kept for later reads while this waits for the close.
        m_buffer += m_socket.readAll();
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QByteArray requestBytes(const QByteArray& method, const QByteArray& target, quint16 port,
                        const QByteArray& extraHeaders, const QByteArray& body)
{
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    bytes += extraHeaders;
    // Content-Length is added only for a non-empty body. Each line in extraHeaders must already
    // end in CR LF.
    if (!body.isEmpty())
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "\r\n";
    bytes += body;
    return bytes;
}

RawReply rawGet(quint16 port, const QByteArray& target, const QByteArray& extraHeaders)
{
    // Each call opens a fresh connection, which closes when it goes out of scope on return.
    RawHttpConnection connection(port);
    connection.write(requestBytes("GET", target, port, extraHeaders));
    return connection.readReply();
}
