#pragma once

#include "basehistorycommand.h"

// "meditationhistory": the meditation index values collected in data grab
// mode since the previous call (taken and cleared).
class MeditationHistory : public BaseHistoryCommand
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
