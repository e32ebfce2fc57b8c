#pragma once

#include "htwscommand.h"

class ApplicationContext;

// The base of every command of this application: it reaches the application
// only through the context given at construction (never a global object).
// Lives on the main thread.
class DataServerCommand : public HTWSCommand
{
    Q_OBJECT
public:
    DataServerCommand(ApplicationContext* context, QObject* parent = nullptr,
                      HTWSCommandCategory* category = nullptr);

protected:
    ApplicationContext* context() const { return m_context; }

private:
    ApplicationContext* m_context;
};
