#pragma once

#include <QMap>
#include <QString>

// Descriptions shared by the data commands (context "Generic").
QMap<QString, QString> nodeArgumentDescriptions();
QString grabModeNeededNote();
// "skipped" of the take-and-clear commands; `what` names the unit.
QMap<QString, QString> skippedReturnDescription(const QString& what);
