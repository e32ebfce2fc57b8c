#include "dataservercommand.h"

DataServerCommand::DataServerCommand(ApplicationContext* context, QObject* parent, HTWSCommandCategory* category)
    : HTWSCommand(parent, category)
    , m_context(context)
{
}
