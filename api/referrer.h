#pragma once

#include <QtGlobal>

// How a command request arrived.
enum ReferrerKind {
    ReferrerHttp = 0,    // through the HTTP port
    ReferrerMessage = 1, // as a WebSocket message text
    ReferrerBridge = 2,  // as a message text from the window's page bridge (processManualMessage)
};

// Who sent a command request. Commands use it to shape error texts, to tell
// the page bridge (which alone may change a few settings) from network
// clients, and to know which reader asks the take-and-clear commands: every
// WebSocket connection and the page bridge take at their own pace, while
// plain HTTP requests (and callers that name no connection) share one reader.
// Compares and converts like its kind.
struct Referrer
{
    // The reader shared by HTTP requests, and the page bridge's own.
    static constexpr quint64 SharedReader = 0;
    static constexpr quint64 BridgeReader = 1;

    Referrer(ReferrerKind kind = ReferrerHttp, quint64 connection = 0)
        : kind(kind)
        , connection(connection)
    {
    }
    explicit Referrer(int kind)
        : Referrer(ReferrerKind(kind))
    {
    }
    operator ReferrerKind() const { return kind; }

    // The reader of the take-and-clear commands (never reused: connection
    // numbers are not).
    quint64 reader() const
    {
        if (kind == ReferrerBridge)
            return BridgeReader;
        if (kind == ReferrerMessage && connection > 0)
            return BridgeReader + connection;
        return SharedReader;
    }

    ReferrerKind kind;
    // The WebSocket connection's number (0: none named).
    quint64 connection;
};
