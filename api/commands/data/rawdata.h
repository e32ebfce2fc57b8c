#pragma once

#include "basedatacommand.h"

// "rawdata": the re-referenced, unfiltered samples of the storage time.
class RawData : public BaseDataCommand
{
    Q_OBJECT
public:
    using BaseDataCommand::BaseDataCommand;

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    QList<QList<float>> getData(DudedeCore* core) override;
};
