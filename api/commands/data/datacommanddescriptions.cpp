#include "datacommanddescriptions.h"

#include <QCoreApplication>

QMap<QString, QString> nodeArgumentDescriptions()
{
    return {{QStringLiteral("node"),
             QCoreApplication::translate("Generic", "Index of the device slot (processing core), 0 when not given")}};
}

QString grabModeNeededNote()
{
    return QCoreApplication::translate("Generic", "Needs data grab mode ('enableDataGrabMode').");
}
