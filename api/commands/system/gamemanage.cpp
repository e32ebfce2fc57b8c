#include "gamemanage.h"

bool GameManage::processCommand(Referrer, QJsonObject&, QMap<QString, QString>&)
{
    return false;
}

bool GameManage::processCommandWithBody(Referrer, QJsonObject&, QMap<QString, QString>&, QByteArray&)
{
    return true;
}

QString GameManage::getDescription() const
{
    return tr("Reserved; does nothing");
}
