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

QMap<QString, QString> skippedReturnDescription(const QString& what)
{
    return {{QStringLiteral("skipped"),
             QCoreApplication::translate("Generic", "Only when this client fell behind: how many %1 it lost since its "
                                                    "previous call (the oldest went first)")
                 .arg(what)}};
}
