// GuardedTcpServer: a client that closes its sending side still gets the
// replies it is owed (see guardedtcpserver.cpp).
#include "guardedtcpserver.h"

#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include <algorithm>

GuardedTcpServer::PeerSide GuardedTcpServer::peerSide(QTcpSocket* socket)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0)
        return PeerSide::Gone;
    char next = 0;
#ifdef Q_OS_WIN
    // Qt's sockets do not block: without data this fails with WSAEWOULDBLOCK.
    const int got = ::recv(SOCKET(descriptor), &next, 1, MSG_PEEK);
    const bool nothingYet = got < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
#else
    // Once the peer's end has come, reading gives that end whatever follows;
    // a reset after it shows as the connection hung up.
    pollfd state{int(descriptor), POLLOUT, 0};
    if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return PeerSide::Gone;
    const auto got = ::recv(int(descriptor), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool nothingYet = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
#endif
    if (got > 0)
        return PeerSide::Sending;
    if (got == 0)
        return PeerSide::Ended;
    return nothingYet ? PeerSide::Sending : PeerSide::Gone;
}

bool GuardedTcpServer::owesTheRest(QTcpSocket* socket, const Connection& c) const
{
    // Requests still in the socket's buffer are answered too.
    return c.repliesOwed > 0 || c.paused || !c.refusalAfterReplies.isEmpty() || socket->bytesAvailable() > 0 ||
           pendingBytes(socket) > 0;
}

void GuardedTcpServer::watchTheEnd(QTcpSocket* socket)
{
    // Qt reads a peer's closed sending side as the end of the whole
    // connection and drops what is still to be written: its socket's read
    // notifier (a child of its engine) is watched here first.
    const QList<QSocketNotifier*> notifiers = socket->findChildren<QSocketNotifier*>();
    for (QSocketNotifier* notifier : notifiers) {
        if (notifier->type() != QSocketNotifier::Read)
            continue;
        m_readNotifiers.insert(notifier, socket);
        notifier->installEventFilter(this);
        connect(notifier, &QObject::destroyed, this, [this, notifier] { m_readNotifiers.remove(notifier); });
    }
}

bool GuardedTcpServer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::SockAct)
        return false;
    QTcpSocket* socket = m_readNotifiers.value(watched);
    if (!socket)
        return false;
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        // A newcomer waiting for its place: what it sent before its end is
        // answered once it has one.
        const auto waiting = std::find_if(m_newcomers.begin(), m_newcomers.end(),
                                          [socket](const Newcomer& n) { return n.socket == socket; });
        if (waiting == m_newcomers.end() || (!waiting->ended && peerSide(socket) != PeerSide::Ended))
            return false;
        waiting->ended = true;
    } else if (!it->peerDone) {
        // Data, or the peer gone for good (a reset): Qt reads it. An end
        // before which nothing is owed ends the connection as Qt does (and
        // is not looked at: most reads come with nothing owed).
        if (!owesTheRest(socket, *it) || peerSide(socket) != PeerSide::Ended)
            return false;
        // A client that sent its requests and then closed its sending side
        // (as "nc -N" and some proxies do) still reads their replies: the end
        // stays unread, and the connection ends after the last of them.
        it->peerDone = true;
        QMetaObject::invokeMethod(
            this, [this, socket = QPointer<QTcpSocket>(socket)] { endIfDone(socket); }, Qt::QueuedConnection);
    }
    // Reading turns the notifier on again; the end is there to stay.
    static_cast<QSocketNotifier*>(watched)->setEnabled(false);
    return true;
}

void GuardedTcpServer::endIfDone(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || !it->peerDone || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // What is handed to the socket goes out before it closes; what the
    // reply queue still holds, or a request still unread, keeps it open.
    if (it->repliesOwed > 0 || it->paused || !it->refusalAfterReplies.isEmpty() || socket->bytesAvailable() > 0)
        return;
    socket->disconnectFromHost();
}
