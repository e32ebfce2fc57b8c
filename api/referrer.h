#pragma once

// Who sent a command request; commands use it only to shape error texts.
enum Referrer {
    ReferrerHttp = 0,    // through the HTTP port
    ReferrerMessage = 1, // as a message text: WebSocket or the in-process entry
};
