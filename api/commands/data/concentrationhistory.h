#pragma once

#include "basehistorycommand.h"

// "concentrationhistory": the concentration index values collected in data
// grab mode since the previous call (taken and cleared).
class ConcentrationHistory : public BaseHistoryCommand
{
    Q_OBJECT
public:
    using BaseHistoryCommand::BaseHistoryCommand;

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    QList<RhythmNormSample> getHistory(int nodeIndex, quint64 reader, qint64* skipped) override;
};
