#include "close.h"

#include "applicationcontext.h"

bool Close::processCommand(Referrer, QJsonObject&, QMap<QString, QString>&)
{
    context()->quit(0);
    return true;
}

QString Close::getDescription() const
{
    return tr("Closes the application; recordings are closed first");
}
