#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpSocket>

// An HTTP client that writes exactly the bytes a test gives it and reads the
// reply as it comes off the wire (QNetworkAccessManager would normalise the
// path and hide header order). Event-loop driven: the server under test runs
// on the same thread.
struct RawReply
{
    bool complete = false; // a whole response (or the connection closed after one)
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    QList<QByteArray> headerNames() const;
};

class RawHttpConnection
{
public:
    // Binds to `from` first when given (a second loopback address stands in
    // for another machine).
    explicit RawHttpConnection(quint16 port, const QHostAddress& from = QHostAddress());
    // Connects and sends `first` before the event loop turns again, as a
    // client in another process does: the server finds the bytes waiting
    // when it takes the connection.
    RawHttpConnection(quint16 port, const QByteArray& first);

    bool isConnected() const;
    void write(const QByteArray& bytes);
    // Waits for one whole response; `headOnly` for replies to HEAD.
    RawReply readReply(int timeoutMs = 10000, bool headOnly = false);
    // After a WebSocket handshake: waits for one whole server frame and
    // returns its payload (*opcode gets its opcode); empty on time-out or close.
    QByteArray readFrame(int timeoutMs = 10000, int* opcode = nullptr);
    // Waits until the server closes the connection.
    bool waitClosed(int timeoutMs = 10000);
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// One request on a fresh connection: "GET <target>" with Host 127.0.0.1:<port>
// and the extra header lines given.
RawReply rawGet(quint16 port, const QByteArray& target, const QByteArray& extraHeaders = QByteArray());
QByteArray requestBytes(const QByteArray& method, const QByteArray& target, quint16 port,
                        const QByteArray& extraHeaders = QByteArray(), const QByteArray& body = QByteArray());
