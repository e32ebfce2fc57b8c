#pragma once

#include <QtGlobal>

// Bounds on what peers may send and hold. The defaults fit the front end and
// scripts (files added to recordings arrive in HTTP bodies of a few tens of
// MiB); tests shrink them.
struct ServerLimits
{
    qint64 maxHttpBodyBytes = 64ll * 1024 * 1024;
    int maxHttpHeaderBytes = 64 * 1024;
    // A request's header must arrive within this time of its first byte.
    int httpHeaderTimeoutMs = 10000;
    // A whole request, header and body, must arrive within this time of its
    // first byte (a slow body holds a connection no longer than this).
    int httpRequestTimeoutMs = 60000;
    // A connection on which nothing moves for this long is closed.
    int httpIdleTimeoutMs = 30000;
    int maxHttpConnections = 256;
    // Connections of peers on the network that have not shown the access
    // token yet: they take no more than this many of the places, and only
    // places of each other (never one a local client or a client with the
    // token holds).
    int maxHttpConnectionsWithoutToken = 16;
    // Replies an HTTP connection has not read: past this its further requests
    // are not read until it has taken most of them; when none of them moves
    // for httpIdleTimeoutMs the connection is closed.
    qint64 maxUnsentBytesPerHttpConnection = 16ll * 1024 * 1024;
    // Replies of one HTTP connection still being written or awaited: a
    // further request is refused (429) until one of them is ready, so that
    // a pipelining peer cannot queue work (and files opened for it) without
    // bound. (A WebSocket client's messages wait while one reply is awaited.)
    int maxAwaitedRepliesPerHttpConnection = 4;

    qint64 maxWebSocketMessageBytes = 32ll * 1024 * 1024;
    qint64 maxWebSocketFrameBytes = 32ll * 1024 * 1024;
    int webSocketHandshakeTimeoutMs = 10000;
    int maxWebSocketClients = 64;
    // Messages waiting for the queue per client; a client beyond either cap is closed.
    int maxQueuedMessagesPerClient = 1000;
    qint64 maxQueuedBytesPerClient = 64ll * 1024 * 1024;
    // Replies a client has not read yet: a client with more than this still
    // waiting when its next reply is due is closed. The cap is checked before
    // a reply is added, so a single reply may be larger.
    qint64 maxUnsentBytesPerClient = 64ll * 1024 * 1024;
    // The same for all clients together; past it the clients with the most
    // waiting are closed. Above the largest single reply (a "records" "get"
    // of 256 MiB of file data is about 342 MiB of text).
    qint64 maxUnsentBytesAllClients = 512ll * 1024 * 1024;
    // Once the clients number three quarters of their cap, a client that has
    // sent nothing this long after connecting is closed to make room.
    int webSocketSilentGraceMs = 10000;
    // At the cap, a client that has sent no message for this long (whether
    // or not it ever sent one) gives its place to a new client.
    int webSocketIdleTimeoutMs = 30000;
    // A message must arrive whole within this time of its first byte.
    int webSocketMessageTimeoutMs = 60000;
    // Clients on the network still to send the access token: at most this
    // many, and they take only each other's places.
    int maxWebSocketClientsWithoutToken = 8;

    // Senders too slow for any real client (both ports): a request or
    // message whose bytes come slower than this rate, judged over its time
    // so far and at least the grace time, gives its place to a newcomer at
    // the cap before any client that sends at this rate or more or waits
    // between requests. A real client sends a request's header in one piece
    // and a body at network speed. 0: no minimum.
    int minSendBytesPerSecond = 1024;
    int slowSenderGraceMs = 2000;

    // The rate a request or message has arrived at since `startMs`, judged
    // over at least the grace time so a sender that just began is not slow.
    qint64 sendingRate(qint64 bytes, qint64 startMs, qint64 nowMs) const
    {
        const qint64 judgedMs = qMax<qint64>(qMax<qint64>(nowMs - startMs, slowSenderGraceMs), 1);
        return bytes * 1000 / judgedMs;
    }

    // Replies of all connections together, HTTP and WebSocket: those being
    // written, waiting and in flight. A long reply is written only while the
    // total leaves room for it (one larger than this once little else is
    // held); it waits for its turn meanwhile.
    qint64 maxReplyBytesAllConnections = 384ll * 1024 * 1024;
    // A connection (HTTP or WebSocket) whose unsent replies do not move for
    // this long is closed, even while it owes further replies.
    int unreadReplyTimeoutMs = 30000;

    // Accepted connections not yet taken up (both ports).
    int maxPendingConnections = 64;
};
