#pragma once

#include "httpreply.h"

#include <QByteArray>
#include <QByteArrayView>

// A request's head as the HTTP guard reads it, ahead of Qt's parser: in place,
// line by line, without copies. It finds the framing the parser and the guard
// might read differently (and refuses it), the body's announced size, whether
// the connection closes after the reply, and the fields the header filter
// decides on. Pure functions: no state, any thread.
namespace HttpHeadReader {

// The header fields the header filter decides on, borrowed from the head
// (valid while the head is).
struct Fields
{
    QByteArray target; // as on the request line
    QByteArray host;
    QByteArray origin;
    QByteArray authorization;
    QByteArray fetchSite; // Sec-Fetch-Site
    QByteArray referer;
    bool repeated = false; // one of the fields above came more than once
};

// What the head says of the request's framing.
struct Framing
{
    qint64 bodyExpected = 0; // -1: chunked, counted as it comes
    bool closeAfterReply = false; // HTTP/1.0 without keep-alive, or "Connection: close"
};

// Reads a complete head (up to and including its blank line). False, with
// the refusal, for a framing that is not accepted, a WebSocket upgrade or a
// body announced above maxBodyBytes.
bool read(QByteArrayView head, qint64 maxBodyBytes, Fields* fields, Framing* framing, HttpReply* refusal);

// Where "\r\n\r\n" starts at or after `from`; -1 when it does not occur.
qsizetype findEnd(const QByteArray& header, qsizetype from);

// Whether `start` (the first bytes of what a connection sent) holds a whole
// request: its head has ended and the body it announces has come (a chunked
// body counts as still arriving).
bool holdsWholeRequest(QByteArrayView start);

// A connection's header buffer between requests: a usual header's room is
// kept for the next one, an unusually long one's is given back.
void reuse(QByteArray& header);

} // namespace HttpHeadReader
