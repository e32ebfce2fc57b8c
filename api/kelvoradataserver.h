#pragma once

#include "htwsserver.h"

#include <QList>

class ApplicationContext;

// The application's command server: HTWSServer with every API command of the
// application registered from one table. The commands reach the application
// only through the ApplicationContext given here. Lives on the main thread.
class KelvoraDataServer : public HTWSServer
{
    Q_OBJECT
public:
    using CommandFactory = HTWSCommand* (*)(ApplicationContext* context, QObject* parent);

    static constexpr int DefaultHttpPort = 6336;
    static constexpr int DefaultWebSocketPort = 1336;

    // The registration table: one factory per command, in registration order.
    // It is the single list of the API's commands; their names come from the classes.
    static const QList<CommandFactory>& commandTable();

    KelvoraDataServer(ApplicationContext* context, int httpPort, int webSocketPort, QString webFolder,
                      QObject* parent = nullptr, const ServerLimits& limits = ServerLimits());

    ApplicationContext* context() const { return m_context; }

private:
    ApplicationContext* m_context;
};
