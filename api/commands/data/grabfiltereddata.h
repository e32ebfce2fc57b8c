#pragma once

#include "basegrabdatacommand.h"

// "grabfiltereddata": the filtered samples collected in data grab mode since
// the previous call (taken and cleared).
class GrabFilteredData : public BaseGrabDataCommand
{
    Q_OBJECT
public:
    using BaseGrabDataCommand::BaseGrabDataCommand;

    QString getDescription() const override;
    QMap<QString, QString> getArgumentDescriptions() const override;
    QMap<QString, QString> getReturnsDescriptions() const override;

protected:
    QList<QList<float>> getData(DudedeCore* core, quint64 reader, qint64* skipped) override;
};
