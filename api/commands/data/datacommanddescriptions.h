#pragma once

#include <QMap>
#include <QString>

// Descriptions shared by the data commands (context "Generic").
QMap<QString, QString> nodeArgumentDescriptions();
QString grabModeNeededNote();
