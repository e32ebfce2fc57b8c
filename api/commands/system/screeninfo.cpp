#include "screeninfo.h"

#include "applicationcontext.h"

#include <QJsonArray>

bool ScreenInfo::processCommand(Referrer, QJsonObject& result, QMap<QString, QString>&)
{
    const QList<ScreenDescription> screens = context()->screens();
    if (screens.isEmpty())
        return false;
    QJsonArray array;
    for (const ScreenDescription& screen : screens) {
        array.append(QJsonObject{
            {QStringLiteral("width"), screen.width},
            {QStringLiteral("height"), screen.height},
            {QStringLiteral("x"), screen.x},
            {QStringLiteral("y"), screen.y},
            {QStringLiteral("pixelRatio"), jsonNumber(screen.pixelRatio)},
            {QStringLiteral("dpi"), jsonNumber(screen.dpi)},
            {QStringLiteral("dpmm"), jsonNumber(screen.dpi / 25.4)},
        });
    }
    result.insert(QStringLiteral("screens"), array);
    return true;
}

QString ScreenInfo::getDescription() const
{
    return tr("The screens of the desktop");
}

QMap<QString, QString> ScreenInfo::getReturnsDescriptions() const
{
    return createArgs({{QStringLiteral("screens"),
                        tr("One object per screen: width, height, x, y (device-independent pixels), pixelRatio, "
                           "dpi and dpmm")}});
}
