#pragma once

// Who sent a command request. Commands use it to shape error texts and, for
// the few settings only the application's own window may change, to tell the
// page bridge from network clients.
enum Referrer {
    ReferrerHttp = 0,    // through the HTTP port
    ReferrerMessage = 1, // as a WebSocket message text
    ReferrerBridge = 2,  // as a message text from the window's page bridge (processManualMessage)
};
